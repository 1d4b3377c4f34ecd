import { apiCreateSession, apiGetFrame, apiStartStream, apiStopStream } from '../../lib/api';
import { withTimeout } from '../../lib/callTimeout';
import { decodeBase64 } from '../../lib/session/base64';
import { timed } from '../../lib/session/pageTime';
import { sessionText } from '../../lib/session/sessionText';
import { markStart } from '../../lib/session/startMarks';
import {
  attemptDue,
  initialConnectionState,
  nextConnectionState,
  type ConnectionEvent,
  type ConnectionState,
} from '../../lib/session/connectionState';

const POLL_ERROR_PAUSE_MS = 100;
/**
 * get_frame calls kept waiting at once. The backend answers a waiting call as soon as a message
 * is queued, so what the page has not yet handled waits in the web view's message pipe rather
 * than in the backend's queue of 5, which drops what finds it full. With one call every message
 * cost a round trip through the window's thread and the web process; with 16, a page busy for a
 * moment (a garbage collection, a resize, a recording starting) still overflowed the queue and
 * lost a picture, and with an agent that sends key frames rarely the picture then stood still
 * for seconds. 256 cover a page busy for 1.5 s at 60 pictures a second with sound and cursor
 * (about 140 messages a second). The backend serves waiting calls in the order they were made
 * and the loop takes their answers in that order, so messages stay in stream order. A waiting
 * call holds nothing until a message is there for it.
 */
export const FETCHES_IN_FLIGHT = 256;
/** A reconnect's create_session that has not answered by then is abandoned. */
export const CREATE_SESSION_TIMEOUT_MS = 15_000;

// Counts the showings that start a stream, so a showing left while its stream was still starting
// can tell whether a newer one has taken over the connection since.
let latestStreamShowing = 0;

/** A stream started before its screen was shown, with the get_frame calls already waiting on it. */
interface StreamAhead {
  sessionId: string;
  started: Promise<null>;
  waiting: Array<Promise<string | null>>;
}
let ahead: StreamAhead | null = null;

/**
 * Starts the session's stream at once, before its screen is shown: the connection, the key
 * exchange and the agent's first picture then come while the screen sets up its decoder and sound,
 * not after. The get_frame calls start as soon as the stream has, so the backend's queue of 5
 * never fills meanwhile; their answers wait for the screen. The screen takes the stream over (its
 * StreamConnection with the same session id); a stream that no screen takes is replaced by the
 * next start, whose queue answers these calls null.
 */
export function startStreamAhead(serverUrl: string, token: string, sessionId: string): void {
  markStart('stream-asked');
  const waiting: Array<Promise<string | null>> = [];
  const started = apiStartStream(serverUrl, token, sessionId).then((result) => {
    for (let i = 0; i < FETCHES_IN_FLIGHT; i++) waiting.push(quiet(apiGetFrame()));
    return result;
  });
  ahead = { sessionId, started: quiet(started), waiting };
}

function takeStreamAhead(sessionId: string): StreamAhead | null {
  const taken = ahead;
  ahead = null;
  return taken?.sessionId === sessionId ? taken : null;
}

export interface StreamTarget {
  serverUrl: string;
  token: string;
  machineId: string | null;
  sessionId: string;
}

export interface StreamConnectionEvents {
  /** The connection state changed (or time passed: its texts count down). */
  changed(state: ConnectionState): void;
  /** One fetched stream message (already base64-decoded, not empty). */
  message(bytes: Uint8Array): void;
  /** A new connection is about to deliver: nothing of the old one is a reference. */
  newStream(): void;
  /** A reconnect created a new session: the address names it from now on. */
  sessionReplaced(sessionId: string): void;
  now(): number;
}

/**
 * The session screen's stream: the first start, the fetch loop, and after a loss the reconnects
 * (create_session for the same machine, then start_stream) on the schedule of connectionState.
 * One instance per showing of the screen; `leave()` ends it, and nothing it still has running
 * changes anything afterwards.
 */
export class StreamConnection {
  private state: ConnectionState = initialConnectionState;
  private shown = true;
  // Each connection's fetch loop runs while it is the current one.
  private generation = 0;
  private attemptRunning = false;
  private readonly showing = ++latestStreamShowing;

  constructor(
    private readonly target: StreamTarget,
    private readonly events: StreamConnectionEvents,
  ) {}

  get current(): ConnectionState {
    return this.state;
  }

  dispatch(event: ConnectionEvent): void {
    if (!this.shown) return;
    const next = nextConnectionState(this.state, event);
    if (next === this.state) return;
    this.state = next;
    this.events.changed(next);
  }

  /** Starts the first stream of the showing. */
  start(): void {
    this.dispatch({ type: 'detail', text: sessionText('status.startingStream') });
    void this.connect(this.target.sessionId);
  }

  /** Called on the screen's clock: gives up when due, begins an attempt when due. */
  tick(): void {
    if (!this.shown) return;
    const now = this.events.now();
    this.dispatch({ type: 'tick', at: now });
    if (attemptDue(this.state, now) && !this.attemptRunning) void this.reconnect();
    this.events.changed(this.state);
  }

  /** The user's "Reconnect": an attempt at once. */
  reconnectNow(): void {
    this.dispatch({ type: 'reconnect-asked', at: this.events.now() });
    this.tick();
  }

  /** The screen is left: the fetch loop ends once its oldest waiting get_frame returns. */
  leave(): void {
    this.shown = false;
    this.generation += 1;
  }

  private async reconnect(): Promise<void> {
    const { serverUrl, token, machineId } = this.target;
    this.attemptRunning = true;
    this.dispatch({ type: 'attempt-begun', at: this.events.now() });
    try {
      if (machineId === null) throw new Error('No machine to reconnect to');
      const session = await withTimeout(apiCreateSession(serverUrl, token, machineId), CREATE_SESSION_TIMEOUT_MS);
      if (!this.shown) return;
      this.events.sessionReplaced(session.session_id);
      await this.connect(session.session_id);
    } catch (error) {
      this.dispatch({ type: 'start-failed', error: errorText(error), at: this.events.now() });
    } finally {
      this.attemptRunning = false;
    }
  }

  private async connect(sessionId: string): Promise<void> {
    const { serverUrl, token } = this.target;
    const early = takeStreamAhead(sessionId);
    markStart('stream-asked');
    try {
      await (early ? early.started : apiStartStream(serverUrl, token, sessionId));
    } catch (error) {
      this.dispatch({ type: 'start-failed', error: errorText(error), at: this.events.now() });
      return;
    }
    if (!this.shown) {
      // Left while connecting: the teardown's stop_stream ran before this connection existed, so
      // nothing would ever close it. A newer showing's own start replaces it instead.
      if (this.showing === latestStreamShowing) {
        apiStopStream().catch((error) => console.error('Stop stream error:', error));
      }
      return;
    }
    const generation = ++this.generation;
    markStart('stream-started');
    this.events.newStream();
    this.dispatch({ type: 'stream-started', at: this.events.now() });
    void this.fetchLoop(generation, early?.waiting ?? []);
  }

  /** `waiting`: get_frame calls already made on this stream, oldest first. */
  private async fetchLoop(generation: number, waiting: Array<Promise<string | null>>): Promise<void> {
    while (generation === this.generation) {
      while (waiting.length < FETCHES_IN_FLIGHT) waiting.push(quiet(apiGetFrame()));
      try {
        const text = await waiting.shift()!;
        if (generation !== this.generation) return;
        if (text === null || text === '') {
          // The stream ended: the calls still waiting answer null as well. The first attempt
          // to connect again starts at once, not at the clock's next tick.
          this.dispatch({ type: 'stream-ended', at: this.events.now() });
          this.tick();
          return;
        }
        const bytes = timed('base64', () => decodeBase64(text));
        if (bytes.length === 0) continue;
        this.events.message(bytes);
      } catch (error) {
        console.error('Poll error:', error);
        await new Promise((resolve) => setTimeout(resolve, POLL_ERROR_PAUSE_MS));
      }
    }
  }
}

/** The same promise, but one whose rejection nobody awaits any more is not reported as unhandled. */
function quiet<T>(call: Promise<T>): Promise<T> {
  call.catch(() => {});
  return call;
}

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}
