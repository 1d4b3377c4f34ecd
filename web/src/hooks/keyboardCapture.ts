// Keys from the whole page window, turned into key messages for the remote machine.
import { keyStrokeFor, type KeyStroke } from '../lib/session/keymap';
import { buildKeyEvent } from '../lib/session/messages';
import { completesReleaseChord, type ReleaseChord } from '../lib/session/releaseChord';

export type SendInput = (message: Uint8Array) => void;

export interface KeyboardCaptureOptions {
  /** macOS: a key released while Command is down sends no keyup there. */
  isMac: boolean;
  /** Read at each press: the Command keys are sent as Control. */
  commandAsControl: () => boolean;
  /** Told when the release chord hands the keyboard to the page or takes it back. */
  onCapturedChange?: (captured: boolean) => void;
  /** Read at each press: the chord that releases the keyboard (Ctrl+Alt+Shift unless told). */
  releaseChord?: () => ReleaseChord;
}

export interface KeyboardCapture {
  /** Releases on the remote every key whose press it was sent. */
  releaseAll(): void;
  detach(): void;
}

interface HeldKey {
  stroke: KeyStroke;
  pressedWithCommand: boolean;
}

const COMMAND_CODES = new Set(['MetaLeft', 'MetaRight']);

/**
 * While captured, every key press and release on the page is cancelled (Tab never moves the
 * focus, Space never presses a button) and sent. The release chord (Ctrl+Alt+Shift unless chosen
 * otherwise), pressed together, releases the keyboard so keys act on the page again, and takes it
 * back the same way.
 */
export function attachKeyboardCapture(view: Window, send: SendInput, options: KeyboardCaptureOptions): KeyboardCapture {
  const held = new Map<string, HeldKey>();
  let captured = true;

  const sendStroke = (stroke: KeyStroke, release: boolean) => send(buildKeyEvent(stroke.virtualKey, release, stroke.extended));
  const releaseAll = () => {
    const keys = [...held.values()];
    held.clear();
    for (const key of keys.reverse()) sendStroke(key.stroke, true);
  };

  // Keys without a code (some virtual keyboards) are told apart by what they type.
  const holdId = (event: KeyboardEvent) => (event.code !== '' ? event.code : `key:${event.key ?? ''}`);

  const isReleaseCombination = (event: KeyboardEvent) =>
    completesReleaseChord(event, options.releaseChord?.() ?? 'ctrl+alt+shift');

  const onKeyDown = (event: KeyboardEvent) => {
    if (isReleaseCombination(event)) {
      event.preventDefault();
      captured = !captured;
      // The first two keys of the combination went to the remote: let them go there.
      if (!captured) releaseAll();
      options.onCapturedChange?.(captured);
      return;
    }
    if (!captured) return;
    event.preventDefault();
    // A key held down keeps what its first press sent, so its repeats and its release match it
    // even when the layout's answer changes meanwhile (Shift pressed, Num Lock toggled).
    const id = holdId(event);
    const stroke =
      held.get(id)?.stroke ??
      keyStrokeFor(event.code, event.key ?? '', { commandAsControl: options.commandAsControl() });
    if (!stroke) return;
    if (!held.has(id)) {
      held.set(id, { stroke, pressedWithCommand: event.metaKey && !COMMAND_CODES.has(event.code) });
    }
    sendStroke(stroke, false);
  };

  const onKeyUp = (event: KeyboardEvent) => {
    if (!captured) return;
    event.preventDefault();
    const id = holdId(event);
    const key = held.get(id);
    // Only what was pressed here is released: a key held when the screen opened, or pressed
    // while the keyboard was released, never reached the remote.
    if (!key) return;
    if (options.isMac && COMMAND_CODES.has(event.code)) {
      // macOS delivers no keyup for a key let go while Command is down (Cmd+C would leave C
      // held on the remote), so Command's release releases them first.
      for (const [code, other] of [...held]) {
        if (other.pressedWithCommand) {
          held.delete(code);
          sendStroke(other.stroke, true);
        }
      }
    }
    held.delete(id);
    sendStroke(key.stroke, true);
  };

  const onVisibilityChange = () => {
    if (view.document.visibilityState === 'hidden') releaseAll();
  };

  view.addEventListener('keydown', onKeyDown);
  view.addEventListener('keyup', onKeyUp);
  // Releases while the window has no focus go elsewhere: without these, an Alt+Tab away from the
  // viewer would leave Alt held on the remote.
  view.addEventListener('blur', releaseAll);
  view.document.addEventListener('visibilitychange', onVisibilityChange);

  return {
    releaseAll,
    detach() {
      view.removeEventListener('keydown', onKeyDown);
      view.removeEventListener('keyup', onKeyUp);
      view.removeEventListener('blur', releaseAll);
      view.document.removeEventListener('visibilitychange', onVisibilityChange);
      releaseAll();
    },
  };
}
