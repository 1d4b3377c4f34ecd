import { describe, expect, it } from 'vitest';

import { KNOWN_CODES, keyStrokeFor, strokeOfCode } from './keymap';

describe('the key table by position', () => {
  it.each([
    ['KeyA', 0x41], ['KeyZ', 0x5a], ['Digit0', 0x30], ['Digit9', 0x39], ['F1', 0x70], ['F12', 0x7b], ['F13', 0x7c], ['F24', 0x87],
    ['ShiftLeft', 0x10], ['ShiftRight', 0x10], ['ControlLeft', 0x11], ['ControlRight', 0x11], ['AltLeft', 0x12], ['AltRight', 0x12],
    ['MetaLeft', 0x5b], ['MetaRight', 0x5c], ['ContextMenu', 0x5d], ['Backspace', 0x08], ['Tab', 0x09], ['Enter', 0x0d],
    ['Pause', 0x13], ['CapsLock', 0x14], ['Escape', 0x1b], ['Space', 0x20], ['PageUp', 0x21], ['PageDown', 0x22], ['End', 0x23],
    ['Home', 0x24], ['ArrowLeft', 0x25], ['ArrowUp', 0x26], ['ArrowRight', 0x27], ['ArrowDown', 0x28], ['PrintScreen', 0x2c],
    ['Insert', 0x2d], ['Delete', 0x2e], ['NumLock', 0x90], ['ScrollLock', 0x91], ['Semicolon', 0xba], ['Equal', 0xbb],
    ['Comma', 0xbc], ['Minus', 0xbd], ['Period', 0xbe], ['Slash', 0xbf], ['Backquote', 0xc0], ['BracketLeft', 0xdb],
    ['Backslash', 0xdc], ['BracketRight', 0xdd], ['Quote', 0xde], ['IntlBackslash', 0xe2], ['Numpad0', 0x60], ['Numpad9', 0x69],
    ['NumpadMultiply', 0x6a], ['NumpadAdd', 0x6b], ['NumpadComma', 0x6c], ['NumpadSubtract', 0x6d], ['NumpadDecimal', 0x6e],
    ['NumpadDivide', 0x6f], ['NumpadEnter', 0x0d], ['AudioVolumeMute', 0xad], ['BrowserBack', 0xa6], ['LaunchApp2', 0xb7],
  ])('%s → %i', (code, vk) => {
    expect(strokeOfCode(code).virtualKey).toBe(vk);
  });

  it('flags exactly the navigation block, Num Lock, Print Screen, Pause, keypad Enter and right Alt as extended', () => {
    const extended = KNOWN_CODES.filter((code) => strokeOfCode(code).extended).sort();
    expect(extended).toEqual(
      ['ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight', 'Insert', 'Delete', 'Home', 'End', 'PageUp', 'PageDown', 'NumLock', 'PrintScreen', 'Pause', 'NumpadEnter', 'AltRight'].sort(),
    );
  });

  it('refuses to name a stroke for a key it does not know', () => {
    expect(() => strokeOfCode('toString')).toThrow();
    expect(() => strokeOfCode('Lang1')).toThrow();
  });
});

describe('what `key` changes', () => {
  it.each([
    ['a letter on a letter key goes by the letter', 'KeyQ', 'a', 0x41],
    ['a capital the same', 'KeyQ', 'A', 0x41],
    ['a letter on a punctuation key', 'Semicolon', 'm', 0x4d],
    ['a non-Latin letter goes by position', 'KeyA', 'ф', 0x41],
    ['AltGr characters go by position', 'KeyQ', '@', 0x51],
    ['a dead key goes by position', 'BracketLeft', 'Dead', 0xdb],
    ['digits never move', 'Digit2', 'é', 0x32],
    ['a letter never moves a function key', 'F1', 'a', 0x70],
    ['Num Lock on: the keypad digit', 'Numpad8', '8', 0x68],
    ['Num Lock off: the navigation key', 'Numpad8', 'ArrowUp', 0x26],
    ['an unknown code with a letter', '', 'x', 0x58],
    ['an unknown code with a digit', 'Unidentified', '3', 0x33],
  ])('%s', (_what, code, key, vk) => {
    expect(keyStrokeFor(code, key)).toEqual({ virtualKey: vk, extended: false });
  });

  it.each([
    ['a named key', 'Lang3', 'Unidentified'],
    ['IME processing without a code', '', 'Process'],
    ['punctuation without a code', '', '.'],
    ['an accented letter without a code', '', 'é'],
    ['nothing at all', '', ''],
    ['names inherited by plain objects', 'toString', ''],
  ])('%s sends nothing', (_what, code, key) => {
    expect(keyStrokeFor(code, key)).toBeNull();
  });

  it('sends Command as Control when asked, and only Command', () => {
    expect(keyStrokeFor('MetaLeft', 'Meta', { commandAsControl: true })).toEqual({ virtualKey: 0x11, extended: false });
    expect(keyStrokeFor('MetaRight', 'Meta', { commandAsControl: true })).toEqual({ virtualKey: 0x11, extended: false });
    expect(keyStrokeFor('MetaRight', 'Meta', { commandAsControl: false })).toEqual({ virtualKey: 0x5c, extended: false });
    expect(keyStrokeFor('ControlLeft', 'Control', { commandAsControl: true })).toEqual({ virtualKey: 0x11, extended: false });
  });
});
