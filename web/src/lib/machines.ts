import { currentLocale, i18n } from '../i18n';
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
  // No grouping: the English line stays "1234 of 5000 online" as it always was.
  const number = new Intl.NumberFormat(currentLocale(), { useGrouping: false });
  return i18n.t('machines.countLine', { online: number.format(online), total: number.format(machines.length) });
}

// The second line of a machine row: the system text, and for an offline machine the calendar
// date it was last seen, written for the page's language.
export function machineDetails(machine: MachineInfo): string {
  const os = machine.os_info ? machine.os_info : i18n.t('machines.unknownOs');
  if (machine.is_online || !machine.last_seen) return os;
  const seen = new Date(machine.last_seen);
  // A date the page cannot read is left out rather than shown as "Invalid Date".
  if (Number.isNaN(seen.getTime())) return os;
  return `${os} · ${i18n.t('machines.lastSeen', { date: seen.toLocaleDateString(currentLocale()) })}`;
}
