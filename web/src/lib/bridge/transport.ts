import type { CommandCall } from './commandCall';
import { devBridgeCall } from './devBridge';

interface KelvaneMessageHandler {
  postMessage(message: CommandCall): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: {
      messageHandlers?: {
        kelvane?: KelvaneMessageHandler;
        /** The window's own settings (no answer); absent in a browser. */
        kelvaneWindow?: { postMessage(message: { recordingsFolder: string }): void };
      };
    };
  }
}

// Calls one backend command. Inside the application window the web view's own message handler
// carries the call; in a plain browser (development, end-to-end runs) the development bridge does.
// A failure rejects with the backend's error text, unchanged, as a string on both roads.
export async function invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const handler = window.webkit?.messageHandlers?.kelvane;
  if (!handler) return devBridgeCall<T>({ cmd, args });
  try {
    return (await handler.postMessage({ cmd, args })) as T;
  } catch (error) {
    // The web view wraps the reply's error text in an Error; hand on the text itself.
    throw error instanceof Error ? error.message : error;
  }
}

/** The page is shown in the application window, not in a browser through the development bridge. */
export function inApplicationWindow(): boolean {
  return window.webkit?.messageHandlers?.kelvane !== undefined;
}
