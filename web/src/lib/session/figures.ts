// Texts and colours of the session screen's figures panel, written in the page's language.
import { i18n } from '../../i18n';
import { formatNumber, formatPercent, pluralForm } from '../../i18n/numbers';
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

/** A count with the word that follows it, in the form the count takes ("1 wait", "2 waits"). */
export function formatCount(text: 'frames' | 'dropped' | 'waits' | 'procs', count: number): string {
  return i18n.t(`session.figures.${text}.${pluralForm(count)}`, { [text]: formatNumber(count) });
}

export const formatFps = (fps: number): string => i18n.t('session.figures.fps', { fps: formatNumber(fps) });

/** `bitrate` is in kbit/s; shown in Mbit/s with exactly one decimal. */
export const formatMbps = (bitrateKbps: number): string =>
  i18n.t('session.figures.bitrate', { rate: formatNumber(bitrateKbps / 1000, 1) });

export const formatFrames = (frameCount: number): string => formatCount('frames', frameCount);

export const formatCpu = (cpuPercent: number): string =>
  i18n.t('session.figures.cpu', { percent: formatPercent(Math.round(cpuPercent)) });

export const formatRam = (usedMb: number, totalMb: number): string =>
  i18n.t('session.figures.ram', { used: formatNumber(usedMb / 1024, 1), total: formatNumber(totalMb / 1024, 1) });

export const formatProcs = (count: number): string => formatCount('procs', count);
