import { useCallback, useEffect, useRef, useState } from 'react';
import { useNavigate, useParams, useSearchParams } from 'react-router';

import { useInputCapture } from '../hooks/useInputCapture';
import { apiGetRemoteClipboard, apiSendClipboard, apiSendInput, apiStopStream } from '../lib/api';
import { ClipboardSync } from '../lib/session/clipboardSync';
import { buildStreamMode } from '../lib/session/messages';
import {
  loadMachinePrefs,
  loadToolbarPinned,
  loadVolume,
  saveMachinePrefs,
  saveToolbarPinned,
  saveVolume,
  type MachineViewPrefs,
} from '../lib/session/viewPrefs';
import { pictureLayout, type ScalingMode } from '../lib/session/viewport';
import { counted } from '../lib/session/pageTime';
import { writeSessionText } from '../lib/session/sessionText';
import { useAuthStore } from '../stores/authStore';
import { useSessionStore } from '../stores/sessionStore';
import { useUserSettingsStore } from '../stores/userSettingsStore';
import { ChannelTrustBadge } from './session/ChannelTrustBadge';
import { DowngradeWarning } from './session/DowngradeWarning';
import { ConnectionOverlay } from './session/ConnectionOverlay';
import { FiguresPanel } from './session/FiguresPanel';
import { KeyboardCaptureHint } from './session/KeyboardCaptureHint';
import { PictureWaitNotice } from './session/PictureWaitNotice';
import { EnableSoundButton, RecordingLimitNotice, ViewOnlyBadge } from './session/ScreenNotices';
import { RecBadge, SessionToolbar } from './session/SessionToolbar';
import { useChannelTrust } from './session/useChannelTrust';
import { useDowngradeGuard } from './session/useDowngradeGuard';
import { useDevicePixelRatio, useElementSize } from './session/useElementSize';
import { usePictureArea } from './session/usePictureArea';
import { useRecording } from './session/useRecording';
import { useSessionDuration } from './session/useSessionDuration';
import { useSessionStream } from './session/useSessionStream';
import { useToolbarReveal } from './session/useToolbarReveal';
import { useWindowRecording } from './session/useWindowRecording';
import { useWindowSound } from './session/useWindowSound';
import { RecordingOutcomeNotice, RecordingWaitNotice } from './session/WindowRecordingNotices';

// Both canvases fill the picture's box, which the scaling mode places in the drawing area. Each
// decoded frame is drawn once at its own size and CSS does the scaling.
const canvasClass = 'absolute inset-0 h-full w-full';

/** One remote machine over the whole window: picture, sound, cursor, figures and controls. */
export function SessionView() {
  counted('render');
  const [searchParams] = useSearchParams();
  const machineId = useParams().machineId ?? '';
  const serverUrl = useAuthStore((state) => state.serverUrl);
  const token = useAuthStore((state) => state.token);
  const machineName = useSessionStore(
    (state) => state.machines.find((machine) => machine.id === machineId)?.machine_name ?? machineId,
  );
  const navigate = useNavigate();
  // Read once: a session keeps how it started; the settings screen is not reachable from here.
  const [settings] = useState(() => useUserSettingsStore.getState().settings);

  const screenRef = useRef<HTMLDivElement>(null);
  const areaRef = useRef<HTMLDivElement>(null);
  const toolbarRef = useRef<HTMLDivElement>(null);
  const videoCanvas = useRef<HTMLCanvasElement>(null);
  const cursorCanvas = useRef<HTMLCanvasElement>(null);

  const [prefs, setPrefs] = useState<MachineViewPrefs>(() => loadMachinePrefs(machineId, settings.defaultScaling));
  const changePrefs = useCallback(
    (change: Partial<MachineViewPrefs>) => {
      setPrefs((current) => {
        const next = { ...current, ...change };
        saveMachinePrefs(machineId, next);
        return next;
      });
    },
    [machineId],
  );

  // Set-up runs in this order: decoder, audio, stream; then the input capture is attached.
  const sessionId = searchParams.get('sessionId');
  const trust = useChannelTrust(sessionId !== null && sessionId !== '' && token !== null);
  const stream = useSessionStream(
    { sessionId, serverUrl, token },
    videoCanvas,
    cursorCanvas,
  );
  const guard = useDowngradeGuard(serverUrl, machineId, trust.version);
  const input = useInputCapture(videoCanvas, !prefs.viewOnly && !guard.holding);

  const [pinned, setPinned] = useState(loadToolbarPinned);
  const controls = useToolbarReveal(pinned);
  // When the window draws the picture it also plays the sound and records: the toolbar drives it.
  const nativePicture = stream.nativePicture;
  const hasPicture = useCallback(() => stream.controls.current.hasPicture(), [stream.controls]);
  const pageRecording = useRecording(videoCanvas, hasPicture);
  const windowRecording = useWindowRecording(nativePicture, settings.recordingsFolder);
  const isRecording = nativePicture ? windowRecording.phase !== 'idle' : pageRecording.isRecording;
  const recBadgeShown = nativePicture ? windowRecording.phase === 'recording' : pageRecording.isRecording;
  const duration = useSessionDuration(stream.connectedAt);
  const [isFullscreen, setIsFullscreen] = useState(false);
  const [muted, setMuted] = useState(!settings.startWithSound);
  const [volume, setVolume] = useState(loadVolume);
  const [videoMode, setVideoMode] = useState(false);

  const area = useElementSize(areaRef);
  const devicePixelRatio = useDevicePixelRatio();
  const layout = pictureLayout(prefs.scaling, area, stream.pictureSize ?? { width: 0, height: 0 }, devicePixelRatio);

  // When the window draws the picture, it paints over the page: the page says where, and which of
  // its own elements float over it. The window records the stream itself: the page needs no copy.
  usePictureArea({
    enabled: nativePicture,
    sessionView: screenRef,
    videoCanvas,
    drawingArea: areaRef,
    deviceScale: devicePixelRatio,
    held: guard.holding,
    dimmed: stream.connection.dimmed,
  });
  // The floating elements' opaque look hangs on it (globals.css).
  useEffect(() => {
    if (!nativePicture) return;
    const root = document.documentElement;
    root.dataset.picture = 'native';
    return () => {
      delete root.dataset.picture;
    };
  }, [nativePicture]);

  // The flag follows the document, so leaving fullscreen with Escape shows "Fullscreen" again.
  useEffect(() => {
    const follow = () => setIsFullscreen(document.fullscreenElement !== null);
    document.addEventListener('fullscreenchange', follow);
    return () => document.removeEventListener('fullscreenchange', follow);
  }, []);

  const toggleFullscreen = useCallback(() => {
    if (document.fullscreenElement) {
      document.exitFullscreen().catch((error) => console.error('Fullscreen error:', error));
      setIsFullscreen(false);
    } else {
      document.documentElement.requestFullscreen().catch((error) => {
        console.error('Fullscreen error:', error);
        setIsFullscreen(document.fullscreenElement !== null);
      });
      setIsFullscreen(true);
    }
  }, []);

  // Updaters stay free of side effects (they may run twice); the flags live in refs too.
  const mutedNow = useRef(!settings.startWithSound);
  const holdingNow = useRef(guard.holding);
  holdingNow.current = guard.holding;
  const toggleMute = useCallback(() => {
    mutedNow.current = !mutedNow.current;
    const audio = stream.controls.current.audio;
    if (audio) audio.muted = mutedNow.current || holdingNow.current;
    setMuted(mutedNow.current);
  }, [stream.controls]);
  // Sessions may start muted, and nothing is heard while the session is held back.
  useEffect(() => {
    const audio = stream.controls.current.audio;
    if (audio) audio.muted = mutedNow.current || guard.holding;
  }, [stream.controls, guard.holding]);

  useEffect(() => {
    const audio = stream.controls.current.audio;
    if (audio) audio.volume = volume;
  }, [stream.controls, volume]);
  const noSound = useWindowSound({ enabled: stream.windowMedia, muted: muted || guard.holding, volume });
  const changeVolume = useCallback((next: number) => {
    setVolume(next);
    saveVolume(next);
  }, []);

  const [clipboard] = useState(
    () =>
      new ClipboardSync({
        readLocal: () => navigator.clipboard.readText(),
        writeLocal: (text) => navigator.clipboard.writeText(text),
        push: apiSendClipboard,
        takeRemote: apiGetRemoteClipboard,
      }),
  );
  const onSyncClipboard = useCallback(async () => {
    try {
      await clipboard.press();
    } catch (error) {
      console.error('Clipboard sync error:', error);
    }
  }, [clipboard]);

  const videoModeNow = useRef(false);
  const toggleVideoMode = useCallback(() => {
    videoModeNow.current = !videoModeNow.current;
    setVideoMode(videoModeNow.current);
    apiSendInput(buildStreamMode(videoModeNow.current)).catch((error) => console.error('Stream mode error:', error));
  }, []);

  const togglePinned = useCallback(() => {
    setPinned((current) => {
      saveToolbarPinned(!current);
      return !current;
    });
  }, []);

  const disconnect = useCallback(() => {
    stream.controls.current.stopFetching();
    apiStopStream().catch((error) => console.error('Stop stream error:', error));
    // Replaces the session's entry, so Back does not open the used session again.
    navigate('/', { replace: true });
  }, [navigate, stream.controls]);

  const onPointerMove = useCallback(
    (event: React.MouseEvent) => {
      const top = screenRef.current?.getBoundingClientRect().top ?? 0;
      const overToolbar = toolbarRef.current?.contains(event.target as Node) ?? false;
      controls.onPointerMove(event.clientY, top, overToolbar);
    },
    [controls],
  );

  return (
    <div
      ref={screenRef}
      className="relative h-full w-full overflow-hidden bg-black"
      data-testid="session-view"
      data-picture={nativePicture ? 'native' : 'page'}
      // In English whatever the page speaks: tests and scripts watch the stream by it.
      data-status={writeSessionText(stream.status, 'en')}
      data-scaling={prefs.scaling}
      data-view-only={prefs.viewOnly}
      onMouseMove={onPointerMove}
    >
      <div
        ref={areaRef}
        data-testid="drawing-area"
        className={`absolute inset-0 ${prefs.scaling === 'actual' ? 'overflow-auto' : 'overflow-hidden'}`}
      >
        <div className="relative" style={{ width: layout.content.width, height: layout.content.height }}>
          <div
            className="absolute"
            style={{ left: layout.box.left, top: layout.box.top, width: layout.box.width, height: layout.box.height }}
          >
            {/* The last picture stays while the connection is lost, dimmed. When the window draws
                the picture, it paints over these, which keep the picture's size for the input. */}
            <canvas
              ref={videoCanvas}
              className={`${canvasClass} transition-opacity duration-300 ${stream.connection.dimmed ? 'opacity-40' : ''} ${
                guard.holding ? 'invisible' : ''
              } ${
                prefs.viewOnly ? 'cursor-not-allowed' : ''
              }`}
              data-testid="video-canvas"
              data-dimmed={stream.connection.dimmed}
              data-held={guard.holding}
            />
            <canvas
              ref={cursorCanvas}
              className={`${canvasClass} pointer-events-none ${guard.holding ? 'invisible' : ''}`}
              data-testid="cursor-canvas"
            />
          </div>
        </div>
      </div>
      <ConnectionOverlay connection={stream.connection} onReconnect={stream.reconnect} />
      {stream.waitingForPicture && !stream.connection.dimmed && <PictureWaitNotice />}
      {/* The floating elements sit in two bands, top and bottom, laid out so that none covers
          another. The bands let the pointer through to the picture; their elements catch it. */}
      <div
        className="pointer-events-none absolute inset-x-4 top-2 z-20 grid grid-cols-2 items-start gap-2 lg:grid-cols-[1fr_auto_1fr]"
      >
        {/* Beside the toolbar in a wide window, below it in a narrow one. */}
        <div className="col-start-1 row-start-2 flex justify-start lg:row-start-1 lg:pt-2">
          {prefs.viewOnly && <ViewOnlyBadge />}
        </div>
        <div ref={toolbarRef} className="col-span-2 row-start-1 justify-self-center lg:col-span-1 lg:col-start-2">
          <SessionToolbar
            visible={controls.visible}
            machineName={machineName}
            duration={duration}
            isFullscreen={isFullscreen}
            muted={muted}
            volume={volume}
            noSound={noSound}
            isRecording={isRecording}
            canRecord={stream.pictureSize !== null}
            videoMode={videoMode}
            scaling={prefs.scaling}
            viewOnly={prefs.viewOnly}
            pinned={pinned}
            onFullscreen={toggleFullscreen}
            onMute={toggleMute}
            onVolume={changeVolume}
            onClipboard={onSyncClipboard}
            onRecord={nativePicture ? windowRecording.toggle : pageRecording.toggle}
            onVideoMode={toggleVideoMode}
            onScaling={(mode: ScalingMode) => changePrefs({ scaling: mode })}
            onViewOnly={() => changePrefs({ viewOnly: !prefs.viewOnly })}
            onPin={togglePinned}
            onDisconnect={disconnect}
          />
        </div>
        <div className="col-start-2 row-start-2 flex flex-col items-end gap-2 lg:col-start-3 lg:row-start-1 lg:pt-2">
          {recBadgeShown && <RecBadge />}
          {pageRecording.stoppedAtLimit && <RecordingLimitNotice onDismiss={pageRecording.dismissNotice} />}
          {nativePicture && windowRecording.phase === 'waiting' && <RecordingWaitNotice />}
          {nativePicture && windowRecording.notice && (
            <RecordingOutcomeNotice notice={windowRecording.notice} onDismiss={windowRecording.dismissNotice} />
          )}
        </div>
      </div>
      <div
        className="pointer-events-none absolute inset-x-4 bottom-4 z-20 flex flex-col items-center gap-2"
      >
        {!prefs.viewOnly && <KeyboardCaptureHint captured={input.keyboardCaptured} />}
        {stream.audioSuspended && !muted && (
          <EnableSoundButton onClick={() => stream.controls.current.audio?.resume()} />
        )}
        {/* The figures bottom left, the verification code bottom right. */}
        <div className="flex w-full items-end gap-2">
          {settings.showFigures && (
            <FiguresPanel
              controlsVisible={controls.visible}
              figures={stream.figures}
              frameCount={stream.frameCount}
              status={stream.status}
              remoteStats={stream.remoteStats}
              connection={stream.connectionFigures}
              pictureSize={stream.pictureSize}
            />
          )}
          <ChannelTrustBadge controlsVisible={controls.visible} trust={trust} />
        </div>
      </div>
      {guard.warning && (
        <DowngradeWarning machineName={machineName} onConnectAnyway={guard.connectAnyway} onDisconnect={disconnect} />
      )}
    </div>
  );
}
