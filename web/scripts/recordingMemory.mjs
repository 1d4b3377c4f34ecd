// The viewer's memory around recordings on the window's own path: the headless viewer with
// KV_PICTURE=native streams from the demo agent; its proportional set size is read before the
// first recording, and 3 s after each of --count recordings of --seconds. A report, not a test.
//
//   node web/scripts/recordingMemory.mjs [--count 3] [--seconds 20] [--video 1280x720@30]

import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { parseArgs } from 'node:util';

import { startDemoServer, startHeadlessViewer } from './backend.mjs';

const { values: options } = parseArgs({
  options: {
    count: { type: 'string', default: '3' },
    seconds: { type: 'string', default: '20' },
    video: { type: 'string', default: '1280x720@30' },
  },
});
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const pssMiB = (pid) => Number(/^Pss:\s+(\d+)/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'))[1]) / 1024;

const folder = mkdtempSync(path.join(tmpdir(), 'kelvane-recording-memory-'));
const demo = await startDemoServer({ agent: 'media', extraArgs: ['--video', options.video] });
const viewer = startHeadlessViewer({ env: { KV_PICTURE: 'native' } });
const { call } = viewer;
try {
  const serverUrl = demo.url;
  const { token } = await call('login', { serverUrl, username: 'demo', password: 'kelvane-demo' });
  const { session_id: sessionId } = await call('create_session', { serverUrl, token, machineId: 'demo-desktop' });
  await call('start_stream', { serverUrl, token, sessionId });
  await sleep(5000);
  const readings = [{ when: 'before', pss: pssMiB(viewer.process.pid) }];
  for (let i = 1; i <= Number(options.count); i++) {
    await call('start_recording', { folder });
    await sleep(Number(options.seconds) * 1000);
    readings.push({ when: `recording ${i}`, pss: pssMiB(viewer.process.pid) });
    await call('stop_recording');
    await sleep(3000);
    readings.push({ when: `3 s after recording ${i}`, pss: pssMiB(viewer.process.pid) });
  }
  await call('stop_stream');
  for (const { when, pss } of readings) console.log(`${when}: ${pss.toFixed(1)} MiB (${(pss - readings[0].pss).toFixed(1)})`);
} finally {
  await viewer.stop();
  await demo.stop();
  rmSync(folder, { recursive: true, force: true });
}
