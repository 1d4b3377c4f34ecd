import { describe, expect, it } from 'vitest';

import {
  RETRY_FOR_MS,
  attemptDue,
  backoffDelay,
  describeConnection,
  initialConnectionState,
  isTokenRejected,
  nextConnectionState,
  pictureDimmed,
  type ConnectionEvent,
  type ConnectionState,
} from './connectionState';
import { sessionText, writeSessionText, type SessionText } from './sessionText';

const run = (events: ConnectionEvent[], from: ConnectionState = initialConnectionState) =>
  events.reduce(nextConnectionState, from);

const english = (text: SessionText | null) => (text === null ? null : writeSessionText(text, 'en'));

const live: ConnectionEvent[] = [
  { type: 'detail', text: sessionText('status.decoderReady') },
  { type: 'detail', text: sessionText('status.startingStream') },
  { type: 'stream-started', at: 0 },
  { type: 'detail', text: sessionText('status.receivingFrames') },
  { type: 'picture', at: 100 },
];

/**
 * Plays a loss at `lostAt` and lets every attempt fail with `error`, beginning each as soon as it
 * is due, until the machine stops trying. Returns the times attempts began and the final state.
 */
function failEveryAttempt(lostAt: number, error = 'WebSocket connection failed: refused') {
  let state = run([...live, { type: 'stream-ended', at: lostAt }]);
  const begun: number[] = [];
  for (let now = lostAt; now < lostAt + 10 * RETRY_FOR_MS && state.phase === 'reconnecting'; now += 250) {
    state = nextConnectionState(state, { type: 'tick', at: now });
    if (attemptDue(state, now)) {
      begun.push(now - lostAt);
      state = nextConnectionState(state, { type: 'attempt-begun', at: now });
      // The attempt takes 500 ms to fail.
      state = nextConnectionState(state, { type: 'start-failed', error, at: now + 500 });
    }
  }
  return { begun, state };
}

describe('connection states', () => {
  it.each<{ name: string; events: ConnectionEvent[]; now: number; status: string; phase: string }>([
    { name: 'start', events: [], now: 0, status: 'Connecting...', phase: 'connecting' },
    { name: 'set-up steps', events: live.slice(0, 2), now: 0, status: 'Starting stream...', phase: 'connecting' },
    { name: 'stream started', events: live.slice(0, 3), now: 10, status: 'Stream connected', phase: 'live' },
    { name: 'pictures arrive', events: live, now: 2000, status: 'Receiving frames', phase: 'live' },
    { name: 'no picture for 3 s', events: live, now: 3100, status: 'No picture for 3 s', phase: 'live' },
    { name: 'never a picture', events: live.slice(0, 3), now: 4500, status: 'No picture for 4 s', phase: 'live' },
    {
      name: 'picture back',
      events: [...live, { type: 'picture', at: 5000 }],
      now: 5100,
      status: 'Receiving frames',
      phase: 'live',
    },
    {
      name: 'stream ends',
      events: [...live, { type: 'stream-ended', at: 6000 }],
      now: 6000,
      status: 'Stream ended',
      phase: 'reconnecting',
    },
    {
      name: 'first attempt runs',
      events: [...live, { type: 'stream-ended', at: 6000 }, { type: 'attempt-begun', at: 6000 }],
      now: 6000,
      status: 'Stream ended',
      phase: 'reconnecting',
    },
    {
      name: 'first attempt failed',
      events: [
        ...live,
        { type: 'stream-ended', at: 6000 },
        { type: 'attempt-begun', at: 6000 },
        { type: 'start-failed', error: 'Request failed: error sending request', at: 6200 },
      ],
      now: 6200,
      status: 'Reconnecting (attempt 2, next try in 1 s)',
      phase: 'reconnecting',
    },
    {
      name: 'attempt succeeded',
      events: [...live, { type: 'stream-ended', at: 6000 }, { type: 'attempt-begun', at: 7000 }, { type: 'stream-started', at: 7300 }],
      now: 7300,
      status: 'Stream connected',
      phase: 'live',
    },
    {
      name: 'first start fails',
      events: [{ type: 'start-failed', error: 'WebSocket connection failed: refused', at: 0 }],
      now: 0,
      status: 'Stream error: WebSocket connection failed: refused',
      phase: 'ended',
    },
    {
      name: 'token rejected while reconnecting',
      events: [
        ...live,
        { type: 'stream-ended', at: 6000 },
        { type: 'attempt-begun', at: 7000 },
        { type: 'start-failed', error: 'Unauthorized', at: 7100 },
      ],
      now: 7100,
      status: 'Sign-in rejected by the server',
      phase: 'ended',
    },
    {
      name: 'decoder detail while live',
      events: [...live, { type: 'detail', text: sessionText('status.decoderError', { message: 'Decode error' }) }],
      now: 200,
      status: 'Decoder error: Decode error',
      phase: 'live',
    },
  ])('$name: "$status"', ({ events, now, status, phase }) => {
    const state = run(events);
    expect(state.phase).toBe(phase);
    expect(english(describeConnection(state, now).status)).toBe(status);
  });

  it('keeps the picture dimmed exactly while the connection is not delivering', () => {
    const lost = run([...live, { type: 'stream-ended', at: 1000 }]);
    expect([run(live), lost, run([{ type: 'attempt-begun', at: 2000 }], lost), run([{ type: 'stream-started', at: 2500 }], lost)].map(pictureDimmed)).toEqual([
      false,
      true,
      true,
      false,
    ]);
  });

  it('ignores set-up details that arrive after the stream was lost', () => {
    const lost = run([...live, { type: 'stream-ended', at: 1000 }]);
    expect(run([{ type: 'detail', text: sessionText('status.receivingFrames') }, { type: 'picture', at: 1100 }], lost)).toEqual(lost);
  });
});

describe('reconnect schedule', () => {
  it('tries at once, then waits about 1, 2, 4, 8 s, then 15 s between attempts', () => {
    expect([1, 2, 3, 4, 5, 6, 7, 20].map(backoffDelay)).toEqual([0, 1000, 2000, 4000, 8000, 15000, 15000, 15000]);
    const { begun } = failEveryAttempt(10_000);
    // Each attempt fails 500 ms after it began; the next waits from that failure.
    expect(begun.slice(0, 7)).toEqual([0, 1500, 4000, 8500, 17000, 32500, 48000]);
  });

  it('stops after 2 minutes and offers "Reconnect"', () => {
    const { begun, state } = failEveryAttempt(10_000);
    expect(Math.max(...begun)).toBeLessThanOrEqual(RETRY_FOR_MS);
    expect(begun.length).toBeGreaterThan(8);
    expect(state).toMatchObject({ phase: 'ended', reason: 'gave-up', error: 'WebSocket connection failed: refused' });
    const described = describeConnection(state, 200_000);
    expect({ ...described, status: english(described.status), notice: english(described.notice) }).toEqual({
      status: 'Stream ended',
      notice: 'Could not reconnect for 2 minutes: WebSocket connection failed: refused',
      canReconnect: true,
    });
  });

  it('"Reconnect" after giving up starts a fresh round at once', () => {
    const { state } = failEveryAttempt(0);
    const asked = nextConnectionState(state, { type: 'reconnect-asked', at: 500_000 });
    expect(attemptDue(asked, 500_000)).toBe(true);
    expect(asked).toMatchObject({ phase: 'reconnecting', attempt: 1, lostAt: 500_000 });
  });

  it('"Reconnect" while waiting tries at once, but never doubles a running attempt', () => {
    const lost = run([...live, { type: 'stream-ended', at: 1000 }]);
    expect(attemptDue(lost, 1000)).toBe(true);
    // The first attempt failed; the next one waits a second.
    const waiting = run([{ type: 'attempt-begun', at: 1000 }, { type: 'start-failed', error: 'refused', at: 1100 }], lost);
    expect(attemptDue(waiting, 1200)).toBe(false);
    expect(describeConnection(waiting, 1200).canReconnect).toBe(true);
    const asked = nextConnectionState(waiting, { type: 'reconnect-asked', at: 1200 });
    expect(attemptDue(asked, 1200)).toBe(true);

    const running = nextConnectionState(asked, { type: 'attempt-begun', at: 1200 });
    expect(nextConnectionState(running, { type: 'reconnect-asked', at: 1300 })).toEqual(running);
    expect(attemptDue(running, 99_999)).toBe(false);
  });

  it('stops at once when the token is rejected, and "Reconnect" is not offered', () => {
    for (const error of ['Unauthorized', 'WebSocket connection failed: The WebSocket handshake was declined by the remote peer (HTTP 401 Unauthorized)']) {
      const { begun, state } = failEveryAttempt(0, error);
      expect(begun).toEqual([0]);
      expect(state).toMatchObject({ phase: 'ended', reason: 'rejected' });
      expect(describeConnection(state, 5000).canReconnect).toBe(false);
    }
  });

  it('keeps trying through other refusals', () => {
    expect(
      [
        'Failed to create session',
        'Machine is offline',
        'WebSocket connection failed: The WebSocket handshake was declined by the remote peer (HTTP 409 Conflict)',
        'WebSocket connection failed: The WebSocket handshake was declined by the remote peer (HTTP 4010 X)',
        'Request failed: error sending request for url (http://127.0.0.1:1/api/sessions/create)',
      ].map(isTokenRejected),
    ).toEqual([false, false, false, false, false]);
  });

  it('a late stream end of a stopped screen changes nothing once ended', () => {
    const ended = run([{ type: 'start-failed', error: 'x', at: 0 }]);
    expect(run([{ type: 'stream-ended', at: 10 }, { type: 'stream-started', at: 20 }, { type: 'tick', at: 999_999 }], ended)).toEqual(ended);
  });
});
