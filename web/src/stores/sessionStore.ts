import { create } from 'zustand';

import type { MachineInfo } from '../lib/api';

export type Machine = MachineInfo;

export interface SessionStoreState {
  machines: Machine[];
  setMachines: (machines: Machine[]) => void;
}

// The last known machine list; lives as long as the page so that returning to the list shows it
// at once while a fresh one is fetched.
export const useSessionStore = create<SessionStoreState>()((set) => ({
  machines: [],
  setMachines: (machines) => set({ machines }),
}));
