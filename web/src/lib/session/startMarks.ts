// The steps from a click on a machine to its first picture, as performance marks ("kv:click",
// "kv:first-drawn", ...) for the benchmarks: each step is marked once per connect, the first time
// it is reached. Nothing the user sees depends on them.

export type StartStep =
  | 'click'
  | 'session-created'
  | 'screen-shown'
  | 'decoder-created'
  | 'audio-created'
  | 'stream-asked'
  | 'stream-started'
  | 'first-message'
  | 'first-video'
  | 'first-decoded'
  | 'first-drawn';

const PREFIX = 'kv:';
const reached = new Set<StartStep>();

/** A new connect begins: the marks of the last one are cleared. */
export function beginStart(): void {
  reached.clear();
  for (const entry of performance.getEntriesByType('mark')) {
    if (entry.name.startsWith(PREFIX)) performance.clearMarks(entry.name);
  }
  markStart('click');
}

export function markStart(step: StartStep): void {
  if (reached.has(step)) return;
  reached.add(step);
  performance.mark(PREFIX + step);
}
