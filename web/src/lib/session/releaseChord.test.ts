import { describe, expect, it } from 'vitest';

import { completesReleaseChord, type ReleaseChord } from './releaseChord';

const press = (code: string, mods: { ctrl?: boolean; alt?: boolean; shift?: boolean; meta?: boolean }, repeat = false) => ({
  code,
  repeat,
  ctrlKey: mods.ctrl ?? false,
  altKey: mods.alt ?? false,
  shiftKey: mods.shift ?? false,
  metaKey: mods.meta ?? false,
});

const cases: Array<[string, ReleaseChord, ReturnType<typeof press>, boolean]> = [
  ['the third key of Ctrl+Alt+Shift', 'ctrl+alt+shift', press('ShiftLeft', { ctrl: true, alt: true, shift: true }), true],
  ['Ctrl+Alt+Shift finished with the right Alt', 'ctrl+alt+shift', press('AltRight', { ctrl: true, alt: true, shift: true }), true],
  ['only two of Ctrl+Alt+Shift', 'ctrl+alt+shift', press('AltLeft', { ctrl: true, alt: true }), false],
  ['a letter with the three modifiers', 'ctrl+alt+shift', press('KeyK', { ctrl: true, alt: true, shift: true }), false],
  ['a held chord repeating', 'ctrl+alt+shift', press('ShiftLeft', { ctrl: true, alt: true, shift: true }, true), false],
  ['Ctrl+Alt', 'ctrl+alt', press('AltLeft', { ctrl: true, alt: true }), true],
  ['Ctrl+Alt+Shift when Ctrl+Alt is chosen', 'ctrl+alt', press('ShiftLeft', { ctrl: true, alt: true, shift: true }), false],
  ['Shift completing Ctrl+Alt', 'ctrl+alt', press('ShiftLeft', { ctrl: true, alt: true, shift: true }), false],
  ['Ctrl+Shift', 'ctrl+shift', press('ControlRight', { ctrl: true, shift: true }), true],
  ['Alt+Shift', 'alt+shift', press('ShiftRight', { alt: true, shift: true }), true],
  ['Alt+Shift with Command held', 'alt+shift', press('ShiftRight', { alt: true, shift: true, meta: true }), false],
];

describe('release chord', () => {
  it.each(cases)('%s', (_name, chord, event, expected) => {
    expect(completesReleaseChord(event, chord)).toBe(expected);
  });
});
