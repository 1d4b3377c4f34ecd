// What the display showed, and when: FFmpeg's x11grab records a rectangle of an X display into a
// file, each frame stamped with the wall-clock time it was read from the display (microseconds
// since the epoch, the clock Date.now() reads), and the frames come back as BGRx pixels with
// those times. Used by the benchmarks that time what reaches the screen, not what was drawn.

import { spawn } from 'node:child_process';

const FFMPEG = process.env.KV_FFMPEG ?? 'ffmpeg';
const FFPROBE = process.env.KV_FFPROBE ?? 'ffprobe';

/**
 * Runs a program to its end; resolves with its standard output (bytes) and error (text).
 * @param {string} binary @param {string[]} args
 */
function run(binary, args) {
  return new Promise((resolve, reject) => {
    const child = spawn(binary, args, { stdio: ['ignore', 'pipe', 'pipe'] });
    const chunks = [];
    let stderr = '';
    child.stdout.on('data', (chunk) => chunks.push(chunk));
    child.stderr.setEncoding('utf8').on('data', (chunk) => {
      stderr = (stderr + chunk).slice(-20000);
    });
    child.once('error', (error) => reject(new Error(`cannot run ${binary}: ${error.message}`)));
    child.once('exit', (code) => {
      if (code === 0) resolve({ stdout: Buffer.concat(chunks), stderr });
      else reject(new Error(`${binary} ${args.join(' ')} ended with status ${code}: ${stderr.trim().slice(-2000)}`));
    });
  });
}

/** Whether FFmpeg with its X11 grabber and ffprobe are there; throws saying what is missing. */
export async function checkRecorderTools() {
  const { stdout } = await run(FFMPEG, ['-hide_banner', '-demuxers']).catch((error) => {
    throw new Error(`${error.message}\n(the screen is recorded with FFmpeg: apt-get install ffmpeg)`);
  });
  if (!/\bx11grab\b/.test(stdout.toString())) throw new Error(`${FFMPEG} has no x11grab input`);
  await run(FFPROBE, ['-version']);
}

/**
 * One frame of the whole display, as BGRx pixels.
 * @param {string} display e.g. ":99"
 * @returns {Promise<{ width: number, height: number, pixels: Buffer }>}
 */
export async function grabDisplay(display) {
  const { stdout, stderr } = await run(FFMPEG, [
    '-hide_banner', '-loglevel', 'info', '-nostdin',
    '-f', 'x11grab', '-draw_mouse', '0', '-i', display,
    '-frames:v', '1', '-map', '0:v', '-c:v', 'copy', '-f', 'rawvideo', 'pipe:1',
  ]);
  const size = stderr.match(/Video: rawvideo[^\n]*?, bgr0, (\d+)x(\d+)/);
  if (!size) throw new Error(`the display's pixels are not 32-bit BGRx (a 24-bit X screen gives them):\n${stderr.slice(-1000)}`);
  const [width, height] = [Number(size[1]), Number(size[2])];
  if (stdout.length !== width * height * 4) throw new Error(`a frame of ${width}x${height} came as ${stdout.length} bytes`);
  return { width, height, pixels: stdout };
}

/** A recording of one rectangle of the display, running until stop(). */
export class ScreenRecorder {
  /**
   * Starts recording and resolves once the first frames are in the file.
   * @param {{ display: string, region: { x: number, y: number, width: number, height: number }, fps: number, file: string }} options
   */
  static async start({ display, region, fps, file }) {
    const args = [
      '-hide_banner', '-loglevel', 'error', '-nostats', '-progress', 'pipe:1', '-stats_period', '0.05',
      '-f', 'x11grab', '-framerate', String(fps), '-draw_mouse', '0',
      '-video_size', `${region.width}x${region.height}`, '-grab_x', String(region.x), '-grab_y', String(region.y),
      // Each frame's time is the wall clock when it was read from the display, kept as it is.
      '-use_wallclock_as_timestamps', '1', '-i', display, '-copyts',
      // Stored as grabbed: no encoding, no frame dropped or repeated.
      '-map', '0:v', '-c:v', 'copy', '-f', 'nut', '-y', file,
    ];
    const recorder = new ScreenRecorder(spawn(FFMPEG, args, { stdio: ['pipe', 'pipe', 'pipe'] }), file, region);
    await recorder.waitForFrames(3, 10000);
    return recorder;
  }

  constructor(child, file, region) {
    this.child = child;
    this.file = file;
    this.region = region;
    /** Frames written so far, as FFmpeg's progress reports them (every 50 ms). */
    this.frames = 0;
    this.stderr = '';
    this.waiters = new Set();
    this.exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
    this.exited.then(() => this.wake());
    let pending = '';
    child.stdout.setEncoding('utf8').on('data', (chunk) => {
      pending += chunk;
      const lines = pending.split('\n');
      pending = lines.pop() ?? '';
      for (const line of lines) {
        const frame = line.match(/^frame=(\d+)/);
        if (frame) this.frames = Number(frame[1]);
      }
      this.wake();
    });
    child.stderr.setEncoding('utf8').on('data', (chunk) => {
      this.stderr = (this.stderr + chunk).slice(-4000);
    });
    child.once('error', (error) => {
      this.stderr += `\ncannot run ${FFMPEG}: ${error.message}`;
    });
  }

  wake() {
    for (const waiter of this.waiters) waiter();
  }

  get running() {
    return this.child.exitCode === null && this.child.signalCode === null;
  }

  /** Resolves once `count` frames have been written; throws when the recorder ends first. */
  waitForFrames(count, timeoutMs = 10000) {
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => done(new Error(`the screen recorder wrote ${this.frames} of ${count} frames in ${timeoutMs} ms`)), timeoutMs);
      const check = () => {
        if (this.frames >= count) done(null);
        else if (!this.running) done(new Error(`the screen recorder ended: ${this.stderr.trim()}`));
      };
      const done = (error) => {
        clearTimeout(timer);
        this.waiters.delete(check);
        if (error) reject(error);
        else resolve(this.frames);
      };
      this.waiters.add(check);
      check();
    });
  }

  /** Ends the recording the way a user ends FFmpeg (q), so that the file is complete. */
  async stop() {
    if (this.running) {
      this.child.stdin.end('q');
      const interrupt = setTimeout(() => this.child.kill('SIGINT'), 3000);
      const kill = setTimeout(() => this.child.kill('SIGKILL'), 8000);
      await this.exited;
      clearTimeout(interrupt);
      clearTimeout(kill);
    }
    return this.exited;
  }
}

/**
 * The frames of a recording, in order, each with the wall-clock time it was read from the display.
 * @param {string} file
 * @returns {Promise<{ width: number, height: number, frames: { at: number, pixels: Buffer }[] }>} `at`: ms since the epoch
 */
export async function readRecording(file) {
  const probe = JSON.parse(
    (
      await run(FFPROBE, [
        '-v', 'error', '-select_streams', 'v:0',
        '-show_entries', 'stream=width,height,pix_fmt,time_base:packet=pts', '-of', 'json', file,
      ])
    ).stdout.toString(),
  );
  const stream = probe.streams?.[0];
  if (!stream || stream.pix_fmt !== 'bgr0') throw new Error(`${file}: not a BGRx recording (${JSON.stringify(stream)})`);
  const [num, den] = stream.time_base.split('/').map(Number);
  const times = (probe.packets ?? []).map((packet) => (Number(packet.pts) * num * 1000) / den);
  const { stdout } = await run(FFMPEG, ['-v', 'error', '-nostdin', '-i', file, '-map', '0:v:0', '-c:v', 'copy', '-f', 'rawvideo', 'pipe:1']);
  const size = stream.width * stream.height * 4;
  if (stdout.length !== size * times.length) {
    throw new Error(`${file}: ${times.length} frames of ${size} bytes announced, ${stdout.length} bytes read`);
  }
  const frames = times.map((at, i) => ({ at, pixels: stdout.subarray(i * size, (i + 1) * size) }));
  for (let i = 1; i < frames.length; i++) {
    if (!(frames[i].at > frames[i - 1].at)) throw new Error(`${file}: frame ${i}'s time does not follow the one before`);
  }
  return { width: stream.width, height: stream.height, frames };
}
