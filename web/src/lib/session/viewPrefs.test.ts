import { beforeEach, describe, expect, it } from 'vitest';

import { loadMachinePrefs, loadToolbarPinned, loadVolume, saveMachinePrefs, saveToolbarPinned, saveVolume } from './viewPrefs';

beforeEach(() => localStorage.clear());

describe('per-machine view preferences', () => {
  it('remembers scaling and view only for each machine on its own', () => {
    saveMachinePrefs('m1', { scaling: 'actual', viewOnly: true });
    saveMachinePrefs('m2', { scaling: 'fill', viewOnly: false });
    expect(loadMachinePrefs('m1')).toEqual({ scaling: 'actual', viewOnly: true });
    expect(loadMachinePrefs('m2')).toEqual({ scaling: 'fill', viewOnly: false });
    expect(loadMachinePrefs('m3')).toEqual({ scaling: 'fit', viewOnly: false });
  });

  it.each([
    ['not JSON', '{oops'],
    ['an array', '[1,2]'],
    ['unknown values', '{"m1":{"scaling":"zoom","viewOnly":"yes"}}'],
  ])('falls back to the defaults for stored %s', (_name, stored) => {
    localStorage.setItem('kelvane-machine-view', stored);
    expect(loadMachinePrefs('m1')).toEqual({ scaling: 'fit', viewOnly: false });
  });
});

describe('volume and pinned toolbar', () => {
  it('remembers them across showings', () => {
    expect(loadVolume()).toBe(1);
    expect(loadToolbarPinned()).toBe(false);
    saveVolume(0.35);
    saveToolbarPinned(true);
    expect(loadVolume()).toBe(0.35);
    expect(loadToolbarPinned()).toBe(true);
  });

  it('ignores a stored volume outside 0..1', () => {
    localStorage.setItem('kelvane-volume', '7');
    expect(loadVolume()).toBe(1);
  });
});
