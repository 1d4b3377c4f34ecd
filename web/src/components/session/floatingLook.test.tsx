import { fireEvent, render, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';

import { sessionText } from '../../lib/session/sessionText';
import { ChannelTrustBadge } from './ChannelTrustBadge';
import { ConnectionOverlay } from './ConnectionOverlay';
import { DowngradeWarning } from './DowngradeWarning';
import { FiguresPanel } from './FiguresPanel';
import { KeyboardCaptureHint } from './KeyboardCaptureHint';
import { PictureWaitNotice } from './PictureWaitNotice';
import { EnableSoundButton, RecordingLimitNotice, ViewOnlyBadge } from './ScreenNotices';
import { RecBadge, SessionToolbar, type SessionToolbarProps } from './SessionToolbar';
import { RecordingOutcomeNotice, RecordingWaitNotice } from './WindowRecordingNotices';

vi.mock('../../lib/api', async () => (await import('../../test/apiMock')).fakeApi());

// Every element that floats over the picture, each shown once.
function renderAllFloating() {
  const toolbar: SessionToolbarProps = {
    visible: true,
    machineName: 'Office',
    duration: '1:23',
    isFullscreen: false,
    muted: false,
    volume: 0.5,
    isRecording: true,
    canRecord: true,
    videoMode: false,
    scaling: 'fit',
    viewOnly: false,
    pinned: false,
    onFullscreen: () => {},
    onMute: () => {},
    onVolume: () => {},
    onClipboard: () => {},
    onRecord: () => {},
    onVideoMode: () => {},
    onScaling: () => {},
    onViewOnly: () => {},
    onPin: () => {},
    onDisconnect: () => {},
  };
  render(
    <>
      <SessionToolbar {...toolbar} />
      <RecBadge />
      <ViewOnlyBadge />
      <EnableSoundButton onClick={() => {}} />
      <RecordingLimitNotice onDismiss={() => {}} />
      <RecordingWaitNotice />
      <RecordingOutcomeNotice notice={{ kind: 'saved', path: '/home/alice/Videos/kelvane-1.mp4' }} onDismiss={() => {}} />
      <KeyboardCaptureHint captured={false} />
      <PictureWaitNotice />
      <ConnectionOverlay
        connection={{ status: sessionText('status.streamEnded'), notice: sessionText('connection.lost'), canReconnect: true }}
        onReconnect={() => {}}
      />
      <ChannelTrustBadge controlsVisible trust={{ code: '4711 0815', version: 2 }} />
      <FiguresPanel
        controlsVisible
        figures={{ fps: 30, bitrate: 4321 }}
        frameCount={120}
        status={sessionText('status.streamConnected')}
        remoteStats={{ cpu_percent: 12, mem_used_mb: 3500, mem_total_mb: 16000, process_count: 99 }}
        connection={{ rttMs: 12, decodeMs: 3.3, decoder: 'window', dropped: 0, waits: 0, quality: 'good' }}
        pictureSize={{ width: 1280, height: 720 }}
      />
      <DowngradeWarning machineName="Office" onConnectAnyway={() => {}} onDisconnect={() => {}} />
    </>,
  );
  fireEvent.click(screen.getByRole('button', { name: 'Special keys' }));
  return [...document.querySelectorAll('[data-over-picture]')];
}

const nameOf = (element: Element) => element.getAttribute('data-testid') ?? element.getAttribute('role') ?? '';

/** The classes that apply everywhere, and those that apply only where the window draws the picture. */
function looks(element: Element) {
  const classes = [...element.classList];
  return {
    page: classes.filter((name) => !name.includes(':')),
    native: classes.filter((name) => name.startsWith('native:')).map((name) => name.slice('native:'.length)),
  };
}

const seeThrough = (name: string) => /^bg-.+\/\d+$/.test(name);
const blur = (name: string) => name.startsWith('backdrop-blur');

describe('the look of what floats over the picture', () => {
  let shown: Element[] = [];
  const elements = () => shown;
  beforeEach(() => {
    shown = renderAllFloating();
  });

  it('marks every floating element', () => {
    expect(elements().map(nameOf)).toEqual([
      'session-toolbar',
      'menu',
      'rec-badge',
      'view-only-badge',
      'enable-sound',
      'recording-notice',
      'recording-wait',
      'recording-outcome',
      'keyboard-hint',
      'picture-wait',
      'connection-overlay',
      'channel-trust-box',
      'tooltip',
      'stream-figures',
      'connection-figures',
      'remote-stats',
      'downgrade-warning',
    ]);
  });

  it('gives each an opaque background of its own and no blur where the window draws the picture', () => {
    expect(elements().length).toBeGreaterThan(10);
    for (const element of elements()) {
      const { page, native } = looks(element);
      const background = [...native, ...page].find((name) => name.startsWith('bg-'));
      expect({ element: nameOf(element), background: background && !seeThrough(background) }).toEqual({
        element: nameOf(element),
        background: true,
      });
      if (page.some(blur)) expect(native, nameOf(element)).toContain('backdrop-blur-none');
    }
  });

  // The page path's see-through background and blur, and the same colour made opaque, unblurred.
  const blurred = 'backdrop-blur-[4px]';
  const sharp = 'backdrop-blur-none';
  it.each([
    { name: 'session-toolbar', see: ['bg-surface-900/90', blurred], opaque: ['bg-surface-900', sharp] },
    { name: 'menu', see: ['bg-surface-900/95', blurred], opaque: ['bg-surface-900', sharp] },
    { name: 'rec-badge', see: ['bg-danger/20', blurred], opaque: ['bg-danger-shade', sharp] },
    { name: 'view-only-badge', see: ['bg-accent/20', blurred], opaque: ['bg-accent-shade', sharp] },
    { name: 'enable-sound', see: ['bg-surface-900/90', blurred], opaque: ['bg-surface-900', sharp] },
    { name: 'recording-notice', see: ['bg-surface-900/90'], opaque: ['bg-surface-900'] },
    { name: 'recording-wait', see: ['bg-surface-900/90', blurred], opaque: ['bg-surface-900', sharp] },
    { name: 'recording-outcome', see: ['bg-surface-900/90'], opaque: ['bg-surface-900'] },
    { name: 'keyboard-hint', see: ['bg-black/80', blurred], opaque: ['bg-black', sharp] },
    { name: 'picture-wait', see: ['bg-surface-900/80', blurred], opaque: ['bg-surface-900', sharp] },
    { name: 'connection-overlay', see: ['bg-surface-900/90', blurred], opaque: ['bg-surface-900', sharp] },
    { name: 'channel-trust-box', see: ['bg-black/80', blurred], opaque: ['bg-black', sharp] },
    { name: 'stream-figures', see: ['bg-black/80', blurred], opaque: ['bg-black', sharp] },
  ])('keeps the see-through look of $name on the page path, the same colour opaque on the other', ({ name, see, opaque }) => {
    const element = elements().find((candidate) => nameOf(candidate) === name)!;
    expect(looks(element).page).toEqual(expect.arrayContaining(see));
    expect(looks(element).native).toEqual(opaque);
  });
});
