import { fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { applyLanguage, type Language } from '../../i18n';
import type { ConnectionDescription } from '../../lib/session/connectionState';
import { sessionText } from '../../lib/session/sessionText';
import { useInputSettingsStore } from '../../stores/inputSettingsStore';
import { renderPage, resetStores, signIn } from '../../test/renderPage';
import { ChannelTrustBadge } from './ChannelTrustBadge';
import { ConnectionOverlay } from './ConnectionOverlay';
import { FiguresPanel } from './FiguresPanel';
import { KeyboardCaptureHint } from './KeyboardCaptureHint';
import { PictureWaitNotice } from './PictureWaitNotice';
import { SessionToolbar, type SessionToolbarProps } from './SessionToolbar';
import { SpecialKeysMenu } from './SpecialKeysMenu';

vi.mock('../../lib/api', async () => (await import('../../test/apiMock')).fakeApi());

afterEach(() => applyLanguage('en'));

// The session screen's parts in each language the page speaks. English must read exactly as it
// always has: other programs and the tests read those texts.

// Intl writes a no-break space between a number and its % sign in German and French.
const NBSP = '\u00a0';

function renderIn<T>(language: Language, draw: () => T): T {
  applyLanguage(language);
  return draw();
}

// What a box of the figures panel shows, separators left out.
const shown = (box: HTMLElement) =>
  Array.from(box.children, (child) => child.textContent ?? '').filter((text) => text !== '' && text !== '|');

describe('figures panel', () => {
  it.each<{ language: Language; stream: string[]; connection: string[]; remote: string[]; qualityTitle: string }>([
    {
      language: 'en',
      stream: ['30 fps', '4.3 Mbps', '12345 frames', 'No picture for 4 s', 'No picture for 4 s'],
      connection: ['RTT 12 ms', 'decode 3.3 ms', '1 dropped', '2 waits', '1920×1080'],
      remote: ['CPU: 42%', 'RAM: 3.4/15.6 GB', '1 procs'],
      qualityTitle: 'Connection fair: round trip under 250 ms, at most 5 % of frames dropped, decoding under 40 ms',
    },
    {
      language: 'de',
      stream: ['30 fps', '4,3 Mbit/s', '12345 Bilder', 'Seit 4 s kein Bild', 'Seit 4 s kein Bild'],
      connection: ['RTT 12 ms', 'Dekodierung 3,3 ms', '1 verworfen', '2× gewartet', '1920×1080'],
      remote: [`CPU: 42${NBSP}%`, 'RAM: 3,4/15,6 GB', '1 Prozess'],
      qualityTitle: 'Verbindung mäßig: Umlaufzeit unter 250 ms, höchstens 5 % der Bilder verworfen, Dekodierung unter 40 ms',
    },
    {
      language: 'fr',
      stream: ['30 i/s', '4,3 Mbit/s', '12345 images', 'Aucune image depuis 4 s', 'Aucune image depuis 4 s'],
      connection: ['RTT 12 ms', 'décodage 3,3 ms', '1 perdue', '2 attentes', '1920×1080'],
      remote: [`CPU : 42${NBSP}%`, 'RAM : 3,4/15,6 Go', '1 processus'],
      qualityTitle: "Connexion moyenne : aller-retour sous 250 ms, au plus 5 % d'images perdues, décodage sous 40 ms",
    },
  ])('in $language', ({ language, stream, connection, remote, qualityTitle }) => {
    renderIn(language, () =>
      render(
        <FiguresPanel
          controlsVisible
          figures={{ fps: 30, bitrate: 4321 }}
          frameCount={12345}
          status={sessionText('status.noPicture', { seconds: 4 })}
          remoteStats={{ cpu_percent: 42.4, mem_used_mb: 3500, mem_total_mb: 16000, process_count: 1 }}
          connection={{ rttMs: 12.46, decodeMs: 3.26, decoder: 'page', dropped: 1, waits: 2, quality: 'fair' }}
          pictureSize={{ width: 1920, height: 1080 }}
        />,
      ),
    );
    expect(shown(screen.getByTestId('stream-figures'))).toEqual(stream);
    expect(shown(screen.getByTestId('connection-figures'))).toEqual(connection);
    expect(shown(screen.getByTestId('remote-stats'))).toEqual(remote);
    expect(screen.getByTestId('connection-figures').querySelector('[data-quality]')).toHaveAttribute('title', qualityTitle);
  });

  it.each<[Language, string]>([
    ['en', 'Receiving frames'],
    ['de', 'Bilder werden empfangen'],
  ])('in %s leaves "Receiving frames" to the live region', (language, said) => {
    renderIn(language, () =>
      render(
        <FiguresPanel
          controlsVisible
          figures={{ fps: 0, bitrate: 0 }}
          frameCount={0}
          status={sessionText('status.receivingFrames')}
          remoteStats={null}
          connection={null}
          pictureSize={null}
        />,
      ),
    );
    expect(screen.queryByTestId('session-status')).toBeNull();
    expect(screen.getByTestId('session-status-live')).toHaveTextContent(said);
  });
});

describe('toolbar', () => {
  const props: SessionToolbarProps = {
    visible: true,
    machineName: 'Attic',
    duration: '1:05',
    isFullscreen: false,
    muted: false,
    volume: 0.42,
    isRecording: false,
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
  const switchedOn = { isFullscreen: true, muted: true, isRecording: true, videoMode: true, viewOnly: true, pinned: true };
  const buttonNames = () =>
    screen.getAllByRole('button').map((button) => button.getAttribute('aria-label') ?? button.textContent);

  it.each<{ language: Language; off: string[]; on: string[]; volume: string; scaling: string }>([
    {
      language: 'en',
      off: ['Fullscreen', 'Mute', 'Sync clipboard', 'Record session', 'Video mode (better for watching video)', 'Special keys', 'Fit', '1:1', 'Fill', 'View only', 'Pin toolbar', 'Disconnect'],
      on: ['Exit fullscreen', 'Unmute', 'Sync clipboard', 'Stop recording', 'Video mode on (higher quality)', 'Special keys', 'Fit', '1:1', 'Fill', 'View only on (no input is sent)', 'Unpin toolbar', 'Disconnect'],
      volume: 'Volume 42%',
      scaling: 'Scaling',
    },
    {
      language: 'de',
      off: ['Vollbild', 'Ton aus', 'Zwischenablage abgleichen', 'Sitzung aufnehmen', 'Videomodus (besser für Videos)', 'Sondertasten', 'Einpassen', '1:1', 'Füllen', 'Nur ansehen', 'Werkzeugleiste anheften', 'Trennen'],
      on: ['Vollbild beenden', 'Ton an', 'Zwischenablage abgleichen', 'Aufnahme beenden', 'Videomodus an (höhere Qualität)', 'Sondertasten', 'Einpassen', '1:1', 'Füllen', 'Nur ansehen an (keine Eingaben werden gesendet)', 'Werkzeugleiste lösen', 'Trennen'],
      volume: `Lautstärke 42${NBSP}%`,
      scaling: 'Skalierung',
    },
  ])('in $language', ({ language, off, on, volume, scaling }) => {
    const view = renderIn(language, () => render(<SessionToolbar {...props} />));
    expect(buttonNames()).toEqual(off);
    expect(screen.getByRole('slider')).toHaveAttribute('title', volume);
    expect(screen.getByRole('group', { name: scaling })).toBeInTheDocument();
    view.rerender(<SessionToolbar {...props} {...switchedOn} />);
    expect(buttonNames()).toEqual(on);
  });
});

describe('connection overlay, wait notice and trust badge', () => {
  const reconnecting: ConnectionDescription = {
    status: sessionText('status.reconnectingNext', { attempt: 3, seconds: 12 }),
    notice: sessionText('connection.lostBecause', { error: 'WebSocket connection failed: refused' }),
    canReconnect: true,
  };

  it.each<{ language: Language; overlay: string[]; reconnect: string; wait: string; code: string; legacy: string }>([
    {
      language: 'en',
      overlay: ['Reconnecting (attempt 3, next try in 12 s)', 'Connection lost: WebSocket connection failed: refused'],
      reconnect: 'Reconnect',
      wait: 'Waiting for the next picture…',
      code: 'Verify: 0891 4736',
      legacy: 'legacy encryption: directions share a key',
    },
    {
      language: 'de',
      overlay: ['Verbinde erneut (Versuch 3, nächster in 12 s)', 'Verbindung verloren: WebSocket connection failed: refused'],
      reconnect: 'Erneut verbinden',
      wait: 'Warte auf das nächste Bild…',
      code: 'Prüfen: 0891 4736',
      legacy: 'ältere Verschlüsselung: beide Richtungen teilen einen Schlüssel',
    },
  ])('in $language', ({ language, overlay, reconnect, wait, code, legacy }) => {
    renderIn(language, () =>
      render(
        <>
          <ConnectionOverlay connection={reconnecting} onReconnect={() => {}} />
          <PictureWaitNotice />
          <ChannelTrustBadge controlsVisible trust={{ code: '0891 4736', version: 1 }} />
        </>,
      ),
    );
    const panel = screen.getByTestId('connection-overlay');
    expect(Array.from(panel.querySelectorAll('p'), (line) => line.textContent)).toEqual(overlay);
    expect(within(panel).getByRole('button')).toHaveTextContent(reconnect);
    expect(screen.getByTestId('picture-wait')).toHaveTextContent(wait);
    expect(screen.getByTestId('verification-code')).toHaveTextContent(code);
    expect(screen.getByTestId('legacy-note')).toHaveTextContent(legacy);
  });
});

describe('keys as the keyboards of each language name them', () => {
  it.each<{ language: Language; combinations: string[]; commandAsControl: string; hint: string }>([
    {
      language: 'en',
      combinations: ['Ctrl+Alt+Del', 'Ctrl+Shift+Esc', 'Windows key', 'Alt+Tab', 'Print Screen'],
      commandAsControl: 'Cmd as Ctrl',
      hint: 'Press Ctrl+Alt+Shift to release the keyboard to the viewer',
    },
    {
      language: 'de',
      combinations: ['Strg+Alt+Entf', 'Strg+Umschalt+Esc', 'Windows-Taste', 'Alt+Tab', 'Druck'],
      commandAsControl: 'Cmd als Strg',
      hint: 'Drücken Sie Strg+Alt+Umschalt, um die Tastatur freizugeben',
    },
    {
      language: 'fr',
      combinations: ['Ctrl+Alt+Suppr', 'Ctrl+Maj+Échap', 'Touche Windows', 'Alt+Tab', 'Impr. écran'],
      commandAsControl: 'Cmd comme Ctrl',
      hint: 'Appuyez sur Ctrl+Alt+Maj pour libérer le clavier',
    },
  ])('in $language', ({ language, combinations, commandAsControl, hint }) => {
    localStorage.clear();
    useInputSettingsStore.setState({ captureHintSeen: false });
    renderIn(language, () =>
      render(
        <>
          <SpecialKeysMenu />
          <KeyboardCaptureHint captured />
        </>,
      ),
    );
    fireEvent.click(screen.getByRole('button'));
    expect(screen.getAllByRole('menuitem').map((item) => item.textContent)).toEqual(combinations);
    expect(screen.getByRole('menuitemcheckbox')).toHaveTextContent(commandAsControl);
    expect(screen.getByTestId('keyboard-hint').textContent).toBe(hint);
  });
});

describe('the whole session screen in German', () => {
  it('shows its status in German and keeps data-status in English', async () => {
    resetStores();
    signIn();
    applyLanguage('de');
    renderPage('/session/m2?sessionId=s-1');
    const live = screen.getByTestId('session-status-live');
    await waitFor(() => expect(live).toHaveTextContent('Übertragung wird gestartet...'));
    expect(screen.getByTestId('session-view')).toHaveAttribute('data-status', 'Starting stream...');
    expect(screen.getByRole('button', { name: 'Trennen' })).toBeInTheDocument();
    expect(screen.getByTestId('stream-figures')).toHaveTextContent('0 fps|0,0 Mbit/s|0 Bilder');
  });
});
