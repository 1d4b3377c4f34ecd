// What the session screen remembers in the web view's local storage: per machine the scaling mode
// and view-only switch; for every machine the volume and whether the toolbar is pinned.
import { SCALING_MODES, type ScalingMode } from './viewport';

export interface MachineViewPrefs {
  scaling: ScalingMode;
  viewOnly: boolean;
}

export const DEFAULT_MACHINE_PREFS: MachineViewPrefs = { scaling: 'fit', viewOnly: false };

const MACHINES_KEY = 'kelvane-machine-view';
const VOLUME_KEY = 'kelvane-volume';
const PINNED_KEY = 'kelvane-toolbar-pinned';

function readJson(key: string): unknown {
  try {
    const text = localStorage.getItem(key);
    return text === null ? null : JSON.parse(text);
  } catch {
    return null; // absent, unreadable or not JSON: the defaults apply
  }
}

function write(key: string, value: unknown): void {
  try {
    localStorage.setItem(key, JSON.stringify(value));
  } catch (error) {
    console.error('Preference error:', error);
  }
}

function allMachines(): Record<string, unknown> {
  const stored = readJson(MACHINES_KEY);
  return stored !== null && typeof stored === 'object' && !Array.isArray(stored) ? (stored as Record<string, unknown>) : {};
}

/** The machine's own choices; a machine without one is shown with `defaultScaling`. */
export function loadMachinePrefs(machineId: string, defaultScaling: ScalingMode = DEFAULT_MACHINE_PREFS.scaling): MachineViewPrefs {
  const entry = allMachines()[machineId] as Partial<MachineViewPrefs> | undefined;
  return {
    scaling: SCALING_MODES.includes(entry?.scaling as ScalingMode) ? (entry!.scaling as ScalingMode) : defaultScaling,
    viewOnly: typeof entry?.viewOnly === 'boolean' ? entry.viewOnly : DEFAULT_MACHINE_PREFS.viewOnly,
  };
}

export function saveMachinePrefs(machineId: string, prefs: MachineViewPrefs): void {
  write(MACHINES_KEY, { ...allMachines(), [machineId]: prefs });
}

/** 0 to 1; 1 when nothing valid is stored. */
export function loadVolume(): number {
  const stored = readJson(VOLUME_KEY);
  return typeof stored === 'number' && stored >= 0 && stored <= 1 ? stored : 1;
}

export function saveVolume(volume: number): void {
  write(VOLUME_KEY, volume);
}

export function loadToolbarPinned(): boolean {
  return readJson(PINNED_KEY) === true;
}

export function saveToolbarPinned(pinned: boolean): void {
  write(PINNED_KEY, pinned);
}
