// Where the development bridge of `kelvane-viewer --headless --dev-bridge` listens, and its token.
// Taken from the page's start-up environment, never from the code: the Vite variables
// VITE_KELVANE_BRIDGE_URL / VITE_KELVANE_BRIDGE_TOKEN (dev server), or the query parameters
// kvBridge / kvToken of the address the page was opened with (end-to-end runs). The query form is
// removed from the address at once and kept for this tab only, so that a reload still finds it.

export interface DevBridgeConfig {
  url: string; // ws://127.0.0.1:PORT/?token=... — the token travels in the query
}

const SESSION_KEY = 'kelvane-dev-bridge';
const URL_PARAM = 'kvBridge';
const TOKEN_PARAM = 'kvToken';

export function readDevBridgeConfig(): DevBridgeConfig | null {
  return fromAddress() ?? fromTab() ?? fromEnv();
}

function fromAddress(): DevBridgeConfig | null {
  const params = new URLSearchParams(window.location.search);
  const url = params.get(URL_PARAM);
  if (!url) return null;
  const config = withToken(url, params.get(TOKEN_PARAM));
  params.delete(URL_PARAM);
  params.delete(TOKEN_PARAM);
  const query = params.toString();
  const clean = window.location.pathname + (query ? `?${query}` : '') + window.location.hash;
  window.history.replaceState(window.history.state, '', clean);
  try {
    window.sessionStorage.setItem(SESSION_KEY, config.url);
  } catch {
    // Without session storage a reload simply needs the parameters again.
  }
  return config;
}

function fromTab(): DevBridgeConfig | null {
  try {
    const url = window.sessionStorage.getItem(SESSION_KEY);
    return url ? { url } : null;
  } catch {
    return null;
  }
}

function fromEnv(): DevBridgeConfig | null {
  const url = import.meta.env.VITE_KELVANE_BRIDGE_URL;
  if (!url) return null;
  return withToken(url, import.meta.env.VITE_KELVANE_BRIDGE_TOKEN ?? null);
}

function withToken(url: string, token: string | null): DevBridgeConfig {
  if (!token) return { url };
  const address = new URL(url);
  address.searchParams.set('token', token);
  return { url: address.toString() };
}
