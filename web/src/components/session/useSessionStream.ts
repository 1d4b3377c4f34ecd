import { useCallback, useEffect, useRef, useState, type RefObject } from 'react';
import { useNavigate, useParams } from 'react-router';

import {
  apiGetConnectionStats,
  apiGetRemoteStats,
  apiReportDecoderBacklog,
  apiReportDecoderFailed,
  apiStopStream,
  type RemoteStats,
} from '../../lib/api';
import {
  describeConnection,
  initialConnectionState,
  pictureDimmed,
  type ConnectionDescription,
  type ConnectionState,
} from '../../lib/session/connectionState';
import { parseCursorMessage } from '../../lib/session/cursor';
import { pageTimes, resetPageTimes, timed } from '../../lib/session/pageTime';
import { takePicturePath } from '../../lib/session/picturePath';
import { sameSessionText, sessionText, type SessionText } from '../../lib/session/sessionText';
import { markStart } from '../../lib/session/startMarks';
import { MSG_AUDIO_FRAME, MSG_CURSOR_UPDATE, MSG_VIDEO_FRAME } from '../../lib/session/messages';
import { StatsWindow, type StreamFigures } from '../../lib/session/statsWindow';
import type { Size } from '../../lib/session/viewport';
import { ConnectionFiguresTracker, type ConnectionFigures } from './connectionFigures';
import { AudioPlayer } from './audioPlayer';
import { CursorOverlay } from './cursorOverlay';
import { dropSpareDecoder } from './decoderWarmUp';
import { NativePictureFeed } from './nativePictureFeed';
import { PictureStateWatch } from './pictureStateWatch';
import { StreamConnection } from './streamConnection';
import { VideoPipeline, type VideoPipelineEvents } from './videoPipeline';

const REMOTE_STATS_INTERVAL_MS = 2000;
// The connection's clock: countdowns, "no picture", giving up, figures falling to 0.
const CONNECTION_TICK_MS = 500;
/** The sound is set up by then even when no picture has come. */
const AUDIO_AFTER_MS = 1000;

export interface StreamParams {
  sessionId: string | null;
  serverUrl: string;
  token: string | null;
}

/** What the toolbar needs of the running screen. */
export interface StreamControls {
  /** Turns the running flag off: the fetch loop ends once its oldest waiting get_frame returns. */
  stopFetching(): void;
  /** The page's sound; null when the window plays it (and before the path is known). */
  audio: AudioPlayer | null;
  /** Whether there is a picture to record: a decoded frame on the video canvas, or the window's picture. */
  hasPicture(): boolean;
}

export interface SessionStream {
  status: SessionText;
  connection: ConnectionDescription & { dimmed: boolean };
  /** The user's "Reconnect". */
  reconnect(): void;
  figures: StreamFigures;
  frameCount: number;
  remoteStats: RemoteStats | null;
  /** The stream connection's figures (round trip, drops, decode time, quality); null before the first poll. */
  connectionFigures: ConnectionFigures | null;
  /** The decoded picture's size; null before the first frame. */
  pictureSize: Size | null;
  /** performance.now() when the stream first connected; null before. */
  connectedAt: number | null;
  /** The page's audio context waits for a click or key before it plays (never when the window plays the sound). */
  audioSuspended: boolean;
  /** The picture has been waiting for a key frame for a while: it stands still meanwhile. */
  waitingForPicture: boolean;
  /**
   * The window draws the picture (its figures' first sample is in), over the page: the page
   * reports where, and leaves the video canvas empty. The window then also plays the sound and
   * records. False on the page path and until the path is known.
   */
  nativePicture: boolean;
  /**
   * The window plays the sound and records (the native path), known as soon as the path is,
   * before the stream starts: so the mute and volume reach the window before its first sound.
   */
  windowMedia: boolean;
  controls: RefObject<StreamControls>;
}

const describeNow = (state: ConnectionState) => ({
  ...describeConnection(state, performance.now()),
  dimmed: pictureDimmed(state),
});

const sameDescription = (a: ReturnType<typeof describeNow>, b: ReturnType<typeof describeNow>) =>
  sameSessionText(a.status, b.status) &&
  sameSessionText(a.notice, b.notice) &&
  a.canReconnect === b.canReconnect &&
  a.dimmed === b.dimmed;

/**
 * Runs the session screen's stream while it is shown: decoder, audio context, the stream with its
 * reconnects, the dispatch of fetched messages, the remote statistics timer, and the teardown
 * when it is left.
 */
export function useSessionStream(
  params: StreamParams,
  videoCanvas: RefObject<HTMLCanvasElement | null>,
  cursorCanvas: RefObject<HTMLCanvasElement | null>,
): SessionStream {
  const [connection, setConnection] = useState(() => describeNow(initialConnectionState));
  const [figures, setFigures] = useState<StreamFigures>({ fps: 0, bitrate: 0 });
  const [frameCount, setFrameCount] = useState(0);
  const [remoteStats, setRemoteStats] = useState<RemoteStats | null>(null);
  const [connectionFigures, setConnectionFigures] = useState<ConnectionFigures | null>(null);
  const [pictureSize, setPictureSize] = useState<Size | null>(null);
  const [connectedAt, setConnectedAt] = useState<number | null>(null);
  const [audioSuspended, setAudioSuspended] = useState(false);
  const [waitingForPicture, setWaitingForPicture] = useState(false);
  const [nativePicture, setNativePicture] = useState(false);
  const [windowMedia, setWindowMedia] = useState(false);
  const controls = useRef<StreamControls>({
    stopFetching: () => {},
    audio: null,
    hasPicture: () => false,
  });
  const reconnectRef = useRef<() => void>(() => {});
  const { machineId = null } = useParams();
  const navigate = useNavigate();

  // The screen's set-up runs once per showing with the values of that moment.
  const initial = useRef({ ...params, machineId, navigate });

  useEffect(() => {
    // Everything waits for who draws the picture (usually asked at the click, and answered).
    let left = false;
    let leave = () => {};
    markStart('screen-shown');
    void takePicturePath().then((native) => {
      if (left) return;
      setWindowMedia(native);
      leave = setUp(native);
    });
    return () => {
      left = true;
      leave();
    };

    // One showing's set-up; returns its teardown.
    function setUp(native: boolean): () => void {
      const { sessionId, serverUrl, token, machineId, navigate } = initial.current;
      // Late answers of a showing that has been left must not touch the next one's state.
      let shown = true;
      const show = <T,>(apply: (value: T) => void) => (value: T) => {
        if (shown) apply(value);
      };
      // Every drawn picture and every clock tick passes through here: the screen re-renders only
      // when what it shows changes, not 30-60 times a second for a new "last picture" time.
      let described: ReturnType<typeof describeNow> | null = null;
      let connectedOnce = false;
      const showConnection = (state: ConnectionState) => {
        if (!shown) return;
        const next = describeNow(state);
        if (described === null || !sameDescription(described, next)) {
          described = next;
          setConnection(next);
        }
        // The session's duration counts from its first connection, across reconnects.
        if (state.phase === 'live' && !connectedOnce) {
          connectedOnce = true;
          setConnectedAt(state.since);
        }
      };
      const figuresWindow = new StatsWindow(performance.now());
      const showFigures = (next: StreamFigures | null) => {
        if (next && shown) setFigures(next);
      };

      // Before a stream starts, each set-up step is shown as it is reached.
      let connection: StreamConnection | null = null;
      let beforeStream = initialConnectionState;
      const detail = (text: SessionText) => {
        if (connection) connection.dispatch({ type: 'detail', text });
        else if (beforeStream.phase === 'connecting') showConnection((beforeStream = { ...beforeStream, detail: text }));
      };

      const cursor = new CursorOverlay();
      const pipelineEvents: VideoPipelineEvents = {
        videoCanvas: () => videoCanvas.current,
        cursorCanvas: () => cursorCanvas.current,
        frameDrawn: (resized) => {
          markStart('first-drawn');
          if (!audioOpened) window.setTimeout(openAudio, 0);
          // Sizing the canvases anew clears the cursor's too; otherwise it stays as it was drawn.
          if (resized) cursor.redraw(cursorCanvas.current, true);
          connection?.dispatch({ type: 'picture', at: performance.now() });
        },
        status: detail,
        frameCount: show(setFrameCount),
        frameDecoded: () => {
          markStart('first-decoded');
          showFigures(figuresWindow.countDecodedFrame(performance.now()));
        },
        pictureSize: (width, height) => {
          if (shown) setPictureSize({ width, height });
        },
        decoderFailed: (message) => {
          if (!shown) return;
          apiReportDecoderFailed(message).catch((error) => console.error('Decoder failure report error:', error));
        },
        decoderBacklog: async (waiting, oldestWaitMs) =>
          shown && (await apiReportDecoderBacklog(waiting, oldestWaitMs)).behind,
      };
      // On the page path the page decodes and draws; when the window draws, the page learns of the
      // picture from the window decoder's figures and decodes nothing.
      const video = native ? null : new VideoPipeline(pipelineEvents);
      const feed = native ? new NativePictureFeed(nativeFeedEvents()) : null;
      if (video) markStart('decoder-created');
      if (feed) {
        dropSpareDecoder();
        detail(sessionText('status.decoderReady'));
        feed.start().then(() => {
          if (shown) setNativePicture(true);
        });
      }
      const figuresSource = video ?? feed!;
      window.__kelvaneSessionMetrics = figuresSource.metrics.metrics;
      resetPageTimes();
      window.__kelvanePageTimes = pageTimes;

      // The sound's context takes 0.05-0.15 s of the page's thread to make: it is made once the
      // first picture is drawn (or after a second without one), not on the way to that picture.
      // Sound that arrives before is dropped, as sound that arrives late always is. When the
      // window draws the picture it plays the sound too: the page makes no context at all.
      const audio = native ? null : new AudioPlayer(show(setAudioSuspended), false);
      let audioOpened = false;
      const openAudio = () => {
        if (audioOpened || !audio) return;
        audioOpened = true;
        window.clearTimeout(audioTimer);
        audio.open();
        markStart('audio-created');
      };
      const audioTimer = audio ? window.setTimeout(openAudio, AUDIO_AFTER_MS) : undefined;
      controls.current = {
        stopFetching: () => connection?.leave(),
        audio,
        hasPicture: () => figuresSource.hasPicture,
      };
      const resumeAudio = () => audio?.resume();
      if (audio) {
        window.addEventListener('pointerdown', resumeAudio);
        window.addEventListener('keydown', resumeAudio);
      }

      const streamStarts = sessionId !== null && sessionId !== '' && token !== null;
      let statsTimer: number | undefined;
      let tickTimer: number | undefined;
      let pictureState: PictureStateWatch | null = null;
      if (streamStarts) {
        const handle = (bytes: Uint8Array) => {
          markStart('first-message');
          switch (bytes[0]) {
            case MSG_VIDEO_FRAME:
              markStart('first-video');
              // When the window draws, video reaches the page only before the window has taken
              // the stream over: it has nothing to do here.
              if (!video) break;
              timed('video', () => video.handleMessage(bytes));
              // Without a decoder the messages are all the picture there is.
              if (!video.decoder) connection?.dispatch({ type: 'picture', at: performance.now() });
              break;
            case MSG_AUDIO_FRAME:
              // The window plays its own sound; none is expected here then.
              if (audio) timed('audio', () => audio.play(bytes));
              break;
            case MSG_CURSOR_UPDATE:
              timed('cursor', () => {
                const message = parseCursorMessage(bytes);
                if (!message) return;
                cursor.apply(message);
                cursor.redraw(cursorCanvas.current);
              });
              break;
            default:
            // Other types are counted in the figures and otherwise ignored.
          }
        };
        connection = new StreamConnection(
          { serverUrl, token, machineId, sessionId },
          {
            changed: showConnection,
            message: (bytes) => {
              showFigures(figuresWindow.count(bytes.length, performance.now()));
              handle(bytes);
            },
            newStream: () => {
              video?.newStream();
              feed?.newStream();
            },
            sessionReplaced: (newSessionId) => {
              // The address names the session; the old one is gone, so it is replaced, not added.
              if (machineId !== null) {
                navigate(`/session/${encodeURIComponent(machineId)}?sessionId=${encodeURIComponent(newSessionId)}`, {
                  replace: true,
                });
              }
            },
            now: () => performance.now(),
          },
        );
        const running = connection;
        reconnectRef.current = () => running.reconnectNow();
        running.start();
        if (video?.decoder) {
          pictureState = new PictureStateWatch(video.metrics.metrics, { waitingShown: show(setWaitingForPicture) });
          pictureState.start();
        }
        tickTimer = window.setInterval(() => {
          running.tick();
          const quiet = figuresWindow.idle(performance.now());
          if (quiet && shown) setFigures(quiet);
        }, CONNECTION_TICK_MS);
        const tracker = new ConnectionFiguresTracker();
        statsTimer = window.setInterval(() => {
          apiGetRemoteStats().then(
            (stats) => {
              if (stats !== null && shown) setRemoteStats(stats);
            },
            () => {},
          );
          apiGetConnectionStats().then(
            (stats) => {
              if (stats === null || !shown) return;
              const source = figuresSource;
              source.metrics.metrics.queueDroppedFrames = stats.video_dropped;
              const windowDecodeMs = feed ? feed.decodeMs : undefined;
              const metrics = source.metrics.metrics;
              const dropped = feed ? feed.gateDropped : metrics.skippedChunks + (video?.droppedBeforeKey ?? 0);
              const waits = feed ? feed.waits : metrics.keyFrameWaits;
              setConnectionFigures(tracker.sample(stats, metrics, dropped, waits, windowDecodeMs));
            },
            () => {},
          );
        }, REMOTE_STATS_INTERVAL_MS);
      }

      return () => {
        shown = false;
        reconnectRef.current = () => {};
        if (connection) {
          connection.leave();
          window.clearInterval(statsTimer);
          window.clearInterval(tickTimer);
          apiStopStream().catch((error) => console.error('Stop stream error:', error));
        }
        window.clearTimeout(audioTimer);
        window.removeEventListener('pointerdown', resumeAudio);
        window.removeEventListener('keydown', resumeAudio);
        pictureState?.close();
        video?.close();
        feed?.close();
        audio?.close();
        if (window.__kelvaneSessionMetrics === figuresSource.metrics.metrics) delete window.__kelvaneSessionMetrics;
        if (window.__kelvanePageTimes === pageTimes) delete window.__kelvanePageTimes;
      };

      function nativeFeedEvents() {
        return {
          status: detail,
          framesDecoded: (count: number) => {
            markStart('first-decoded');
            connection?.dispatch({ type: 'picture', at: performance.now() });
            showFigures(figuresWindow.countDecodedFrames(count, performance.now()));
          },
          videoBytes: (count: number) => showFigures(figuresWindow.count(count, performance.now())),
          frameCount: show(setFrameCount),
          pictureSize: (width: number, height: number) => {
            // The canvases keep the picture's size, so input maps to the same remote coordinates
            // as on the page path; the video canvas itself stays empty (the window paints over it).
            for (const canvas of [videoCanvas.current, cursorCanvas.current]) {
              if (!canvas) continue;
              canvas.width = width;
              canvas.height = height;
            }
            cursor.redraw(cursorCanvas.current, true);
            if (shown) setPictureSize({ width, height });
          },
          waitingShown: show(setWaitingForPicture),
        };
      }
    }
  }, [videoCanvas, cursorCanvas]);

  const reconnect = useCallback(() => reconnectRef.current(), []);
  return {
    status: connection.status,
    connection,
    reconnect,
    figures,
    frameCount,
    remoteStats,
    connectionFigures,
    pictureSize,
    connectedAt,
    audioSuspended,
    waitingForPicture,
    nativePicture,
    windowMedia,
    controls,
  };
}
