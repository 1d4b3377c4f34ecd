import {
  Circle,
  ClipboardCopy,
  Eye,
  EyeOff,
  Film,
  Maximize2,
  Minimize2,
  Pin,
  PinOff,
  Square,
  Volume2,
  VolumeX,
} from 'lucide-react';
import type { ReactNode } from 'react';
import { useTranslation } from 'react-i18next';

import { formatPercent } from '../../i18n/numbers';
import type { ScalingMode } from '../../lib/session/viewport';
import { overPicture } from './overPicture';
import { SpecialKeysMenu } from './SpecialKeysMenu';
import type { NoSound } from './useWindowSound';

export interface SessionToolbarProps {
  visible: boolean;
  machineName: string;
  /** "m:ss" since the stream connected; null before. */
  duration: string | null;
  isFullscreen: boolean;
  muted: boolean;
  /** 0 to 1. */
  volume: number;
  /** The window plays no sound: the sound controls say why and look unavailable (they still work). */
  noSound?: NoSound | null;
  isRecording: boolean;
  /** Recording needs a picture. */
  canRecord: boolean;
  videoMode: boolean;
  scaling: ScalingMode;
  viewOnly: boolean;
  pinned: boolean;
  onFullscreen(): void;
  onMute(): void;
  onVolume(volume: number): void;
  onClipboard(): void;
  onRecord(): void;
  onVideoMode(): void;
  onScaling(mode: ScalingMode): void;
  onViewOnly(): void;
  onPin(): void;
  onDisconnect(): void;
}

const ICON = 16;
const idleLook = 'text-surface-400 hover:bg-surface-700 hover:text-white';

function IconButton(props: {
  title: string;
  /** The button's name when the tooltip says more than that. */
  label?: string;
  look?: string;
  pressed?: boolean;
  disabled?: boolean;
  onClick(): void;
  children: ReactNode;
}) {
  return (
    <button
      type="button"
      title={props.title}
      aria-label={props.label ?? props.title}
      aria-pressed={props.pressed}
      disabled={props.disabled}
      onClick={props.onClick}
      className={`rounded-lg p-1.5 transition-colors disabled:opacity-40 ${props.look ?? idleLook}`}
    >
      {props.children}
    </button>
  );
}

function Divider() {
  return <div className="mx-1 h-5 w-px bg-surface-700" />;
}

const SCALING_CHOICES = [
  { mode: 'fit', label: 'session.scaling.fit', title: 'session.scaling.fitTitle' },
  { mode: 'actual', label: 'session.scaling.actual', title: 'session.scaling.actualTitle' },
  { mode: 'fill', label: 'session.scaling.fill', title: 'session.scaling.fillTitle' },
] as const satisfies readonly { mode: ScalingMode; label: string; title: string }[];

/**
 * The controls floating at the top centre of the session screen (the screen places it). While
 * hidden it is moved up, transparent, and inert: it catches no clicks and takes no focus.
 */
export function SessionToolbar(props: SessionToolbarProps) {
  const { t } = useTranslation();
  const volume = Math.round(props.volume * 100);
  const muteText = props.muted ? t('session.toolbar.unmute') : t('session.toolbar.mute');
  const noSound = props.noSound ?? null;
  const noSoundText = noSound?.reason ? t('session.toolbar.noSound', { reason: noSound.reason }) : t('session.toolbar.noSoundUnknown');
  return (
    <div
      data-testid="session-toolbar"
      data-visible={props.visible}
      inert={!props.visible}
      {...overPicture}
      className={`flex items-center gap-2 rounded-xl border border-surface-700 bg-surface-900/90 px-4 py-2 shadow-2xl backdrop-blur-[4px] transition-[translate,opacity,visibility] duration-300 native:bg-surface-900 native:backdrop-blur-none ${
        // Only the slide and the fade move: the switch to the opaque look of the window's own
        // picture is immediate, so the page never shows a half-translucent toolbar over it.
        // Hidden once faded out, not only transparent: its clock then no longer repaints the page
        // every second, and the window no longer leaves its rectangle to the page.
        props.visible
          ? 'pointer-events-auto translate-y-0 opacity-100'
          : 'pointer-events-none invisible -translate-y-full opacity-0'
      }`}
    >
      <div className="flex max-w-48 flex-col leading-tight" data-testid="session-identity">
        <span className="truncate text-xs font-medium text-white">{props.machineName}</span>
        <span className="font-mono text-[11px] text-surface-400" data-testid="session-duration">
          {props.duration ?? '–'}
        </span>
      </div>
      <Divider />
      <IconButton
        title={props.isFullscreen ? t('session.toolbar.exitFullscreen') : t('session.toolbar.fullscreen')}
        onClick={props.onFullscreen}
      >
        {props.isFullscreen ? <Minimize2 size={ICON} /> : <Maximize2 size={ICON} />}
      </IconButton>
      <div
        className={`flex items-center gap-2 ${noSound ? 'opacity-40' : ''}`}
        data-testid="sound-controls"
        data-available={!noSound}
      >
        <IconButton title={noSound ? noSoundText : muteText} label={muteText} onClick={props.onMute}>
          {props.muted ? <VolumeX size={ICON} /> : <Volume2 size={ICON} />}
        </IconButton>
        <input
          type="range"
          min={0}
          max={100}
          step={1}
          value={volume}
          onChange={(event) => props.onVolume(Number(event.target.value) / 100)}
          aria-label={t('session.toolbar.volume')}
          title={t('session.toolbar.volumeLevel', { level: formatPercent(volume) })}
          className="h-1 w-20 cursor-pointer accent-accent"
        />
      </div>
      <IconButton title={t('session.toolbar.syncClipboard')} onClick={props.onClipboard}>
        <ClipboardCopy size={ICON} />
      </IconButton>
      <IconButton
        title={props.isRecording ? t('session.toolbar.stopRecording') : t('session.toolbar.record')}
        look={props.isRecording ? 'bg-danger/10 text-danger-text hover:bg-danger/20' : undefined}
        disabled={!props.isRecording && !props.canRecord}
        onClick={props.onRecord}
      >
        {props.isRecording ? <Square size={ICON} fill="currentColor" /> : <Circle size={ICON} />}
      </IconButton>
      <IconButton
        title={props.videoMode ? t('session.toolbar.videoModeOn') : t('session.toolbar.videoMode')}
        look={props.videoMode ? 'bg-online-strong/10 text-online hover:bg-online-strong/20' : undefined}
        onClick={props.onVideoMode}
      >
        <Film size={ICON} />
      </IconButton>
      <SpecialKeysMenu combinationsDisabled={props.viewOnly} />
      <Divider />
      <div role="group" aria-label={t('session.scaling.group')} className="flex items-center rounded-lg border border-surface-700 p-0.5">
        {SCALING_CHOICES.map((choice) => (
          <button
            key={choice.mode}
            type="button"
            title={t(choice.title)}
            aria-pressed={props.scaling === choice.mode}
            onClick={() => props.onScaling(choice.mode)}
            className={`rounded-md px-2 py-0.5 text-xs font-medium transition-colors ${
              props.scaling === choice.mode ? 'bg-surface-700 text-white' : 'text-surface-400 hover:text-white'
            }`}
          >
            {t(choice.label)}
          </button>
        ))}
      </div>
      <IconButton
        title={props.viewOnly ? t('session.toolbar.viewOnlyOn') : t('session.toolbar.viewOnly')}
        pressed={props.viewOnly}
        look={props.viewOnly ? 'bg-accent/10 text-accent hover:bg-accent/20' : undefined}
        onClick={props.onViewOnly}
      >
        {props.viewOnly ? <EyeOff size={ICON} /> : <Eye size={ICON} />}
      </IconButton>
      <IconButton
        title={props.pinned ? t('session.toolbar.unpin') : t('session.toolbar.pin')}
        pressed={props.pinned}
        onClick={props.onPin}
      >
        {props.pinned ? <PinOff size={ICON} /> : <Pin size={ICON} />}
      </IconButton>
      <Divider />
      <button
        type="button"
        onClick={props.onDisconnect}
        className="rounded-lg bg-danger/10 px-3 py-1 text-xs font-medium text-danger-text transition-colors hover:bg-danger hover:text-white"
      >
        {t('session.toolbar.disconnect')}
      </button>
    </div>
  );
}

/**
 * Shown while a recording runs or is being finished, whether or not the controls are visible
 * (the screen places it). "REC" is the label recorders carry in every language the page speaks.
 */
export function RecBadge() {
  return (
    <div
      data-testid="rec-badge"
      {...overPicture}
      className="pointer-events-auto flex items-center gap-2 rounded-lg border border-danger/40 bg-danger/20 px-3 py-1.5 backdrop-blur-[4px] native:bg-danger-shade native:backdrop-blur-none"
    >
      <span className="h-2 w-2 animate-pulse rounded-full bg-danger" />
      <span className="text-xs font-medium text-danger-text">REC</span>
    </div>
  );
}
