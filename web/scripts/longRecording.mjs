// A long recording written by the window's own path, read back: the demo server's media agent
// streams to `kelvane-viewer --headless` with KV_PICTURE=native (the backend decodes the picture and
// writes recordings itself, as the window does), which records for --minutes; then ffprobe reads
// the file, and its duration is set beside the time recorded (from the first "recording" state
// seen to the stop). A report, not a test.
//
//   node web/scripts/longRecording.mjs [--minutes 60] [--video 1280x720@30] [--folder DIR]
//
// Binaries as in backend.mjs (KV_BUILD_DIR, KV_VIEWER_BIN, KV_DEMO_SERVER_BIN).

import { spawnSync } from 'node:child_process';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { parseArgs } from 'node:util';

import { startDemoServer, startHeadlessViewer } from './backend.mjs';

const { values: options } = parseArgs({
  options: {
    minutes: { type: 'string', default: '60' },
    video: { type: 'string', default: '1280x720@30' },
    folder: { type: 'string' },
  },
});
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const folder = options.folder ?? mkdtempSync(path.join(tmpdir(), 'kelvane-long-recording-'));

const demo = await startDemoServer({ agent: 'media', extraArgs: ['--video', options.video] });
const viewer = startHeadlessViewer({ env: { KV_PICTURE: 'native' } });
const { call } = viewer;
try {
  const serverUrl = demo.url;
  const { token } = await call('login', { serverUrl, username: 'demo', password: 'kelvane-demo' });
  const { session_id: sessionId } = await call('create_session', { serverUrl, token, machineId: 'demo-desktop' });
  await call('start_stream', { serverUrl, token, sessionId });
  await call('start_recording', { folder });
  let state = await call('get_recording_state');
  while (state.state !== 'recording') {
    if (state.state === 'idle') throw new Error(`the recording did not start: ${JSON.stringify(state.stopped)}`);
    await sleep(20);
    state = await call('get_recording_state');
  }
  const started = performance.now();
  process.stderr.write(`long recording: writing ${state.writing} for ${options.minutes} minutes\n`);
  const end = started + Number(options.minutes) * 60000;
  while (performance.now() < end) {
    await sleep(Math.min(60000, end - performance.now()));
    state = await call('get_recording_state');
    process.stderr.write(`  ${((performance.now() - started) / 60000).toFixed(1)} min: ${state.state}, ${(state.bytes / 1048576).toFixed(1)} MiB\n`);
    if (state.state !== 'recording') throw new Error(`the recording ended early: ${JSON.stringify(state)}`);
  }
  const stopped = await call('stop_recording');
  const recorded = (performance.now() - started) / 1000;
  await call('stop_stream');
  for (const file of stopped.files) {
    const probe = spawnSync('ffprobe', ['-v', 'error', '-show_entries', 'format=duration:stream=codec_name,width,height,duration', '-of', 'json', file.path], { encoding: 'utf8' });
    const parsed = JSON.parse(probe.stdout || '{}');
    const duration = Number(parsed.format?.duration ?? NaN);
    const decode = spawnSync('ffmpeg', ['-v', 'error', '-i', file.path, '-f', 'null', '-'], { encoding: 'utf8' });
    console.log(JSON.stringify({
      path: file.path,
      bytes: file.bytes,
      recordedSeconds: recorded,
      fileSeconds: duration,
      differenceSeconds: duration - recorded,
      streams: parsed.streams,
      decodeErrors: decode.status === 0 ? (decode.stderr.trim() ? decode.stderr.trim().split('\n').length : 0) : `ffmpeg exit ${decode.status}`,
    }));
  }
} finally {
  await viewer.stop();
  await demo.stop();
}
