import { describe, expect, it } from 'vitest';

import type { MachineInfo } from './api';
import { shownMachines } from './machineOrder';

const m = (id: string, name: string, is_online: boolean): MachineInfo => ({ id, machine_name: name, os_info: null, is_online, last_seen: null });

const fleet = [m('a', 'Alpha', false), m('b', 'Bravo', true), m('c', 'Charlie', false), m('d', 'Delta', true), m('e', 'Echo', true)];

const cases: Array<[string, Parameters<typeof shownMachines>[1], Parameters<typeof shownMachines>[2], { starred: string[]; recent: string[] }, string[]]> = [
  ['no marks: online first, in the server order', '', 'all', { starred: [], recent: [] }, ['b', 'd', 'e', 'a', 'c']],
  ['starred machines on top, online first among them', '', 'all', { starred: ['c', 'e'], recent: [] }, ['e', 'c', 'b', 'd', 'a']],
  ['a star on a machine the server no longer lists', '', 'all', { starred: ['zz'], recent: [] }, ['b', 'd', 'e', 'a', 'c']],
  ['search applies to starred ones too', 'a', 'all', { starred: ['c'], recent: [] }, ['c', 'b', 'd', 'a']],
  ['recent: latest first, whatever their state', '', 'recent', { starred: ['b'], recent: ['c', 'e', 'a'] }, ['c', 'e', 'a']],
  ['recent with a search', 'char', 'recent', { starred: [], recent: ['c', 'e', 'a'] }, ['c']],
  ['recent leaves out machines no longer listed', '', 'recent', { starred: [], recent: ['gone', 'd'] }, ['d']],
];

describe('rows of the machine list', () => {
  it.each(cases)('%s', (_name, search, view, marks, expected) => {
    expect(shownMachines(fleet, search, view, marks).map((machine) => machine.id)).toEqual(expected);
  });
});
