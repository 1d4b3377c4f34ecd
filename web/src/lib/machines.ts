import type { MachineInfo } from './api';

// Machines whose name contains the search text, ignoring case; an empty search keeps them all.
export function filterMachines(machines: readonly MachineInfo[], search: string): MachineInfo[] {
  const needle = search.toLowerCase();
  return machines.filter((machine) => machine.machine_name.toLowerCase().includes(needle));
}

// Online machines first, then offline ones, each group in the order the server gave.
export function onlineFirst(machines: readonly MachineInfo[]): MachineInfo[] {
  return [...machines.filter((m) => m.is_online), ...machines.filter((m) => !m.is_online)];
}

// "{online} of {total} online", counted over the whole list.
export function countLine(machines: readonly MachineInfo[]): string {
  const online = machines.filter((m) => m.is_online).length;
  return `${online} of ${machines.length} online`;
}

// The second line of a machine row: the system text, and for an offline machine the calendar
// date it was last seen, in the user's locale.
export function machineDetails(machine: MachineInfo): string {
  const os = machine.os_info ? machine.os_info : 'Unknown OS';
  if (machine.is_online || !machine.last_seen) return os;
  const seen = new Date(machine.last_seen);
  // A date the page cannot read is left out rather than shown as "Invalid Date".
  if (Number.isNaN(seen.getTime())) return os;
  return `${os} · Last seen ${seen.toLocaleDateString()}`;
}
