import { useCallback, useEffect, useRef, useState, type RefObject } from 'react';
import { useNavigate, useParams } from 'react-router';

import type { RemoteStats } from '../../lib/api';
import { initialConnectionState } from '../../lib/session/connectionState';
import { pageTimes, resetPageTimes } from '../../lib/session/pageTime';
import { takePicturePath } from '../../lib/session/picturePath';
import type { SessionText } from '../../lib/session/sessionText';
import { markStart } from '../../lib/session/startMarks';
import type { StreamFigures } from '../../lib/session/statsWindow';
import type { Size } from '../../lib/session/viewport';
import type { AudioPlayer } from './audioPlayer';
import type { ConnectionFigures } from './connectionFigures';
import { CursorOverlay } from './cursorOverlay';
import { pagePictureFeed } from './pagePictureFeed';
import { PageSound } from './pageSound';
import type { PictureCanvases } from './pictureFeed';
import { ScreenConnection, describeNow, type ScreenConnectionDescription } from './screenConnection';
import { SessionFigures } from './sessionFigures';
import { routeMessage } from './streamMessages';
import { windowPictureFeed } from './windowPictureFeed';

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
  connection: ScreenConnectionDescription;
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

/**
 * Runs the session screen's stream while it is shown. Everything waits for who draws the picture
 * (usually asked at the click, and answered); then each concern has its own part: the connection
 * (ScreenConnection), the picture (the page's decoder or the window's figures), the page's sound,
 * the figures, and the cursor. This hook wires them to each other and to the screen's state, and
 * tears them down when the screen is left.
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

      const connection = new ScreenConnection({
        described: show(setConnection),
        connected: show(setConnectedAt),
        message: (bytes) => {
          figures.message(bytes.length);
          routeMessage(bytes, {
            video: (video) => picture.video(video),
            audio: sound && ((audio) => sound.play(audio)),
            cursor: (message) => {
              cursor.apply(message);
              cursor.redraw(cursorCanvas.current);
            },
          });
        },
        newStream: () => picture.newStream(),
        sessionReplaced: (newSessionId) => {
          // The address names the session; the old one is gone, so it is replaced, not added.
          if (machineId === null) return;
          navigate(`/session/${encodeURIComponent(machineId)}?sessionId=${encodeURIComponent(newSessionId)}`, {
            replace: true,
          });
        },
      });
      const cursor = new CursorOverlay();
      const canvases: PictureCanvases = { video: () => videoCanvas.current, cursor: () => cursorCanvas.current };
      const picture = (native ? windowPictureFeed : pagePictureFeed)(canvases, {
        status: (text) => connection.detail(text),
        picture: () => connection.picture(),
        drawn: () => sound?.pictureDrawn(),
        decoded: (count) => figures.decoded(count),
        windowVideoBytes: (count) => figures.windowVideoBytes(count),
        frameCount: show(setFrameCount),
        pictureSize: show(setPictureSize),
        canvasesCleared: () => cursor.redraw(cursorCanvas.current, true),
        waitingShown: show(setWaitingForPicture),
        windowDraws: () => show(setNativePicture)(true),
      });
      // When the window draws the picture it plays the sound too: the page makes no audio context.
      const sound = native ? null : new PageSound(show(setAudioSuspended));
      const figures = new SessionFigures(picture, {
        figures: show(setFigures),
        remoteStats: show(setRemoteStats),
        connectionFigures: show(setConnectionFigures),
      });
      window.__kelvaneSessionMetrics = picture.metrics;
      resetPageTimes();
      window.__kelvanePageTimes = pageTimes;
      controls.current = {
        stopFetching: () => connection.stopFetching(),
        audio: sound?.player ?? null,
        hasPicture: () => picture.hasPicture(),
      };

      if (sessionId !== null && sessionId !== '' && token !== null) {
        connection.start({ serverUrl, token, machineId, sessionId });
        reconnectRef.current = () => connection.reconnectNow();
        figures.start();
        picture.streamStarted();
      }

      return () => {
        shown = false;
        reconnectRef.current = () => {};
        connection.close();
        figures.close();
        picture.close();
        sound?.close();
        if (window.__kelvaneSessionMetrics === picture.metrics) delete window.__kelvaneSessionMetrics;
        if (window.__kelvanePageTimes === pageTimes) delete window.__kelvanePageTimes;
      };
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
