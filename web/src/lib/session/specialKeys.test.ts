import { describe, expect, it } from 'vitest';

import { SPECIAL_KEYS, specialKeyLabel, specialKeyMessages } from './specialKeys';

const hex = (bytes: Uint8Array) => Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');

describe('special key combinations', () => {
  it.each([
    ['Ctrl+Alt+Del', ['051100000000', '051200000000', '052e00000002', '052e00000003', '051200000001', '051100000001']],
    ['Ctrl+Shift+Esc', ['051100000000', '051000000000', '051b00000000', '051b00000001', '051000000001', '051100000001']],
    ['Windows key', ['055b00000000', '055b00000001']],
    ['Alt+Tab', ['051200000000', '050900000000', '050900000001', '051200000001']],
    ['Print Screen', ['052c00000002', '052c00000003']],
  ])('%s', (label, expected) => {
    const special = SPECIAL_KEYS.find((s) => specialKeyLabel(s) === label)!;
    expect(specialKeyMessages(special).map(hex)).toEqual(expected);
  });
});
