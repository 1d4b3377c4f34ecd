import { afterEach, beforeEach, describe, expect, it } from 'vitest';

import { attachKeyboardCapture, type KeyboardCapture } from './keyboardCapture';

// Key events as each keyboard and system delivers them, and the exact key messages the remote
// gets: 05, virtual-key code (u16 LE), scan code 0000, flags (bit 0 release, bit 1 extended).

interface Press {
  type: 'keydown' | 'keyup';
  code: string;
  key: string;
  location?: number;
  shiftKey?: boolean;
  ctrlKey?: boolean;
  altKey?: boolean;
  metaKey?: boolean;
  repeat?: boolean;
}

const down = (code: string, key: string, init: Partial<Press> = {}): Press => ({ type: 'keydown', code, key, ...init });
const up = (code: string, key: string, init: Partial<Press> = {}): Press => ({ type: 'keyup', code, key, ...init });
/** A press and its release. */
const tap = (code: string, key: string, init: Partial<Press> = {}) => [down(code, key, init), up(code, key, init)];

const LEFT = 1;
const RIGHT = 2;
const KEYPAD = 3;

interface Row {
  keyboard: 'US' | 'AZERTY' | 'QWERTZ' | 'Mac';
  what: string;
  events: Press[];
  sent: string[];
  isMac?: boolean;
  commandAsControl?: boolean;
}

const rows: Row[] = [
  { keyboard: 'US', what: 'a letter', events: tap('KeyA', 'a'), sent: ['054100000000', '054100000001'] },
  {
    keyboard: 'US',
    what: 'Shift and a capital',
    events: [down('ShiftLeft', 'Shift', { location: LEFT, shiftKey: true }), ...tap('KeyA', 'A', { shiftKey: true }), up('ShiftLeft', 'Shift', { location: LEFT })],
    sent: ['051000000000', '054100000000', '054100000001', '051000000001'],
  },
  { keyboard: 'US', what: 'keypad Enter is Enter, extended', events: tap('NumpadEnter', 'Enter', { location: KEYPAD }), sent: ['050d00000002', '050d00000003'] },
  { keyboard: 'US', what: 'keypad 5 with Num Lock on', events: tap('Numpad5', '5', { location: KEYPAD }), sent: ['056500000000', '056500000001'] },
  { keyboard: 'US', what: 'keypad 0 and 9 with Num Lock on', events: [...tap('Numpad0', '0', { location: KEYPAD }), ...tap('Numpad9', '9', { location: KEYPAD })], sent: ['056000000000', '056000000001', '056900000000', '056900000001'] },
  {
    keyboard: 'US',
    what: 'keypad arrows and Delete with Num Lock off: navigation keys, not extended',
    events: [...tap('Numpad4', 'ArrowLeft', { location: KEYPAD }), ...tap('Numpad9', 'PageUp', { location: KEYPAD }), ...tap('NumpadDecimal', 'Delete', { location: KEYPAD })],
    sent: ['052500000000', '052500000001', '052100000000', '052100000001', '052e00000000', '052e00000001'],
  },
  { keyboard: 'US', what: 'keypad 5 with Num Lock off is Clear', events: tap('Numpad5', 'Clear', { location: KEYPAD }), sent: ['050c00000000', '050c00000001'] },
  {
    keyboard: 'US',
    what: 'keypad operators and point',
    events: [
      down('NumpadMultiply', '*', { location: KEYPAD }),
      down('NumpadAdd', '+', { location: KEYPAD }),
      down('NumpadSubtract', '-', { location: KEYPAD }),
      down('NumpadDecimal', '.', { location: KEYPAD }),
      down('NumpadDivide', '/', { location: KEYPAD }),
    ],
    sent: ['056a00000000', '056b00000000', '056d00000000', '056e00000000', '056f00000000'],
  },
  { keyboard: 'US', what: 'the arrows beside the keypad stay extended', events: tap('ArrowLeft', 'ArrowLeft'), sent: ['052500000002', '052500000003'] },
  { keyboard: 'US', what: 'the menu key', events: tap('ContextMenu', 'ContextMenu'), sent: ['055d00000000', '055d00000001'] },
  { keyboard: 'US', what: 'F13 and F24', events: [down('F13', 'F13'), down('F24', 'F24')], sent: ['057c00000000', '058700000000'] },
  { keyboard: 'US', what: 'a media key', events: tap('MediaPlayPause', 'MediaPlayPause'), sent: ['05b300000000', '05b300000001'] },
  { keyboard: 'US', what: 'right Alt is Alt, extended', events: tap('AltRight', 'Alt', { location: RIGHT }), sent: ['051200000002', '051200000003'] },
  { keyboard: 'US', what: 'right Control stays plain Control', events: tap('ControlRight', 'Control', { location: RIGHT }), sent: ['051100000000', '051100000001'] },
  { keyboard: 'US', what: 'a key with no code sends nothing', events: [...tap('Lang3', 'Unidentified'), ...tap('', 'Process'), ...tap('Fn', 'Fn')], sent: [] },
  { keyboard: 'US', what: 'a letter or digit without a code by its key', events: [down('', 'q'), down('', '7')], sent: ['055100000000', '053700000000'] },

  { keyboard: 'AZERTY', what: 'A and Q where US has Q and A', events: [...tap('KeyQ', 'a'), ...tap('KeyA', 'q')], sent: ['054100000000', '054100000001', '055100000000', '055100000001'] },
  { keyboard: 'AZERTY', what: 'M on the US semicolon key', events: tap('Semicolon', 'm'), sent: ['054d00000000', '054d00000001'] },
  { keyboard: 'AZERTY', what: 'Z and W', events: [down('KeyW', 'z'), down('KeyZ', 'w')], sent: ['055a00000000', '055700000000'] },
  { keyboard: 'AZERTY', what: 'the digit row types & by position', events: tap('Digit1', '&'), sent: ['053100000000', '053100000001'] },
  {
    keyboard: 'AZERTY',
    what: 'AltGr+0 for @',
    events: [down('AltRight', 'AltGraph', { location: RIGHT }), ...tap('Digit0', '@'), up('AltRight', 'AltGraph', { location: RIGHT })],
    sent: ['051200000002', '053000000000', '053000000001', '051200000003'],
  },
  {
    keyboard: 'AZERTY',
    what: 'AltGr+E for € (Windows adds Control before AltGr)',
    events: [down('ControlLeft', 'Control', { location: LEFT, ctrlKey: true }), down('AltRight', 'AltGraph', { location: RIGHT, ctrlKey: true, altKey: true }), ...tap('KeyE', '€', { ctrlKey: true, altKey: true })],
    sent: ['051100000000', '051200000002', '054500000000', '054500000001'],
  },
  { keyboard: 'AZERTY', what: 'the < key of ISO keyboards', events: tap('IntlBackslash', '<'), sent: ['05e200000000', '05e200000001'] },

  { keyboard: 'QWERTZ', what: 'Z and Y swapped', events: [...tap('KeyY', 'z'), ...tap('KeyZ', 'y')], sent: ['055a00000000', '055a00000001', '055900000000', '055900000001'] },
  {
    keyboard: 'QWERTZ',
    what: 'AltGr+Q for @ and AltGr+7 for {',
    events: [down('AltRight', 'AltGraph', { location: RIGHT }), ...tap('KeyQ', '@'), ...tap('Digit7', '{'), up('AltRight', 'AltGraph', { location: RIGHT })],
    sent: ['051200000002', '055100000000', '055100000001', '053700000000', '053700000001', '051200000003'],
  },
  { keyboard: 'QWERTZ', what: 'ü by position', events: tap('BracketLeft', 'ü'), sent: ['05db00000000', '05db00000001'] },
  { keyboard: 'QWERTZ', what: 'the keypad comma is the decimal key', events: tap('NumpadDecimal', ',', { location: KEYPAD }), sent: ['056e00000000', '056e00000001'] },
  {
    keyboard: 'QWERTZ',
    what: 'Shift+ß for ? keeps its code from press to release',
    events: [down('ShiftLeft', 'Shift', { location: LEFT, shiftKey: true }), down('Minus', '?', { shiftKey: true }), up('ShiftLeft', 'Shift', { location: LEFT }), up('Minus', 'ß')],
    sent: ['051000000000', '05bd00000000', '051000000001', '05bd00000001'],
  },

  {
    keyboard: 'Mac',
    what: 'Cmd+C with Cmd as Ctrl: Command’s release releases C, whose keyup never comes',
    isMac: true,
    commandAsControl: true,
    events: [down('MetaLeft', 'Meta', { location: LEFT, metaKey: true }), down('KeyC', 'c', { metaKey: true }), up('MetaLeft', 'Meta', { location: LEFT })],
    sent: ['051100000000', '054300000000', '054300000001', '051100000001'],
  },
  {
    keyboard: 'Mac',
    what: 'Cmd+Shift+Z: both keys pressed under Command are released with it, Shift before it is not',
    isMac: true,
    commandAsControl: true,
    events: [
      down('ShiftLeft', 'Shift', { location: LEFT, shiftKey: true }),
      down('MetaRight', 'Meta', { location: RIGHT, metaKey: true, shiftKey: true }),
      down('KeyZ', 'z', { metaKey: true, shiftKey: true }),
      up('MetaRight', 'Meta', { location: RIGHT, shiftKey: true }),
      up('ShiftLeft', 'Shift', { location: LEFT }),
    ],
    sent: ['051000000000', '051100000000', '055a00000000', '055a00000001', '051100000001', '051000000001'],
  },
  {
    keyboard: 'Mac',
    what: 'Command as the Windows key when Cmd as Ctrl is off',
    isMac: true,
    commandAsControl: false,
    events: [down('MetaLeft', 'Meta', { location: LEFT, metaKey: true }), down('KeyR', 'r', { metaKey: true }), up('MetaLeft', 'Meta', { location: LEFT })],
    sent: ['055b00000000', '055200000000', '055200000001', '055b00000001'],
  },
  {
    keyboard: 'Mac',
    what: 'Option+E, a dead key, by position',
    isMac: true,
    events: [down('AltLeft', 'Alt', { location: LEFT, altKey: true }), ...tap('KeyE', 'Dead', { altKey: true }), up('AltLeft', 'Alt', { location: LEFT })],
    sent: ['051200000000', '054500000000', '054500000001', '051200000001'],
  },
  { keyboard: 'Mac', what: 'the keypad = key', isMac: true, events: tap('NumpadEqual', '=', { location: KEYPAD }), sent: ['05bb00000000', '05bb00000001'] },
];

const hex = (bytes: Uint8Array) => Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');

let sent: string[];
let capture: KeyboardCapture | null;
let captured: boolean[];

function attach(options: { isMac?: boolean; commandAsControl?: boolean } = {}) {
  capture = attachKeyboardCapture(window, (bytes) => sent.push(hex(bytes)), {
    isMac: options.isMac ?? false,
    commandAsControl: () => options.commandAsControl ?? false,
    onCapturedChange: (on) => captured.push(on),
  });
}

function dispatch(press: Press): KeyboardEvent {
  const { type, ...init } = press;
  const event = new KeyboardEvent(type, { bubbles: true, cancelable: true, ...init });
  window.dispatchEvent(event);
  return event;
}

beforeEach(() => {
  sent = [];
  captured = [];
  capture = null;
});

afterEach(() => {
  capture?.detach();
});

describe.each(['US', 'AZERTY', 'QWERTZ', 'Mac'] as const)('a %s keyboard', (keyboard) => {
  it.each(rows.filter((row) => row.keyboard === keyboard).map((row) => [row.what, row] as const))('%s', (_what, row) => {
    attach(row);
    const events = row.events.map(dispatch);
    expect(sent).toEqual(row.sent);
    // Every key is the remote's: none acts on the page.
    expect(events.every((event) => event.defaultPrevented)).toBe(true);
  });
});

describe('keys held when the viewer stops seeing them', () => {
  it.each([
    ['the window loses focus', () => window.dispatchEvent(new FocusEvent('blur'))],
    [
      'the page is hidden',
      () => {
        Object.defineProperty(document, 'visibilityState', { value: 'hidden', configurable: true });
        document.dispatchEvent(new Event('visibilitychange'));
        delete (document as unknown as Record<string, unknown>).visibilityState;
      },
    ],
    ['the session screen is left', () => capture!.detach()],
  ])('are released, newest first, once, when %s', (_when, lose) => {
    attach();
    dispatch(down('ControlLeft', 'Control', { ctrlKey: true }));
    dispatch(down('AltRight', 'Alt', { ctrlKey: true, altKey: true }));
    dispatch(down('Delete', 'Delete', { ctrlKey: true, altKey: true }));
    dispatch(up('Delete', 'Delete', { ctrlKey: true, altKey: true }));
    sent = [];
    lose();
    window.dispatchEvent(new FocusEvent('blur'));
    expect(sent).toEqual(['051200000003', '051100000001']);
  });

  it('sends no release for a key whose press it never sent', () => {
    attach();
    dispatch(up('KeyA', 'a'));
    dispatch(up('ShiftLeft', 'Shift'));
    expect(sent).toEqual([]);
  });

  it('repeats a held key with the code of its first press', () => {
    attach();
    dispatch(down('KeyQ', 'a'));
    dispatch(down('KeyQ', 'q', { repeat: true }));
    dispatch(up('KeyQ', 'q'));
    expect(sent).toEqual(['054100000000', '054100000000', '054100000001']);
  });

  it('on other systems leaves keys pressed under Meta to their own releases', () => {
    attach({ isMac: false });
    dispatch(down('MetaLeft', 'Meta', { metaKey: true }));
    dispatch(down('KeyE', 'e', { metaKey: true }));
    dispatch(up('MetaLeft', 'Meta'));
    dispatch(up('KeyE', 'e'));
    expect(sent).toEqual(['055b00000000', '054500000000', '055b00000001', '054500000001']);
  });
});

describe('Ctrl+Alt+Shift releases the keyboard to the page and takes it back', () => {
  it('hands keys to the page, releasing on the remote what the combination pressed there', () => {
    attach();
    dispatch(down('ControlLeft', 'Control', { ctrlKey: true }));
    dispatch(down('AltLeft', 'Alt', { ctrlKey: true, altKey: true }));
    const third = dispatch(down('ShiftLeft', 'Shift', { ctrlKey: true, altKey: true, shiftKey: true }));
    expect(third.defaultPrevented).toBe(true);
    expect(captured).toEqual([false]);
    expect(sent).toEqual(['051100000000', '051200000000', '051200000001', '051100000001']);

    sent = [];
    const releases = [up('ShiftLeft', 'Shift'), up('AltLeft', 'Alt'), up('ControlLeft', 'Control')].map(dispatch);
    const tab = dispatch(down('Tab', 'Tab'));
    dispatch(up('Tab', 'Tab'));
    expect(sent).toEqual([]);
    expect([...releases, tab].some((event) => event.defaultPrevented)).toBe(false);
  });

  it('takes the keyboard back with the same combination, in any order', () => {
    attach();
    dispatch(down('ShiftRight', 'Shift', { shiftKey: true }));
    dispatch(down('ControlRight', 'Control', { shiftKey: true, ctrlKey: true }));
    dispatch(down('AltLeft', 'Alt', { shiftKey: true, ctrlKey: true, altKey: true }));
    [up('AltLeft', 'Alt'), up('ControlRight', 'Control'), up('ShiftRight', 'Shift')].forEach(dispatch);
    dispatch(down('AltLeft', 'Alt', { altKey: true }));
    dispatch(down('ControlLeft', 'Control', { altKey: true, ctrlKey: true }));
    dispatch(down('ShiftLeft', 'Shift', { altKey: true, ctrlKey: true, shiftKey: true }));
    [up('AltLeft', 'Alt'), up('ControlLeft', 'Control'), up('ShiftLeft', 'Shift')].forEach(dispatch);
    expect(captured).toEqual([false, true]);
    sent = [];
    const tab = dispatch(down('Tab', 'Tab'));
    expect(tab.defaultPrevented).toBe(true);
    expect(sent).toEqual(['050900000000']);
  });

  it('does not toggle on auto-repeat of a held combination', () => {
    attach();
    dispatch(down('ControlLeft', 'Control', { ctrlKey: true }));
    dispatch(down('AltLeft', 'Alt', { ctrlKey: true, altKey: true }));
    dispatch(down('ShiftLeft', 'Shift', { ctrlKey: true, altKey: true, shiftKey: true }));
    dispatch(down('ShiftLeft', 'Shift', { ctrlKey: true, altKey: true, shiftKey: true, repeat: true }));
    expect(captured).toEqual([false]);
  });
});
