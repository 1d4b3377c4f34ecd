import { useEffect, useRef, useState, type RefObject } from 'react';

import {
  apiGetConnectionStats,
  apiGetFrame,
  apiGetRemoteStats,
  apiStartStream,
  apiStopStream,
  type RemoteStats,
} from '../../lib/api';
import { decodeBase64 } from '../../lib/session/base64';
import { parseCursorMessage } from '../../lib/session/cursor';
import { MSG_AUDIO_FRAME, MSG_CURSOR_UPDATE, MSG_VIDEO_FRAME } from '../../lib/session/messages';
import { StatsWindow, type StreamFigures } from '../../lib/session/statsWindow';
import type { Size } from '../../lib/session/viewport';
import { ConnectionFiguresTracker, type ConnectionFigures } from './connectionFigures';
import { AudioPlayer } from './audioPlayer';
import { CursorOverlay } from './cursorOverlay';
import { VideoPipeline } from './videoPipeline';

const REMOTE_STATS_INTERVAL_MS = 2000;
const POLL_ERROR_PAUSE_MS = 100;

export interface StreamParams {
  sessionId: string | null;
  serverUrl: string;
  token: string | null;
}

/** What the toolbar needs of the running screen. */
export interface StreamControls {
  /** Turns the running flag off: the fetch loop ends once its outstanding get_frame returns. */
  stopFetching(): void;
  audio: AudioPlayer | null;
  /** Whether a decoded frame is on the video canvas. */
  hasPicture(): boolean;
}

// Counts the showings that start a stream, so a showing left while its stream was still starting
// can tell whether a newer one has taken over the connection since.
let latestStreamShowing = 0;

interface RunningFlag {
  running: boolean;
  // Whether no showing has started a stream since this one did.
  isLatestShowing?: () => boolean;
}

export interface SessionStream {
  status: string;
  figures: StreamFigures;
  frameCount: number;
  remoteStats: RemoteStats | null;
  connection: ConnectionFigures | null;
  /** The decoded picture's size; null before the first frame. */
  pictureSize: Size | null;
  /** performance.now() when the stream connected; null before. */
  connectedAt: number | null;
  /** The audio context waits for a click or key before it plays. */
  audioSuspended: boolean;
  controls: RefObject<StreamControls>;
}

/**
 * Runs the session screen's stream while it is shown: decoder, audio context, the fetch loop
 * with its dispatch, the remote statistics timer, and the teardown when it is left.
 */
export function useSessionStream(
  params: StreamParams,
  videoCanvas: RefObject<HTMLCanvasElement | null>,
  cursorCanvas: RefObject<HTMLCanvasElement | null>,
): SessionStream {
  const [status, setStatus] = useState('Connecting...');
  const [figures, setFigures] = useState<StreamFigures>({ fps: 0, bitrate: 0 });
  const [frameCount, setFrameCount] = useState(0);
  const [remoteStats, setRemoteStats] = useState<RemoteStats | null>(null);
  const [connection, setConnection] = useState<ConnectionFigures | null>(null);
  const [pictureSize, setPictureSize] = useState<Size | null>(null);
  const [connectedAt, setConnectedAt] = useState<number | null>(null);
  const [audioSuspended, setAudioSuspended] = useState(false);
  const controls = useRef<StreamControls>({ stopFetching: () => {}, audio: null, hasPicture: () => false });

  // The screen's set-up runs once per showing with the values of that moment.
  const initialParams = useRef(params);

  useEffect(() => {
    const { sessionId, serverUrl, token } = initialParams.current;
    // Late answers of a showing that has been left must not touch the next one's state.
    let shown = true;
    const show = <T,>(apply: (value: T) => void) => (value: T) => {
      if (shown) apply(value);
    };
    const showStatus = show(setStatus);
    const figuresWindow = new StatsWindow(performance.now());
    const showFigures = (next: StreamFigures | null) => {
      if (next && shown) setFigures(next);
    };

    const cursor = new CursorOverlay();
    const video = new VideoPipeline({
      videoCanvas: () => videoCanvas.current,
      cursorCanvas: () => cursorCanvas.current,
      frameDrawn: () => cursor.redraw(cursorCanvas.current),
      status: showStatus,
      frameCount: show(setFrameCount),
      frameDecoded: () => showFigures(figuresWindow.countDecodedFrame(performance.now())),
      pictureSize: (width, height) => {
        if (shown) setPictureSize({ width, height });
      },
    });
    window.__kelvaneSessionMetrics = video.metrics.metrics;

    const audio = new AudioPlayer(show(setAudioSuspended));
    // Each showing has its own flag, so a loop of an earlier showing never runs on.
    const state: RunningFlag = { running: false };
    controls.current = { stopFetching: () => (state.running = false), audio, hasPicture: () => video.hasPicture };
    const resumeAudio = () => audio.resume();
    window.addEventListener('pointerdown', resumeAudio);
    window.addEventListener('keydown', resumeAudio);

    const streamStarts = sessionId !== null && sessionId !== '' && token !== null;
    let statsTimer: number | undefined;
    if (streamStarts) {
      state.running = true;
      const showing = ++latestStreamShowing;
      state.isLatestShowing = () => showing === latestStreamShowing;
      showStatus('Starting stream...');
      const handle = (bytes: Uint8Array) => {
        switch (bytes[0]) {
          case MSG_VIDEO_FRAME:
            video.handleMessage(bytes);
            break;
          case MSG_AUDIO_FRAME:
            audio.play(bytes);
            break;
          case MSG_CURSOR_UPDATE: {
            const message = parseCursorMessage(bytes);
            if (!message) break;
            cursor.apply(message);
            cursor.redraw(cursorCanvas.current);
            break;
          }
          default:
          // Other types are counted in the figures and otherwise ignored.
        }
      };
      const connected = () => {
        if (shown) setConnectedAt(performance.now());
      };
      void runFetchLoop({ sessionId, serverUrl, token }, state, showStatus, connected, (bytes) => {
        showFigures(figuresWindow.count(bytes.length, performance.now()));
        handle(bytes);
      });
      const tracker = new ConnectionFiguresTracker();
      statsTimer = window.setInterval(() => {
        apiGetRemoteStats().then(
          (stats) => {
            if (stats !== null && shown) setRemoteStats(stats);
          },
          () => {},
        );
        // Failures are as quiet as the remote statistics': the panel keeps its last figures.
        apiGetConnectionStats().then(
          (stats) => {
            if (stats === null || !shown) return;
            setConnection(tracker.sample(stats, video.metrics.metrics, video.gateDropped));
          },
          () => {},
        );
      }, REMOTE_STATS_INTERVAL_MS);
    }

    return () => {
      shown = false;
      if (streamStarts) {
        state.running = false;
        window.clearInterval(statsTimer);
        apiStopStream().catch((error) => console.error('Stop stream error:', error));
      }
      window.removeEventListener('pointerdown', resumeAudio);
      window.removeEventListener('keydown', resumeAudio);
      video.close();
      audio.close();
      if (window.__kelvaneSessionMetrics === video.metrics.metrics) delete window.__kelvaneSessionMetrics;
    };
  }, [videoCanvas, cursorCanvas]);

  return { status, figures, frameCount, remoteStats, connection, pictureSize, connectedAt, audioSuspended, controls };
}

async function runFetchLoop(
  params: { sessionId: string; serverUrl: string; token: string },
  state: RunningFlag,
  showStatus: (text: string) => void,
  onConnected: () => void,
  onMessage: (bytes: Uint8Array) => void,
): Promise<void> {
  try {
    await apiStartStream(params.serverUrl, params.token, params.sessionId);
  } catch (error) {
    showStatus(`Stream error: ${String(error)}`);
    return;
  }
  if (!state.running) {
    // Left while connecting: the teardown's stop_stream ran before this connection existed, so
    // nothing would ever close it. A newer showing's own start replaces it instead.
    if (state.isLatestShowing?.()) {
      apiStopStream().catch((error) => console.error('Stop stream error:', error));
    }
    return;
  }
  showStatus('Stream connected');
  onConnected();
  while (state.running) {
    try {
      const text = await apiGetFrame();
      if (text === null || text === '') {
        showStatus('Stream ended');
        return;
      }
      const bytes = decodeBase64(text);
      if (bytes.length === 0) continue;
      onMessage(bytes);
    } catch (error) {
      console.error('Poll error:', error);
      await new Promise((resolve) => setTimeout(resolve, POLL_ERROR_PAUSE_MS));
    }
  }
}
