import { WebSocket as NodeWebSocket, WebSocketServer, type WebSocket as ServerSocket } from 'ws';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

// jsdom's own WebSocket trips over its Event class under Vitest; the ws package's client is a
// real WebSocket client with the same interface.
vi.stubGlobal('WebSocket', NodeWebSocket);

// A real WebSocket server on loopback standing in for the development bridge: it records the
// calls and lets each test answer them in any order.
interface Received {
  id: number;
  cmd: string;
  args: unknown;
  socket: ServerSocket;
}

let server: WebSocketServer;
let received: Received[];
let upgradeUrls: string[];

beforeEach(async () => {
  received = [];
  upgradeUrls = [];
  server = new WebSocketServer({ host: '127.0.0.1', port: 0 });
  server.on('connection', (socket, request) => {
    upgradeUrls.push(request.url ?? '');
    socket.on('message', (data) => received.push({ ...JSON.parse(String(data)), socket }));
  });
  await new Promise((resolve) => server.once('listening', resolve));
  vi.resetModules();
  window.sessionStorage.clear();
});

afterEach(async () => {
  delete window.webkit;
  for (const client of server.clients) client.terminate();
  await new Promise((resolve) => server.close(resolve));
});

const port = () => (server.address() as { port: number }).port;

async function loadApiWithBridgeAt(address: string) {
  window.history.replaceState(null, '', address);
  const bridge = await import('./devBridge');
  bridge.configureDevBridge();
  return import('../api');
}

async function callsReceived(count: number) {
  await vi.waitFor(() => expect(received).toHaveLength(count));
}

function answer(call: Received, body: Record<string, unknown>) {
  call.socket.send(JSON.stringify({ id: call.id, ...body }));
}

describe('development bridge transport', () => {
  it('takes the address and token from the start-up address, then cleans the address', async () => {
    const api = await loadApiWithBridgeAt(`/session/m1?sessionId=s1&kvBridge=ws://127.0.0.1:${port()}/&kvToken=abc123`);
    expect(window.location.pathname + window.location.search).toBe('/session/m1?sessionId=s1');

    const stats = api.apiGetRemoteStats();
    await callsReceived(1);
    expect(upgradeUrls).toEqual(['/?token=abc123']);
    answer(received[0], { ok: null });
    await expect(stats).resolves.toBeNull();
  });

  it('sends each wrapper its command and argument keys', async () => {
    const api = await loadApiWithBridgeAt(`/?kvBridge=ws://127.0.0.1:${port()}/&kvToken=t`);
    const calls = [
      api.apiLogin('http://s', 'u', 'p'),
      api.apiRegister('http://s', 'u', 'e@x', 'p'),
      api.apiListMachines('http://s', 'tok'),
      api.apiCreateSession('http://s', 'tok', 'm1'),
      api.apiStartStream('http://s', 'tok', 's1'),
      api.apiStopStream(),
      api.apiSendInput(new Uint8Array([3, 0, 255])),
      api.apiGetFrame(),
      api.apiSendClipboard('text'),
      api.apiGetRemoteClipboard(),
      api.apiGetRemoteStats(),
      api.apiSetSound(true, 0.42),
      api.apiGetSoundState(),
      api.apiStartRecording('/home/alice/Videos'),
      api.apiStopRecording(),
      api.apiGetRecordingState(),
      api.apiChooseFolder('/home/alice'),
    ];
    await callsReceived(calls.length);
    const sent = received.map(({ cmd, args }) => JSON.stringify({ cmd, args }));
    expect(sent).toEqual([
      '{"cmd":"login","args":{"serverUrl":"http://s","username":"u","password":"p"}}',
      '{"cmd":"register","args":{"serverUrl":"http://s","username":"u","email":"e@x","password":"p"}}',
      '{"cmd":"list_machines","args":{"serverUrl":"http://s","token":"tok"}}',
      '{"cmd":"create_session","args":{"serverUrl":"http://s","token":"tok","machineId":"m1"}}',
      '{"cmd":"start_stream","args":{"serverUrl":"http://s","token":"tok","sessionId":"s1"}}',
      '{"cmd":"stop_stream","args":{}}',
      '{"cmd":"send_input","args":{"eventData":[3,0,255]}}',
      '{"cmd":"get_frame","args":{}}',
      '{"cmd":"send_clipboard","args":{"text":"text"}}',
      '{"cmd":"get_remote_clipboard","args":{}}',
      '{"cmd":"get_remote_stats","args":{}}',
      '{"cmd":"set_sound","args":{"muted":true,"volume":0.42}}',
      '{"cmd":"get_sound_state","args":{}}',
      '{"cmd":"start_recording","args":{"folder":"/home/alice/Videos"}}',
      '{"cmd":"stop_recording","args":{}}',
      '{"cmd":"get_recording_state","args":{}}',
      '{"cmd":"choose_folder","args":{"current":"/home/alice"}}',
    ]);
    for (const call of received) answer(call, { ok: null });
    await Promise.all(calls);
  });

  it('matches answers to calls by id, in whatever order they come, errors unchanged', async () => {
    const api = await loadApiWithBridgeAt(`/?kvBridge=ws://127.0.0.1:${port()}/&kvToken=t`);
    const frame = api.apiGetFrame();
    const login = api.apiLogin('http://s', 'u', 'p');
    const machines = api.apiListMachines('http://s', 'tok');
    await callsReceived(3);
    const [frameCall, loginCall, machinesCall] = received;
    expect(new Set(received.map((call) => call.id)).size).toBe(3);

    answer(machinesCall, { ok: [] });
    await expect(machines).resolves.toEqual([]);
    answer(loginCall, { error: 'Invalid username or password' });
    await expect(login).rejects.toBe('Invalid username or password');
    const big = 'A'.repeat(1_400_000);
    answer(frameCall, { ok: big });
    await expect(frame).resolves.toBe(big);
  });

  it('fails the calls in flight when the bridge goes away, and reconnects for the next', async () => {
    const api = await loadApiWithBridgeAt(`/?kvBridge=ws://127.0.0.1:${port()}/&kvToken=t`);
    const frame = api.apiGetFrame();
    await callsReceived(1);
    received[0].socket.close();
    await expect(frame).rejects.toBe('Development bridge connection closed');

    const stats = api.apiGetRemoteStats();
    await callsReceived(2);
    answer(received[1], { ok: { cpu_percent: 1, mem_used_mb: 2, mem_total_mb: 3, process_count: 4 } });
    await expect(stats).resolves.toEqual({ cpu_percent: 1, mem_used_mb: 2, mem_total_mb: 3, process_count: 4 });
    expect(upgradeUrls).toHaveLength(2);
  });

  it('keeps the bridge address for the tab, so a reload finds it again', async () => {
    await loadApiWithBridgeAt(`/?kvBridge=ws://127.0.0.1:${port()}/&kvToken=t`);
    vi.resetModules();
    const api = await loadApiWithBridgeAt('/'); // the reloaded page's address has no parameters
    const stats = api.apiGetRemoteStats();
    await callsReceived(1);
    answer(received[0], { ok: null });
    await expect(stats).resolves.toBeNull();
  });

  it('says so when there is no bridge at all', async () => {
    const api = await loadApiWithBridgeAt('/');
    await expect(api.apiGetFrame()).rejects.toMatch(/^No command bridge/);
  });
});

describe('web view transport', () => {
  it('posts {cmd, args} to the kelvane handler and hands on its result', async () => {
    const postMessage = vi.fn().mockResolvedValue({ session_id: 's9' });
    window.webkit = { messageHandlers: { kelvane: { postMessage } } };
    const api = await import('../api');
    await expect(api.apiCreateSession('http://s', 'tok', 'm1')).resolves.toEqual({ session_id: 's9' });
    expect(postMessage).toHaveBeenCalledWith({
      cmd: 'create_session',
      args: { serverUrl: 'http://s', token: 'tok', machineId: 'm1' },
    });
    expect(received).toHaveLength(0);
  });

  it.each([
    ['an Error', new Error('Stream error text')],
    ['a plain text', 'Stream error text'],
  ])('rejects with the backend text when the web view rejects with %s', async (_kind, reason) => {
    window.webkit = { messageHandlers: { kelvane: { postMessage: vi.fn().mockRejectedValue(reason) } } };
    const api = await import('../api');
    await expect(api.apiStopStream()).rejects.toBe('Stream error text');
  });
});
