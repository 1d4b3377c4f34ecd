import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { apiGetFrame, apiStartStream } from '../../lib/api';
import { FETCHES_IN_FLIGHT, StreamConnection, type StreamConnectionEvents } from './streamConnection';

vi.mock('../../lib/api', async () => (await import('../../test/apiMock')).fakeApi());

const getFrame = vi.mocked(apiGetFrame);
const startStream = vi.mocked(apiStartStream);

// Each get_frame call, answerable by the test in any order.
let calls: Array<{ answer: (text: string | null) => void; fail: (error: string) => void }>;
let handled: number[];
let states: string[];
let connection: StreamConnection;

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
const message = (n: number) => btoa(String.fromCharCode(0x30, n));

function events(): StreamConnectionEvents {
  return {
    changed: (state) => states.push(state.phase),
    message: (bytes) => handled.push(bytes[1]),
    newStream: () => {},
    sessionReplaced: () => {},
    now: () => 0,
  };
}

async function connected() {
  connection = new StreamConnection({ serverUrl: 'http://server:1', token: 'tok', machineId: 'm', sessionId: 's' }, events());
  connection.start();
  await settle();
  expect(calls).toHaveLength(FETCHES_IN_FLIGHT);
}

beforeEach(() => {
  calls = [];
  handled = [];
  states = [];
  startStream.mockReset().mockResolvedValue(null);
  getFrame.mockReset().mockImplementation(
    () => new Promise((resolve, reject) => calls.push({ answer: resolve, fail: reject })),
  );
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  connection.leave();
  vi.restoreAllMocks();
});

describe('the fetch loop', () => {
  it('keeps several calls waiting and handles their answers in the order the calls were made', async () => {
    await connected();
    // Answers come back newest first; the messages are still handled oldest first.
    for (const n of [3, 2, 1, 0]) calls[n].answer(message(n));
    await settle();
    expect(handled).toEqual([0, 1, 2, 3]);
    // Each handled answer made room for one more call.
    expect(calls).toHaveLength(FETCHES_IN_FLIGHT + 4);
    calls[5].answer(message(5));
    await settle();
    expect(handled).toEqual([0, 1, 2, 3]);
    calls[4].answer(message(4));
    await settle();
    expect(handled).toEqual([0, 1, 2, 3, 4, 5]);
  });

  it('ends at the first null, whatever the calls after it answer, and makes no more calls', async () => {
    await connected();
    calls[0].answer(message(0));
    calls[1].answer(null);
    calls[2].answer(message(2));
    await settle();
    expect(handled).toEqual([0]);
    expect(states.at(-1)).toBe('reconnecting');
    const made = calls.length;
    for (const call of calls.slice(3)) call.answer(null);
    await settle();
    expect(calls).toHaveLength(made);
  });

  it('goes on after a failed call, in order, and reports no unhandled rejection for abandoned calls', async () => {
    await connected();
    calls[1].answer(message(1));
    calls[0].fail('Development bridge connection closed');
    await new Promise((resolve) => setTimeout(resolve, 150));
    expect(handled).toEqual([1]);
    expect(console.error).toHaveBeenCalledWith('Poll error:', 'Development bridge connection closed');
    connection.leave();
    for (const call of calls.slice(2)) call.fail('Development bridge connection closed');
    await settle();
    expect(handled).toEqual([1]);
  });
});
