import { useCallback, useRef, useState } from 'react';
import { useNavigate, useSearchParams } from 'react-router';

import { useInputCapture } from '../hooks/useInputCapture';
import { apiGetRemoteClipboard, apiSendClipboard, apiSendInput, apiStopStream } from '../lib/api';
import { buildStreamMode } from '../lib/session/messages';
import { useAuthStore } from '../stores/authStore';
import { ChannelTrustBadge } from './session/ChannelTrustBadge';
import { ConnectionOverlay } from './session/ConnectionOverlay';
import { FiguresPanel } from './session/FiguresPanel';
import { KeyboardCaptureHint } from './session/KeyboardCaptureHint';
import { RecBadge, SessionToolbar } from './session/SessionToolbar';
import { useControlsVisibility } from './session/useControlsVisibility';
import { useChannelTrust } from './session/useChannelTrust';
import { useRecording } from './session/useRecording';
import { useSessionStream } from './session/useSessionStream';

// Both canvases show their bitmap fitted into the whole area (aspect kept, centred, bars at
// two sides). Each decoded frame is drawn once at its own size and CSS does the scaling.
const canvasClass = 'absolute inset-0 h-full w-full object-contain';

/** One remote machine over the whole window: picture, sound, cursor, figures and controls. */
export function SessionView() {
  const [searchParams] = useSearchParams();
  const serverUrl = useAuthStore((state) => state.serverUrl);
  const token = useAuthStore((state) => state.token);
  const navigate = useNavigate();

  const videoCanvas = useRef<HTMLCanvasElement>(null);
  const cursorCanvas = useRef<HTMLCanvasElement>(null);

  // Set-up runs in this order: decoder, audio, stream; then the input capture is attached.
  const stream = useSessionStream(
    { sessionId: searchParams.get('sessionId'), serverUrl, token },
    videoCanvas,
    cursorCanvas,
  );
  const input = useInputCapture(videoCanvas);
  const sessionId = searchParams.get('sessionId');
  const trust = useChannelTrust(sessionId !== null && sessionId !== '' && token !== null);

  const controls = useControlsVisibility();
  const recording = useRecording(videoCanvas);
  const [isFullscreen, setIsFullscreen] = useState(false);
  const [muted, setMuted] = useState(false);
  const [videoMode, setVideoMode] = useState(false);

  const toggleFullscreen = useCallback(() => {
    // Decided by the document's actual state; the flag is set at once and not kept in step
    // with fullscreen ended in other ways (Escape).
    if (document.fullscreenElement) {
      document.exitFullscreen().catch(() => {});
      setIsFullscreen(false);
    } else {
      // A refused request is not handled: the flag is on all the same.
      document.documentElement.requestFullscreen().catch(() => {});
      setIsFullscreen(true);
    }
  }, []);

  // Updaters stay free of side effects (they may run twice); the flags live in refs too.
  const mutedNow = useRef(false);
  const toggleMute = useCallback(() => {
    mutedNow.current = !mutedNow.current;
    const audio = stream.controls.current.audio;
    if (audio) audio.muted = mutedNow.current;
    setMuted(mutedNow.current);
  }, [stream.controls]);

  const syncClipboard = useCallback(async () => {
    try {
      const local = await navigator.clipboard.readText();
      if (local !== '') await apiSendClipboard(local);
      const remote = await apiGetRemoteClipboard();
      if (remote !== null && remote !== '') await navigator.clipboard.writeText(remote);
    } catch (error) {
      console.error('Clipboard sync error:', error);
    }
  }, []);

  const videoModeNow = useRef(false);
  const toggleVideoMode = useCallback(() => {
    videoModeNow.current = !videoModeNow.current;
    setVideoMode(videoModeNow.current);
    apiSendInput(buildStreamMode(videoModeNow.current)).catch((error) => console.error('Stream mode error:', error));
  }, []);

  const disconnect = useCallback(() => {
    stream.controls.current.stopFetching();
    apiStopStream().catch((error) => console.error('Stop stream error:', error));
    navigate('/');
  }, [navigate, stream.controls]);

  return (
    <div
      className="relative h-full w-full overflow-hidden bg-black"
      data-testid="session-view"
      data-status={stream.status}
      onMouseMove={controls.onPointerMove}
    >
      {/* The last picture stays while the connection is lost, dimmed. */}
      <canvas
        ref={videoCanvas}
        className={`${canvasClass} transition-opacity duration-300 ${stream.connection.dimmed ? 'opacity-40' : ''}`}
        data-testid="video-canvas"
        data-dimmed={stream.connection.dimmed}
      />
      <canvas ref={cursorCanvas} className={`${canvasClass} pointer-events-none`} data-testid="cursor-canvas" />
      <FiguresPanel
        controlsVisible={controls.visible}
        figures={stream.figures}
        frameCount={stream.frameCount}
        status={stream.status}
        remoteStats={stream.remoteStats}
      />
      <ChannelTrustBadge controlsVisible={controls.visible} trust={trust} />
      <ConnectionOverlay connection={stream.connection} onReconnect={stream.reconnect} />
      <KeyboardCaptureHint captured={input.keyboardCaptured} />
      {recording.isRecording && <RecBadge />}
      <SessionToolbar
        visible={controls.visible}
        isFullscreen={isFullscreen}
        muted={muted}
        isRecording={recording.isRecording}
        videoMode={videoMode}
        onFullscreen={toggleFullscreen}
        onMute={toggleMute}
        onClipboard={syncClipboard}
        onRecord={recording.toggle}
        onVideoMode={toggleVideoMode}
        onDisconnect={disconnect}
      />
    </div>
  );
}
