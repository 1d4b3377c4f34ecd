// Reads the backend's picture state (its loss rules' counts and the wait for a key frame), polled
// while the page draws the picture, into the screen's measurements and its waiting notice. The
// counts run since the process started; the screen keeps differences from its first answer.
import type { PictureState } from '../api';
import type { SessionMetrics } from './metrics';

/** A wait for a key frame this long is shown to the user; shorter ones pass unnoticed. */
export const WAIT_SHOWN_AFTER_MS = 500;

/** Ended waits kept in the measurements. */
const KEPT_WAIT_DURATIONS = 1000;

export class PictureStateReader {
  private first: PictureState | null = null;
  private durations: readonly number[] = [];
  private waitShown = false;

  constructor(private readonly metrics: SessionMetrics) {}

  /**
   * Takes one answer into the measurements. Returns the waiting notice when it is to change: true
   * (shown), false (taken back); null when it stays as it is.
   */
  read(state: PictureState): boolean | null {
    if (this.first === null) {
      this.first = state;
    } else {
      keep(this.metrics.keyFrameWaitMs, entriesAdded(this.durations, state.wait_durations_ms));
    }
    this.durations = state.wait_durations_ms;
    const first = this.first;
    const since = (count: number, before: number) => Math.max(0, count - before);
    this.metrics.keyFrameWaits = since(state.waits, first.waits);
    this.metrics.skippedChunks = since(state.skipped, first.skipped);
    this.metrics.brokenChainChunks = since(state.broken_chain, first.broken_chain);
    this.metrics.flushes = since(state.behind, first.behind);
    this.metrics.decoderRestarts = since(state.decoder_failures, first.decoder_failures);
    const shown = state.waiting_for_key_frame && state.waited_ms >= WAIT_SHOWN_AFTER_MS;
    if (shown === this.waitShown) return null;
    this.waitShown = shown;
    return shown;
  }
}

/**
 * The entries at the end of `after` that `before` did not have, where both are the latest entries
 * of one list that only grows at its end and loses entries at its front. The longest overlap
 * counts, so a run of equal values that shifted by as many entries as were added is not noticed.
 */
export function entriesAdded(before: readonly number[], after: readonly number[]): number[] {
  for (let lost = 0; lost < before.length; lost++) {
    const kept = before.length - lost;
    if (kept > after.length) continue;
    let same = true;
    for (let i = 0; i < kept && same; i++) same = before[lost + i] === after[i];
    if (same) return after.slice(kept);
  }
  return after.slice();
}

function keep(list: number[], added: readonly number[]): void {
  list.push(...added);
  if (list.length > KEPT_WAIT_DURATIONS) list.splice(0, list.length - KEPT_WAIT_DURATIONS);
}
