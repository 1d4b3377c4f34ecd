// The modifier keys that, pressed together, hand the keyboard from the remote machine to the
// page and back.
import { keyLabel } from './keyNames';

export type ReleaseChord = 'ctrl+alt+shift' | 'ctrl+alt' | 'ctrl+shift' | 'alt+shift';
export const RELEASE_CHORDS: readonly ReleaseChord[] = ['ctrl+alt+shift', 'ctrl+alt', 'ctrl+shift', 'alt+shift'];

/** "Ctrl+Alt+Shift", with the key names the page's language puts on keyboards ("Strg+Alt+Umschalt"). */
export function releaseChordLabel(chord: ReleaseChord): string {
  return keyLabel(chord.split('+') as Array<'ctrl' | 'alt' | 'shift'>);
}

const MODIFIER_CODES: Record<string, 'ctrl' | 'alt' | 'shift'> = {
  ControlLeft: 'ctrl',
  ControlRight: 'ctrl',
  AltLeft: 'alt',
  AltRight: 'alt',
  ShiftLeft: 'shift',
  ShiftRight: 'shift',
};

/**
 * The press completes the chord: it is one of the chord's keys, every key of the chord is down and
 * no other modifier is (Ctrl+Alt+Shift does not count as Ctrl+Alt). Repeats never count.
 */
export function completesReleaseChord(event: Pick<KeyboardEvent, 'code' | 'repeat' | 'ctrlKey' | 'altKey' | 'shiftKey' | 'metaKey'>, chord: ReleaseChord): boolean {
  if (event.repeat || event.metaKey) return false;
  const wanted = new Set(chord.split('+'));
  const pressed = MODIFIER_CODES[event.code];
  if (pressed === undefined || !wanted.has(pressed)) return false;
  return event.ctrlKey === wanted.has('ctrl') && event.altKey === wanted.has('alt') && event.shiftKey === wanted.has('shift');
}
