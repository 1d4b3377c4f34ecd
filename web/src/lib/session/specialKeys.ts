// Key combinations the local system keeps for itself, sent from the toolbar's menu instead.
import { keyLabel, type KeyName } from './keyNames';
import { strokeOfCode } from './keymap';
import { buildKeyEvent } from './messages';

export interface SpecialKey {
  /** The keys as the menu names them: "Ctrl+Alt+Del" in English. */
  names: readonly KeyName[];
  /** Physical keys, pressed in this order and released in the reverse order. */
  codes: readonly string[];
}

export const SPECIAL_KEYS: readonly SpecialKey[] = [
  { names: ['ctrl', 'alt', 'del'], codes: ['ControlLeft', 'AltLeft', 'Delete'] },
  { names: ['ctrl', 'shift', 'esc'], codes: ['ControlLeft', 'ShiftLeft', 'Escape'] },
  { names: ['windows'], codes: ['MetaLeft'] },
  { names: ['alt', 'tab'], codes: ['AltLeft', 'Tab'] },
  { names: ['printScreen'], codes: ['PrintScreen'] },
];

/** The combination's name in the page's language. */
export const specialKeyLabel = (special: SpecialKey): string => keyLabel(special.names);

/** The key messages of one combination: every press, then every release, innermost first. */
export function specialKeyMessages(special: SpecialKey): Uint8Array[] {
  const strokes = special.codes.map(strokeOfCode);
  return [
    ...strokes.map((s) => buildKeyEvent(s.virtualKey, false, s.extended)),
    ...strokes.reverse().map((s) => buildKeyEvent(s.virtualKey, true, s.extended)),
  ];
}
