import { describe, expect, it } from 'vitest';

import { EXTENDED_KEYS, isExtendedKey, keyCodeToVK, virtualKeyFor } from './keymap';

describe('keyCodeToVK', () => {
  it('covers exactly the 87 physical keys of the table', () => {
    expect(Object.keys(keyCodeToVK)).toHaveLength(87);
  });

  it.each([
    ['KeyA', 0x41],
    ['KeyZ', 0x5a],
    ['Digit0', 0x30],
    ['Digit9', 0x39],
    ['F1', 0x70],
    ['F12', 0x7b],
    ['ShiftLeft', 0x10],
    ['ShiftRight', 0x10],
    ['ControlLeft', 0x11],
    ['ControlRight', 0x11],
    ['AltLeft', 0x12],
    ['AltRight', 0x12],
    ['MetaLeft', 0x5b],
    ['MetaRight', 0x5c],
    ['Backspace', 0x08],
    ['Tab', 0x09],
    ['Enter', 0x0d],
    ['Pause', 0x13],
    ['CapsLock', 0x14],
    ['Escape', 0x1b],
    ['Space', 0x20],
    ['PageUp', 0x21],
    ['PageDown', 0x22],
    ['End', 0x23],
    ['Home', 0x24],
    ['ArrowLeft', 0x25],
    ['ArrowUp', 0x26],
    ['ArrowRight', 0x27],
    ['ArrowDown', 0x28],
    ['PrintScreen', 0x2c],
    ['Insert', 0x2d],
    ['Delete', 0x2e],
    ['NumLock', 0x90],
    ['ScrollLock', 0x91],
    ['Semicolon', 0xba],
    ['Equal', 0xbb],
    ['Comma', 0xbc],
    ['Minus', 0xbd],
    ['Period', 0xbe],
    ['Slash', 0xbf],
    ['Backquote', 0xc0],
    ['BracketLeft', 0xdb],
    ['Backslash', 0xdc],
    ['BracketRight', 0xdd],
    ['Quote', 0xde],
  ])('%s → %i', (code, vk) => {
    expect(virtualKeyFor(code, 'ignored')).toBe(vk);
  });

  it('maps every letter and digit in order', () => {
    for (let i = 0; i < 26; i++) expect(keyCodeToVK[`Key${String.fromCharCode(65 + i)}`]).toBe(65 + i);
    for (let i = 0; i < 10; i++) expect(keyCodeToVK[`Digit${i}`]).toBe(0x30 + i);
  });
});

describe('virtualKeyFor fallbacks', () => {
  it.each([
    ['keypad 5 with Num Lock on sends the digit row’s code', 'Numpad5', '5', 0x35],
    ['keypad Enter falls back to the first code unit of its key', 'NumpadEnter', 'Enter', 'E'.charCodeAt(0)],
    ['F13 is not in the table', 'F13', 'F13', 'F'.charCodeAt(0)],
    ['an unknown code with an empty key sends 0', 'Lang1', '', 0],
    ['an empty code uses the key', '', 'é', 0xe9],
    ['only the first UTF-16 unit of a surrogate pair', '', '😀', 0xd83d],
    ['names inherited by plain objects are not table entries', 'toString', '', 0],
  ])('%s', (_name, code, key, expected) => {
    expect(virtualKeyFor(code, key)).toBe(expected);
  });
});

describe('extended keys', () => {
  const extended = ['ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight', 'Insert', 'Delete', 'Home', 'End', 'PageUp', 'PageDown', 'NumLock', 'PrintScreen', 'Pause'];

  it('flags exactly the arrows, the editing block, Num Lock, Print Screen and Pause', () => {
    expect([...EXTENDED_KEYS].sort()).toEqual([...extended].sort());
    for (const code of Object.keys(keyCodeToVK)) expect(isExtendedKey(code)).toBe(extended.includes(code));
  });

  it.each(['ControlRight', 'AltRight', 'MetaLeft', 'MetaRight', 'NumpadEnter', 'NumpadDivide', 'Numpad8', 'ShiftRight'])(
    '%s is not extended',
    (code) => expect(isExtendedKey(code)).toBe(false),
  );
});
