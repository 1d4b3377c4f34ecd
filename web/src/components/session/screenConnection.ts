import { apiStopStream } from '../../lib/api';
import {
  describeConnection,
  initialConnectionState,
  pictureDimmed,
  type ConnectionDescription,
  type ConnectionState,
} from '../../lib/session/connectionState';
import { sameSessionText, type SessionText } from '../../lib/session/sessionText';
import { StreamConnection, type StreamTarget } from './streamConnection';

// The connection's clock: countdowns, "no picture", giving up.
const CONNECTION_TICK_MS = 500;

export type ScreenConnectionDescription = ConnectionDescription & { dimmed: boolean };

export const describeNow = (state: ConnectionState): ScreenConnectionDescription => ({
  ...describeConnection(state, performance.now()),
  dimmed: pictureDimmed(state),
});

const sameDescription = (a: ScreenConnectionDescription, b: ScreenConnectionDescription) =>
  sameSessionText(a.status, b.status) &&
  sameSessionText(a.notice, b.notice) &&
  a.canReconnect === b.canReconnect &&
  a.dimmed === b.dimmed;

export interface ScreenConnectionEvents {
  /** What the screen says of the connection, each time that changes. */
  described(description: ScreenConnectionDescription): void;
  /** The stream is live for the first time (performance.now()): the session's duration counts from then, across reconnects. */
  connected(at: number): void;
  /** One fetched stream message. */
  message(bytes: Uint8Array): void;
  /** A new connection is about to deliver. */
  newStream(): void;
  /** A reconnect made a new session in place of the old one. */
  sessionReplaced(sessionId: string): void;
}

/**
 * The session screen's connection: its stream with the reconnects (StreamConnection) and what
 * the screen says of it. Every drawn picture and every clock tick passes through here, so the
 * screen hears of a change only when what it shows changes, not 30-60 times a second for a new
 * "last picture" time. Before a stream starts, each set-up step is shown as it is reached.
 */
export class ScreenConnection {
  private stream: StreamConnection | null = null;
  private beforeStream = initialConnectionState;
  private described: ScreenConnectionDescription | null = null;
  private connectedOnce = false;
  private tickTimer: number | undefined;
  private closed = false;

  constructor(private readonly events: ScreenConnectionEvents) {}

  /** Starts the stream, and reconnects it when it is lost, until the screen is left. */
  start(target: StreamTarget): void {
    const { message, newStream, sessionReplaced } = this.events;
    // A stream that was left calls none of these any more.
    const stream = new StreamConnection(target, {
      changed: (state) => this.show(state),
      message,
      newStream,
      sessionReplaced,
      now: () => performance.now(),
    });
    this.stream = stream;
    stream.start();
    this.tickTimer = window.setInterval(() => stream.tick(), CONNECTION_TICK_MS);
  }

  /** A set-up step's text: the status before the stream starts, the stream's detail after. */
  detail(text: SessionText): void {
    if (this.stream) this.stream.dispatch({ type: 'detail', text });
    else if (this.beforeStream.phase === 'connecting') this.show((this.beforeStream = { ...this.beforeStream, detail: text }));
  }

  /** A picture came: "No picture for N s" counts from here. */
  picture(): void {
    this.stream?.dispatch({ type: 'picture', at: performance.now() });
  }

  /** The user's "Reconnect". */
  reconnectNow(): void {
    this.stream?.reconnectNow();
  }

  /** Stops fetching: the loop ends once its oldest waiting get_frame returns (the toolbar's Disconnect). */
  stopFetching(): void {
    this.stream?.leave();
  }

  /** The screen is left: fetching ends and the stream is stopped. */
  close(): void {
    this.closed = true;
    window.clearInterval(this.tickTimer);
    if (!this.stream) return;
    this.stream.leave();
    apiStopStream().catch((error) => console.error('Stop stream error:', error));
  }

  private show(state: ConnectionState): void {
    if (this.closed) return;
    const next = describeNow(state);
    if (this.described === null || !sameDescription(this.described, next)) {
      this.described = next;
      this.events.described(next);
    }
    if (state.phase === 'live' && !this.connectedOnce) {
      this.connectedOnce = true;
      this.events.connected(state.since);
    }
  }
}
