// Key combinations the local system keeps for itself, sent from the toolbar's menu instead.
import { strokeOfCode } from './keymap';
import { buildKeyEvent } from './messages';

export interface SpecialKey {
  label: string;
  /** Physical keys, pressed in this order and released in the reverse order. */
  codes: readonly string[];
}

export const SPECIAL_KEYS: readonly SpecialKey[] = [
  { label: 'Ctrl+Alt+Del', codes: ['ControlLeft', 'AltLeft', 'Delete'] },
  { label: 'Ctrl+Shift+Esc', codes: ['ControlLeft', 'ShiftLeft', 'Escape'] },
  { label: 'Windows key', codes: ['MetaLeft'] },
  { label: 'Alt+Tab', codes: ['AltLeft', 'Tab'] },
  { label: 'Print Screen', codes: ['PrintScreen'] },
];

/** The key messages of one combination: every press, then every release, innermost first. */
export function specialKeyMessages(special: SpecialKey): Uint8Array[] {
  const strokes = special.codes.map(strokeOfCode);
  return [
    ...strokes.map((s) => buildKeyEvent(s.virtualKey, false, s.extended)),
    ...strokes.reverse().map((s) => buildKeyEvent(s.virtualKey, true, s.extended)),
  ];
}
