// A backend call the page stops waiting for. The call itself goes on in the backend (it has no
// time limit of its own); its late answer is simply not looked at.

/** The text a call abandoned by `withTimeout` fails with. */
export const NO_ANSWER_TEXT = 'The server did not answer';

export class CallTimeoutError extends Error {
  constructor(readonly afterMs: number) {
    super(`${NO_ANSWER_TEXT} within ${Math.round(afterMs / 1000)} s`);
    this.name = 'CallTimeoutError';
  }
}

/** `call`'s answer, or a CallTimeoutError once `ms` have passed without one. */
export function withTimeout<T>(call: Promise<T>, ms: number): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = setTimeout(() => reject(new CallTimeoutError(ms)), ms);
    call.then(
      (value) => {
        clearTimeout(timer);
        resolve(value);
      },
      (error: unknown) => {
        clearTimeout(timer);
        reject(error);
      },
    );
  });
}
