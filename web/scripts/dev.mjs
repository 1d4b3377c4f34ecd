// `npm run dev`: the page in Vite's dev server against the real backend. Starts the demo server on
// its default address (the page's default server address), `kelvane-viewer --headless
// --dev-bridge` accepting the dev server's origin, and Vite with the bridge's address and token
// in its environment. Ctrl-C stops all three.
import { spawn } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { startDemoServer, startDevBridge, stopProcess } from './backend.mjs';

const webDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const listen = process.env.KV_DEMO_LISTEN ?? '127.0.0.1:8080';
const agent = process.env.KV_DEMO_AGENT ?? 'media';

const demo = await startDemoServer({ listen, agent, echo: true });
const bridge = await startDevBridge({
  origins: ['http://localhost:5173', 'http://127.0.0.1:5173'],
  echo: true,
}).catch(async (error) => {
  await demo.stop();
  throw error;
});

console.log(`\ndemo server: ${demo.url}   (sign in as demo / kelvane-demo, or register)`);
console.log(`dev bridge:  ${bridge.url}\n`);

const vite = spawn(path.join(webDir, 'node_modules/.bin/vite'), ['--host', 'localhost', '--port', '5173', '--strictPort'], {
  cwd: webDir,
  stdio: 'inherit',
  env: { ...process.env, VITE_KELVANE_BRIDGE_URL: bridge.url, VITE_KELVANE_BRIDGE_TOKEN: bridge.token },
});

let stopping = false;
async function stopAll(code) {
  if (stopping) return;
  stopping = true;
  await Promise.all([stopProcess(vite), bridge.stop(), demo.stop()]);
  process.exit(code);
}
process.on('SIGINT', () => void stopAll(0));
process.on('SIGTERM', () => void stopAll(0));
vite.on('exit', (code) => void stopAll(code ?? 0));
bridge.process.on('exit', () => {
  if (stopping) return;
  console.error('kelvane-viewer ended; stopping');
  void stopAll(1);
});
demo.process.on('exit', () => {
  if (stopping) return;
  console.error('the demo server ended; stopping');
  void stopAll(1);
});
