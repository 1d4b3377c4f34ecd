import { create } from 'zustand';

import { readAccountEntry, writeAccountEntry } from '../lib/accountStorage';

export const MACHINE_MARKS_KEY = 'kelvane-machine-marks';
/** How many machines "Recent" remembers. */
export const RECENT_LIMIT = 10;

export interface MachineMarks {
  /** Machine ids pinned to the top of the list, in the order they were starred. */
  starred: string[];
  /** Machine ids connected to, the latest first. */
  recent: string[];
}

export interface MachineMarksState extends MachineMarks {
  account: string | null;
  selectAccount: (account: string | null) => void;
  toggleStar: (machineId: string) => void;
  noteConnected: (machineId: string) => void;
}

const NONE: MachineMarks = { starred: [], recent: [] };

function idList(value: unknown): string[] {
  return Array.isArray(value) ? [...new Set(value.filter((id): id is string => typeof id === 'string'))] : [];
}

export function parseMarks(raw: unknown): MachineMarks {
  const kept = raw !== null && typeof raw === 'object' ? (raw as Record<string, unknown>) : {};
  return { starred: idList(kept.starred), recent: idList(kept.recent).slice(0, RECENT_LIMIT) };
}

// Stars and recent connections of the signed-in account, kept per server and user.
export const useMachineMarksStore = create<MachineMarksState>()((set, get) => {
  const keep = (marks: MachineMarks) => {
    const { account } = get();
    if (account !== null) writeAccountEntry(MACHINE_MARKS_KEY, account, marks);
    set(marks);
  };
  return {
    ...NONE,
    account: null,
    selectAccount: (account) => {
      if (account === get().account) return;
      set({ account, ...(account === null ? NONE : parseMarks(readAccountEntry(MACHINE_MARKS_KEY, account))) });
    },
    toggleStar: (machineId) => {
      const { starred, recent } = get();
      keep({
        starred: starred.includes(machineId) ? starred.filter((id) => id !== machineId) : [...starred, machineId],
        recent,
      });
    },
    noteConnected: (machineId) => {
      const { starred, recent } = get();
      keep({ starred, recent: [machineId, ...recent.filter((id) => id !== machineId)].slice(0, RECENT_LIMIT) });
    },
  };
});
