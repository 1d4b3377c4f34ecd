// Which Windows virtual-key code (and extended flag) the remote machine gets for a key event.
//
// This table is the one place that decides it. Each entry is the physical key (`code`, as the
// W3C UI Events name it) with its Windows virtual-key code, and at most one rule that lets the
// event's `key` change what is sent:
//
// - position: the key's own code, whatever the layout (function keys, modifiers, editing and
//   navigation keys, digits, punctuation).
// - letters: the character keys. A letter A–Z in `key` is sent as that letter's code, whatever
//   the position, so AZERTY, QWERTZ and Dvorak keyboards type the letters printed on them on a
//   remote that uses the same layout. Anything else in `key` (digits, punctuation, "ü", "@" with
//   AltGr, Cyrillic letters, dead keys) is sent by position, which a remote of the same layout
//   turns back into the same character.
// - keypad: with Num Lock on the keypad sends its own codes (VK_NUMPAD0–9, VK_DECIMAL); with Num
//   Lock off (its `key` names a navigation key) it sends that navigation key without the
//   extended flag, as a PC keyboard does.
//
// The extended flag marks the navigation block (arrows, Insert, Delete, Home, End, Page Up,
// Page Down) and Num Lock, Print Screen and Pause, plus the two keys that share their code with
// another key and only this flag tells apart: NumpadEnter (Enter) and AltRight (Alt; a Windows
// remote makes the right Alt AltGr). Left and right Shift, Control and Meta keep one code each
// and no flag.
//
// A code that is not in the table sends a letter or digit in `key` by the letters rule and
// otherwise nothing: a named `key` ("Unidentified", "Process", "Fn") never becomes its first
// letter.

export interface KeyStroke {
  virtualKey: number;
  extended: boolean;
}

interface KeyEntry {
  vk: number;
  extended?: boolean;
  letters?: boolean;
  /** Keypad keys: the `key` they report with Num Lock off, and the navigation code it means. */
  numLockOff?: { key: string; vk: number };
}

const VK = {
  BACK: 0x08, TAB: 0x09, CLEAR: 0x0c, RETURN: 0x0d, SHIFT: 0x10, CONTROL: 0x11, MENU: 0x12,
  PAUSE: 0x13, CAPITAL: 0x14, ESCAPE: 0x1b, SPACE: 0x20, PRIOR: 0x21, NEXT: 0x22, END: 0x23,
  HOME: 0x24, LEFT: 0x25, UP: 0x26, RIGHT: 0x27, DOWN: 0x28, SNAPSHOT: 0x2c, INSERT: 0x2d,
  DELETE: 0x2e, LWIN: 0x5b, RWIN: 0x5c, APPS: 0x5d, SLEEP: 0x5f, NUMPAD0: 0x60, MULTIPLY: 0x6a,
  ADD: 0x6b, SEPARATOR: 0x6c, SUBTRACT: 0x6d, DECIMAL: 0x6e, DIVIDE: 0x6f, F1: 0x70, NUMLOCK: 0x90,
  SCROLL: 0x91,
} as const;

const table: Record<string, KeyEntry> = {
  // Position.
  Backspace: { vk: VK.BACK },
  Tab: { vk: VK.TAB },
  Enter: { vk: VK.RETURN },
  ShiftLeft: { vk: VK.SHIFT },
  ShiftRight: { vk: VK.SHIFT },
  ControlLeft: { vk: VK.CONTROL },
  ControlRight: { vk: VK.CONTROL },
  AltLeft: { vk: VK.MENU },
  AltRight: { vk: VK.MENU, extended: true },
  MetaLeft: { vk: VK.LWIN },
  MetaRight: { vk: VK.RWIN },
  ContextMenu: { vk: VK.APPS },
  Pause: { vk: VK.PAUSE, extended: true },
  CapsLock: { vk: VK.CAPITAL },
  Escape: { vk: VK.ESCAPE },
  Space: { vk: VK.SPACE },
  PageUp: { vk: VK.PRIOR, extended: true },
  PageDown: { vk: VK.NEXT, extended: true },
  End: { vk: VK.END, extended: true },
  Home: { vk: VK.HOME, extended: true },
  ArrowLeft: { vk: VK.LEFT, extended: true },
  ArrowUp: { vk: VK.UP, extended: true },
  ArrowRight: { vk: VK.RIGHT, extended: true },
  ArrowDown: { vk: VK.DOWN, extended: true },
  PrintScreen: { vk: VK.SNAPSHOT, extended: true },
  Insert: { vk: VK.INSERT, extended: true },
  Delete: { vk: VK.DELETE, extended: true },
  NumLock: { vk: VK.NUMLOCK, extended: true },
  ScrollLock: { vk: VK.SCROLL },
  Sleep: { vk: VK.SLEEP },
  // Media and browser keys.
  BrowserBack: { vk: 0xa6 },
  BrowserForward: { vk: 0xa7 },
  BrowserRefresh: { vk: 0xa8 },
  BrowserStop: { vk: 0xa9 },
  BrowserSearch: { vk: 0xaa },
  BrowserFavorites: { vk: 0xab },
  BrowserHome: { vk: 0xac },
  AudioVolumeMute: { vk: 0xad },
  AudioVolumeDown: { vk: 0xae },
  AudioVolumeUp: { vk: 0xaf },
  MediaTrackNext: { vk: 0xb0 },
  MediaTrackPrevious: { vk: 0xb1 },
  MediaStop: { vk: 0xb2 },
  MediaPlayPause: { vk: 0xb3 },
  LaunchMail: { vk: 0xb4 },
  MediaSelect: { vk: 0xb5 },
  LaunchApp1: { vk: 0xb6 },
  LaunchApp2: { vk: 0xb7 },
  // Letters rule: the US OEM codes by position, a letter in `key` wherever it lies.
  Semicolon: { vk: 0xba, letters: true },
  Equal: { vk: 0xbb, letters: true },
  Comma: { vk: 0xbc, letters: true },
  Minus: { vk: 0xbd, letters: true },
  Period: { vk: 0xbe, letters: true },
  Slash: { vk: 0xbf, letters: true },
  Backquote: { vk: 0xc0, letters: true },
  BracketLeft: { vk: 0xdb, letters: true },
  Backslash: { vk: 0xdc, letters: true },
  BracketRight: { vk: 0xdd, letters: true },
  Quote: { vk: 0xde, letters: true },
  IntlBackslash: { vk: 0xe2, letters: true }, // VK_OEM_102, the "<" key of ISO keyboards
  // Keypad rule.
  NumpadDecimal: { vk: VK.DECIMAL, numLockOff: { key: 'Delete', vk: VK.DELETE } },
  NumpadMultiply: { vk: VK.MULTIPLY },
  NumpadAdd: { vk: VK.ADD },
  NumpadSubtract: { vk: VK.SUBTRACT },
  NumpadDivide: { vk: VK.DIVIDE },
  NumpadComma: { vk: VK.SEPARATOR },
  // Windows has no keypad "=" (Mac keypads do): the main "=" key types the same.
  NumpadEqual: { vk: 0xbb },
  NumpadEnter: { vk: VK.RETURN, extended: true },
};
for (let i = 0; i < 26; i++) table[`Key${String.fromCharCode(0x41 + i)}`] = { vk: 0x41 + i, letters: true };
for (let i = 0; i <= 9; i++) table[`Digit${i}`] = { vk: 0x30 + i };
for (let i = 1; i <= 24; i++) table[`F${i}`] = { vk: VK.F1 + i - 1 };
const keypadNavigation = ['Insert', 'End', 'ArrowDown', 'PageDown', 'ArrowLeft', 'Clear', 'ArrowRight', 'Home', 'ArrowUp', 'PageUp'];
const keypadNavigationVK = [VK.INSERT, VK.END, VK.DOWN, VK.NEXT, VK.LEFT, VK.CLEAR, VK.RIGHT, VK.HOME, VK.UP, VK.PRIOR];
for (let i = 0; i <= 9; i++) {
  table[`Numpad${i}`] = { vk: VK.NUMPAD0 + i, numLockOff: { key: keypadNavigation[i], vk: keypadNavigationVK[i] } };
}

const keyTable: Readonly<Record<string, Readonly<KeyEntry>>> = Object.freeze(table);

/** Every physical key the table knows. */
export const KNOWN_CODES: readonly string[] = Object.freeze(Object.keys(keyTable));

export interface KeyStrokeOptions {
  /** The Command keys (`MetaLeft`, `MetaRight`) are sent as Control ("Cmd as Ctrl"). */
  commandAsControl?: boolean;
}

const COMMAND_CODES = new Set(['MetaLeft', 'MetaRight']);

/** The letter A–Z that `key` types, as its virtual-key code, or null. */
function letterCode(key: string): number | null {
  return /^[a-z]$/i.test(key) ? key.toUpperCase().charCodeAt(0) : null;
}

/** What the remote gets for a key with this `code` and `key`; null sends nothing. */
export function keyStrokeFor(code: string, key: string, options: KeyStrokeOptions = {}): KeyStroke | null {
  if (options.commandAsControl && COMMAND_CODES.has(code)) return keyStrokeFor('ControlLeft', 'Control');
  if (!Object.prototype.hasOwnProperty.call(keyTable, code)) {
    const fallback = letterCode(key) ?? (/^[0-9]$/.test(key) ? key.charCodeAt(0) : null);
    return fallback === null ? null : { virtualKey: fallback, extended: false };
  }
  const entry = keyTable[code];
  if (entry.letters) {
    const letter = letterCode(key);
    if (letter !== null) return { virtualKey: letter, extended: false };
  }
  if (entry.numLockOff && key === entry.numLockOff.key) return { virtualKey: entry.numLockOff.vk, extended: false };
  return { virtualKey: entry.vk, extended: entry.extended ?? false };
}

/** The stroke of a physical key by its position alone (for sequences the page sends itself). */
export function strokeOfCode(code: string): KeyStroke {
  const stroke = Object.prototype.hasOwnProperty.call(keyTable, code) ? keyStrokeFor(code, '') : null;
  if (!stroke) throw new Error(`no key ${code}`);
  return stroke;
}
