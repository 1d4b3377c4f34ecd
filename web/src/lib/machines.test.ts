import { describe, expect, it } from 'vitest';

import type { MachineInfo } from './api';
import { countLine, filterMachines, machineDetails, onlineFirst } from './machines';

function machine(id: string, is_online: boolean, extra: Partial<MachineInfo> = {}): MachineInfo {
  return { id, machine_name: `Machine ${id}`, os_info: 'Linux', is_online, last_seen: null, ...extra };
}

describe('machine list helpers', () => {
  const list = [
    machine('a', false),
    machine('b', true, { machine_name: 'Office PC' }),
    machine('c', false, { machine_name: 'office laptop' }),
    machine('d', true),
    machine('e', false),
  ];

  it('puts online machines first and keeps the server order within each group', () => {
    expect(onlineFirst(list).map((m) => m.id)).toEqual(['b', 'd', 'a', 'c', 'e']);
  });

  it.each([
    ['', ['a', 'b', 'c', 'd', 'e']],
    ['OFFICE', ['b', 'c']],
    ['ce l', ['c']],
    ['nothing like it', []],
  ])('filters by a case-blind substring of the name (%j)', (search, ids) => {
    expect(filterMachines(list, search).map((m) => m.id)).toEqual(ids);
  });

  it('counts the whole list, not the filtered one', () => {
    expect(countLine(list)).toBe('2 of 5 online');
    expect(countLine([])).toBe('0 of 0 online');
  });

  it.each([
    ['online, never shows the last-seen part', machine('x', true, { last_seen: '2025-03-07T09:41:05Z' }), 'Linux'],
    ['offline without last_seen', machine('x', false, { os_info: 'Windows 11' }), 'Windows 11'],
    ['offline with null os_info', machine('x', false, { os_info: null }), 'Unknown OS'],
    ['offline with empty os_info', machine('x', false, { os_info: '' }), 'Unknown OS'],
    ['offline with an unreadable last_seen', machine('x', false, { last_seen: 'yesterday-ish' }), 'Linux'],
  ])('describes a machine that is %s', (_name, m, expected) => {
    expect(machineDetails(m)).toBe(expected);
  });

  it('adds the calendar date of last_seen, in the user locale, for an offline machine', () => {
    const seen = '2025-03-07T09:41:05Z';
    expect(machineDetails(machine('x', false, { last_seen: seen }))).toBe(
      `Linux · Last seen ${new Date(seen).toLocaleDateString()}`,
    );
  });
});
