import type { CommandCall } from './commandCall';
import { readDevBridgeConfig } from './devBridgeConfig';

// Client of the development bridge: one WebSocket, many calls in flight, answers matched by id.
// Messages out: {"id","cmd","args"}; messages in: {"id","ok"} or {"id","error"}.

export const NO_BRIDGE_TEXT = 'No command bridge: open the page in the application or start the development bridge';
export const BRIDGE_CLOSED_TEXT = 'Development bridge connection closed';

interface Pending {
  resolve: (value: unknown) => void;
  reject: (reason: unknown) => void;
}

let socket: WebSocket | null = null;
let opening: Promise<WebSocket> | null = null;
let nextId = 1;
const pending = new Map<number, Pending>();
let configured: string | null | undefined;

export async function devBridgeCall<T>(call: CommandCall): Promise<T> {
  const ws = await connection();
  const id = nextId++;
  return new Promise<T>((resolve, reject) => {
    pending.set(id, { resolve: resolve as (value: unknown) => void, reject });
    ws.send(JSON.stringify({ id, cmd: call.cmd, args: call.args }));
  });
}

// Reads the bridge's address once, at page start-up (it may take parameters out of the address,
// which must happen before the page's router reads it).
export function configureDevBridge(): void {
  if (configured === undefined) configured = readDevBridgeConfig()?.url ?? null;
}

function bridgeUrl(): string | null {
  configureDevBridge();
  return configured ?? null;
}

function connection(): Promise<WebSocket> {
  if (socket && socket.readyState === WebSocket.OPEN) return Promise.resolve(socket);
  if (opening) return opening;
  const url = bridgeUrl();
  if (!url) return Promise.reject(NO_BRIDGE_TEXT);

  opening = new Promise<WebSocket>((resolve, reject) => {
    const ws = new WebSocket(url);
    ws.onopen = () => {
      socket = ws;
      opening = null;
      resolve(ws);
    };
    ws.onmessage = (event) => answer(event.data);
    ws.onclose = () => {
      if (socket === ws) socket = null;
      if (opening) {
        opening = null;
        reject(BRIDGE_CLOSED_TEXT);
      }
      failAll(BRIDGE_CLOSED_TEXT);
    };
  });
  return opening;
}

function answer(data: unknown) {
  if (typeof data !== 'string') return;
  let message: { id?: unknown; ok?: unknown; error?: unknown };
  try {
    message = JSON.parse(data);
  } catch {
    console.warn('Development bridge sent an unreadable answer');
    return;
  }
  if (typeof message.id !== 'number') return;
  const call = pending.get(message.id);
  if (!call) return;
  pending.delete(message.id);
  if ('error' in message) call.reject(message.error);
  else call.resolve(message.ok ?? null);
}

function failAll(reason: string) {
  const calls = [...pending.values()];
  pending.clear();
  for (const call of calls) call.reject(reason);
}
