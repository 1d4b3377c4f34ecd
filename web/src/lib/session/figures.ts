// Texts and colours of the session screen's figures panel.
import { roundHalfUp } from './coords';

export { roundHalfUp };

export const FPS_GOOD = '#34d399';
export const FPS_FAIR = '#facc15';
export const FPS_POOR = '#f87171';

export function fpsDotColor(fps: number): string {
  if (fps >= 20) return FPS_GOOD;
  if (fps >= 10) return FPS_FAIR;
  return FPS_POOR;
}

export const formatFps = (fps: number): string => `${fps} fps`;

/** `bitrate` is in kbit/s; shown in Mbit/s with exactly one decimal. */
export const formatMbps = (bitrateKbps: number): string => `${(bitrateKbps / 1000).toFixed(1)} Mbps`;

export const formatFrames = (frameCount: number): string => `${frameCount} frames`;

export const formatCpu = (cpuPercent: number): string => `CPU: ${Math.round(cpuPercent)}%`;

export const formatRam = (usedMb: number, totalMb: number): string =>
  `RAM: ${(usedMb / 1024).toFixed(1)}/${(totalMb / 1024).toFixed(1)} GB`;

export const formatProcs = (count: number): string => `${count} procs`;
