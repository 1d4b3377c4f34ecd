// Where the page's main thread spends its time on the picture path, for the benchmarks: each
// piece's total milliseconds and calls since the session screen was shown. Two clock reads per
// measured call; nothing the user sees depends on it.

export type PagePiece =
  /** get_frame's base64 text to bytes. */
  | 'base64'
  /** A video message: parsing, the reference check, handing it to the decoder. */
  | 'video'
  /** A decoded picture delivered by the decoder (figures, metrics, handing it on). */
  | 'decoded'
  /** Drawing a picture on the canvas. */
  | 'draw'
  | 'audio'
  | 'cursor'
  /** The session screen's React render (the component body; commits are not counted). */
  | 'render';

export interface PageTimes {
  ms: Record<PagePiece, number>;
  calls: Record<PagePiece, number>;
}

const PIECES: PagePiece[] = ['base64', 'video', 'decoded', 'draw', 'audio', 'cursor', 'render'];

function zeroes(): Record<PagePiece, number> {
  return Object.fromEntries(PIECES.map((piece) => [piece, 0])) as Record<PagePiece, number>;
}

export const pageTimes: PageTimes = { ms: zeroes(), calls: zeroes() };

export function resetPageTimes(): void {
  pageTimes.ms = zeroes();
  pageTimes.calls = zeroes();
}

/** Runs `work` and adds its time to `piece`. */
export function timed<T>(piece: PagePiece, work: () => T): T {
  const started = performance.now();
  try {
    return work();
  } finally {
    pageTimes.ms[piece] += performance.now() - started;
    pageTimes.calls[piece] += 1;
  }
}

/** Counts a call of `piece` without timing it. */
export function counted(piece: PagePiece): void {
  pageTimes.calls[piece] += 1;
}

declare global {
  interface Window {
    /** The session screen's main-thread time by piece while it is shown. */
    __kelvanePageTimes?: PageTimes;
  }
}
