import { Circle, ClipboardCopy, Film, Maximize2, Minimize2, Square, Volume2, VolumeX } from 'lucide-react';
import type { ReactNode } from 'react';

import { SpecialKeysMenu } from './SpecialKeysMenu';

export interface SessionToolbarProps {
  visible: boolean;
  isFullscreen: boolean;
  muted: boolean;
  isRecording: boolean;
  videoMode: boolean;
  onFullscreen(): void;
  onMute(): void;
  onClipboard(): void;
  onRecord(): void;
  onVideoMode(): void;
  onDisconnect(): void;
}

const ICON = 16;
const idleLook = 'text-surface-400 hover:bg-surface-700 hover:text-white';

function IconButton(props: { title: string; look?: string; onClick(): void; children: ReactNode }) {
  return (
    <button
      type="button"
      title={props.title}
      aria-label={props.title}
      onClick={props.onClick}
      className={`rounded-lg p-1.5 transition-colors ${props.look ?? idleLook}`}
    >
      {props.children}
    </button>
  );
}

/** The controls floating at the top centre of the session screen. */
export function SessionToolbar(props: SessionToolbarProps) {
  return (
    <div
      data-testid="session-toolbar"
      className={`absolute top-2 left-1/2 z-20 flex -translate-x-1/2 items-center gap-2 rounded-xl border border-surface-700 bg-surface-900/90 px-4 py-2 shadow-2xl backdrop-blur-[4px] transition-all duration-300 ${
        props.visible ? 'translate-y-0 opacity-100' : '-translate-y-full opacity-0'
      }`}
    >
      <IconButton title={props.isFullscreen ? 'Exit fullscreen' : 'Fullscreen'} onClick={props.onFullscreen}>
        {props.isFullscreen ? <Minimize2 size={ICON} /> : <Maximize2 size={ICON} />}
      </IconButton>
      <IconButton title={props.muted ? 'Unmute' : 'Mute'} onClick={props.onMute}>
        {props.muted ? <VolumeX size={ICON} /> : <Volume2 size={ICON} />}
      </IconButton>
      <IconButton title="Sync clipboard" onClick={props.onClipboard}>
        <ClipboardCopy size={ICON} />
      </IconButton>
      <IconButton
        title={props.isRecording ? 'Stop recording' : 'Record session'}
        look={props.isRecording ? 'bg-danger/10 text-danger-text hover:bg-danger/20' : undefined}
        onClick={props.onRecord}
      >
        {props.isRecording ? <Square size={ICON} fill="currentColor" /> : <Circle size={ICON} />}
      </IconButton>
      <IconButton
        title={props.videoMode ? 'Video mode on (higher quality)' : 'Video mode (better for watching video)'}
        look={props.videoMode ? 'bg-online-strong/10 text-online hover:bg-online-strong/20' : undefined}
        onClick={props.onVideoMode}
      >
        <Film size={ICON} />
      </IconButton>
      <SpecialKeysMenu />
      <div className="mx-1 h-5 w-px bg-surface-700" />
      <button
        type="button"
        onClick={props.onDisconnect}
        className="rounded-lg bg-danger/10 px-3 py-1 text-xs font-medium text-danger-text transition-colors hover:bg-danger hover:text-white"
      >
        Disconnect
      </button>
    </div>
  );
}

/** Shown while a recording runs or is being finished, whether or not the controls are visible. */
export function RecBadge() {
  return (
    <div
      data-testid="rec-badge"
      className="absolute top-4 right-4 z-20 flex items-center gap-2 rounded-lg border border-danger/40 bg-danger/20 px-3 py-1.5 backdrop-blur-[4px]"
    >
      <span className="h-2 w-2 animate-pulse rounded-full bg-danger" />
      <span className="text-xs font-medium text-danger-text">REC</span>
    </div>
  );
}
