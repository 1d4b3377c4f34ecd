// The session screen's connection state: what the user is told about the stream, and when the
// page tries to connect again after losing it. Pure: every event carries its own time, so the
// whole schedule can be driven by a fake clock. The screen draws `describe(state, now)` and runs
// an attempt whenever `attemptDue(state, now)` says so. What it says are catalogue keys with their
// values (sessionText.ts): the screen writes them in the page's language.

import { sessionText, type SessionText } from './sessionText';

/** Nothing decoded for this long while the connection lives: the user is told so. */
export const NO_PICTURE_AFTER_MS = 3000;
/** After a loss, attempts are made for this long; then the page stops and offers "Reconnect". */
export const RETRY_FOR_MS = 120_000;
// The first attempt starts at once: a dropped connection to a server that is still there comes
// back in the time a connection takes.
const FIRST_DELAYS_MS = [0, 1000, 2000, 4000, 8000];
const STEADY_DELAY_MS = 15_000;

export type EndReason =
  /** The first start of the stream failed (no automatic retry: nothing was lost yet). */
  | 'failed'
  /** Attempts were made for RETRY_FOR_MS without success. */
  | 'gave-up'
  /** The server refused the sign-in token: retrying cannot help. */
  | 'rejected';

export type ConnectionState =
  /** The screen's first stream is being set up; `detail` is its latest step. */
  | { phase: 'connecting'; detail: SessionText }
  /** A stream runs. `detail` is its latest step or the decoder's state. */
  | { phase: 'live'; detail: SessionText; since: number; lastPictureAt: number | null }
  /**
   * The stream was lost at `lostAt`. `attempt` counts the attempts begun or next to begin;
   * `nextTryAt` is null while an attempt is running.
   */
  | { phase: 'reconnecting'; lostAt: number; attempt: number; nextTryAt: number | null; lastError: string | null }
  | { phase: 'ended'; reason: EndReason; error: string | null };

export type ConnectionEvent =
  /** A step of the stream's set-up or of the decoder ("Decoder ready", "Receiving frames", ...). */
  | { type: 'detail'; text: SessionText }
  /** start_stream answered: the stream runs. */
  | { type: 'stream-started'; at: number }
  /** create_session or start_stream failed with this text. */
  | { type: 'start-failed'; error: string; at: number }
  /** A frame was decoded and drawn. */
  | { type: 'picture'; at: number }
  /** get_frame answered null: the backend's stream has ended. */
  | { type: 'stream-ended'; at: number }
  /** The screen began an attempt because `attemptDue` said so. */
  | { type: 'attempt-begun'; at: number }
  /** The user pressed "Reconnect". */
  | { type: 'reconnect-asked'; at: number }
  /** Time passed (the screen's clock); needed to give up after RETRY_FOR_MS. */
  | { type: 'tick'; at: number };

export const initialConnectionState: ConnectionState = { phase: 'connecting', detail: sessionText('status.connecting') };

/** Wait before attempt `attempt` (1-based): none, then about 1, 2, 4, 8 s, then every 15 s. */
export function backoffDelay(attempt: number): number {
  return FIRST_DELAYS_MS[attempt - 1] ?? STEADY_DELAY_MS;
}

/**
 * Whether an error of create_session or start_stream means the server refused the sign-in token
 * (HTTP 401): the stream's handshake reports the status ("... (HTTP 401 Unauthorized)"), while
 * create_session hands on the server's own error text, which for a 401 is "Unauthorized".
 */
export function isTokenRejected(error: string): boolean {
  return /\(HTTP 401\b/.test(error) || error === 'Unauthorized';
}

export function nextConnectionState(state: ConnectionState, event: ConnectionEvent): ConnectionState {
  switch (event.type) {
    case 'detail':
      if (state.phase === 'connecting' || state.phase === 'live') return { ...state, detail: event.text };
      return state;

    case 'stream-started':
      if (state.phase === 'ended') return state;
      return { phase: 'live', detail: sessionText('status.streamConnected'), since: event.at, lastPictureAt: null };

    case 'start-failed':
      if (isTokenRejected(event.error)) return { phase: 'ended', reason: 'rejected', error: event.error };
      if (state.phase === 'reconnecting') return scheduleNext(state, state.attempt + 1, event.at, event.error);
      if (state.phase === 'ended') return state;
      return { phase: 'ended', reason: 'failed', error: event.error };

    case 'picture':
      if (state.phase !== 'live') return state;
      return { ...state, lastPictureAt: event.at };

    case 'stream-ended':
      if (state.phase !== 'live' && state.phase !== 'connecting') return state;
      return { phase: 'reconnecting', lostAt: event.at, attempt: 1, nextTryAt: event.at + backoffDelay(1), lastError: null };

    case 'attempt-begun':
      if (state.phase !== 'reconnecting') return state;
      return { ...state, nextTryAt: null };

    case 'reconnect-asked':
      if (state.phase === 'reconnecting') {
        // An attempt already running is not doubled.
        return state.nextTryAt === null ? state : { ...state, nextTryAt: event.at };
      }
      if (state.phase === 'ended') {
        // A fresh round: the user may have fixed what was wrong (signed in again, server back).
        return { phase: 'reconnecting', lostAt: event.at, attempt: 1, nextTryAt: event.at, lastError: state.error };
      }
      return state;

    case 'tick':
      if (state.phase === 'reconnecting' && state.nextTryAt !== null && state.nextTryAt - state.lostAt > RETRY_FOR_MS) {
        return { phase: 'ended', reason: 'gave-up', error: state.lastError };
      }
      return state;
  }
}

function scheduleNext(
  state: Extract<ConnectionState, { phase: 'reconnecting' }>,
  attempt: number,
  now: number,
  error: string,
): ConnectionState {
  const nextTryAt = now + backoffDelay(attempt);
  if (nextTryAt - state.lostAt > RETRY_FOR_MS) return { phase: 'ended', reason: 'gave-up', error };
  return { ...state, attempt, nextTryAt, lastError: error };
}

/** Whether the screen should begin the next attempt now. */
export function attemptDue(state: ConnectionState, now: number): boolean {
  return state.phase === 'reconnecting' && state.nextTryAt !== null && now >= state.nextTryAt;
}

/** Whether nothing has been decoded for NO_PICTURE_AFTER_MS while the stream lives. */
export function pictureMissing(state: ConnectionState, now: number): boolean {
  return state.phase === 'live' && now - (state.lastPictureAt ?? state.since) >= NO_PICTURE_AFTER_MS;
}

/** Whether the last picture stays on screen dimmed (the connection is not delivering it). */
export function pictureDimmed(state: ConnectionState): boolean {
  return state.phase === 'reconnecting' || state.phase === 'ended';
}

export interface ConnectionDescription {
  /** The status line's text. */
  status: SessionText;
  /** A second line for the reconnect panel, or null when the panel is not shown. */
  notice: SessionText | null;
  /** Whether the "Reconnect" button is offered. */
  canReconnect: boolean;
}

export function describeConnection(state: ConnectionState, now: number): ConnectionDescription {
  switch (state.phase) {
    case 'connecting':
      return { status: state.detail, notice: null, canReconnect: false };
    case 'live': {
      if (pictureMissing(state, now)) {
        const seconds = Math.floor((now - (state.lastPictureAt ?? state.since)) / 1000);
        return { status: sessionText('status.noPicture', { seconds }), notice: null, canReconnect: false };
      }
      return { status: state.detail, notice: null, canReconnect: false };
    }
    case 'reconnecting': {
      // The first attempt starts the moment the stream is lost: until it fails, the status reads
      // as the stream's own end.
      if (state.attempt === 1 && state.lastError === null && state.nextTryAt === null) {
        return { status: sessionText('status.streamEnded'), notice: sessionText('connection.lost'), canReconnect: false };
      }
      if (state.nextTryAt === null) {
        return {
          status: sessionText('status.reconnecting', { attempt: state.attempt }),
          notice: sessionText('connection.lost'),
          canReconnect: false,
        };
      }
      const seconds = Math.max(0, Math.ceil((state.nextTryAt - now) / 1000));
      // The moment the stream is lost it reads as the stream's own end.
      const status =
        state.attempt === 1 && state.lastError === null
          ? sessionText('status.streamEnded')
          : sessionText('status.reconnectingNext', { attempt: state.attempt, seconds });
      const notice =
        state.lastError === null
          ? sessionText('connection.lost')
          : sessionText('connection.lostBecause', { error: state.lastError });
      return { status, notice, canReconnect: true };
    }
    case 'ended':
      switch (state.reason) {
        case 'failed':
          return { status: sessionText('status.streamError', { error: state.error ?? '' }), notice: null, canReconnect: true };
        case 'rejected':
          return {
            status: sessionText('status.signInRejected'),
            notice: sessionText('connection.signInAgain'),
            canReconnect: false,
          };
        case 'gave-up':
          return {
            status: sessionText('status.streamEnded'),
            notice: state.error
              ? sessionText('connection.gaveUpBecause', { minutes: RETRY_FOR_MS / 60_000, error: state.error })
              : sessionText('connection.gaveUp', { minutes: RETRY_FOR_MS / 60_000 }),
            canReconnect: true,
          };
      }
  }
}
