import type { MachineInfo } from './api';
import { filterMachines, onlineFirst } from './machines';

export type ListView = 'all' | 'recent';

/**
 * The rows the list shows for a search: in "all", the starred machines first, then the rest,
 * each group online first in the server's order; in "recent", the machines last connected to,
 * the latest first. Machines no longer listed by the server are left out.
 */
export function shownMachines(
  machines: readonly MachineInfo[],
  search: string,
  view: ListView,
  marks: { starred: readonly string[]; recent: readonly string[] },
): MachineInfo[] {
  const found = filterMachines(machines, search);
  if (view === 'recent') {
    const byId = new Map(found.map((machine) => [machine.id, machine]));
    return marks.recent.flatMap((id) => byId.get(id) ?? []);
  }
  if (marks.starred.length === 0) return onlineFirst(found);
  const starred = new Set(marks.starred);
  return [...onlineFirst(found.filter((m) => starred.has(m.id))), ...onlineFirst(found.filter((m) => !starred.has(m.id)))];
}
