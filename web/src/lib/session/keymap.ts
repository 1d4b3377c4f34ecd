// KeyboardEvent.code (the physical key) to Windows virtual-key codes.

const table: Record<string, number> = {
  Backspace: 0x08,
  Tab: 0x09,
  Enter: 0x0d,
  ShiftLeft: 0x10,
  ShiftRight: 0x10,
  ControlLeft: 0x11,
  ControlRight: 0x11,
  AltLeft: 0x12,
  AltRight: 0x12,
  Pause: 0x13,
  CapsLock: 0x14,
  Escape: 0x1b,
  Space: 0x20,
  PageUp: 0x21,
  PageDown: 0x22,
  End: 0x23,
  Home: 0x24,
  ArrowLeft: 0x25,
  ArrowUp: 0x26,
  ArrowRight: 0x27,
  ArrowDown: 0x28,
  PrintScreen: 0x2c,
  Insert: 0x2d,
  Delete: 0x2e,
  MetaLeft: 0x5b,
  MetaRight: 0x5c,
  NumLock: 0x90,
  ScrollLock: 0x91,
  Semicolon: 0xba,
  Equal: 0xbb,
  Comma: 0xbc,
  Minus: 0xbd,
  Period: 0xbe,
  Slash: 0xbf,
  Backquote: 0xc0,
  BracketLeft: 0xdb,
  Backslash: 0xdc,
  BracketRight: 0xdd,
  Quote: 0xde,
};
for (let i = 0; i < 26; i++) table[`Key${String.fromCharCode(0x41 + i)}`] = 0x41 + i;
for (let i = 0; i <= 9; i++) table[`Digit${i}`] = 0x30 + i;
for (let i = 1; i <= 12; i++) table[`F${i}`] = 0x70 + i - 1;

/** The 87 mapped codes; anything else falls back (see virtualKeyFor). */
export const keyCodeToVK: Readonly<Record<string, number>> = Object.freeze(table);

/** Keys whose key message carries the extended flag; decided by `code` alone. */
export const EXTENDED_KEYS: ReadonlySet<string> = new Set([
  'ArrowUp',
  'ArrowDown',
  'ArrowLeft',
  'ArrowRight',
  'Insert',
  'Delete',
  'Home',
  'End',
  'PageUp',
  'PageDown',
  'NumLock',
  'PrintScreen',
  'Pause',
]);

/**
 * The table's value for `code`; else the first UTF-16 code unit of `key`
 * (so the keypad's 5 with Num Lock on sends 0x35); else 0.
 */
export function virtualKeyFor(code: string, key: string): number {
  if (Object.prototype.hasOwnProperty.call(keyCodeToVK, code)) return keyCodeToVK[code];
  return key.length > 0 ? key.charCodeAt(0) : 0;
}

export function isExtendedKey(code: string): boolean {
  return EXTENDED_KEYS.has(code);
}
