import type { RemoteStats } from '../../lib/api';
import {
  fpsDotColor,
  formatCpu,
  formatFps,
  formatFrames,
  formatMbps,
  formatProcs,
  formatRam,
} from '../../lib/session/figures';
import type { StreamFigures } from '../../lib/session/statsWindow';

export interface FiguresPanelProps {
  controlsVisible: boolean;
  figures: StreamFigures;
  frameCount: number;
  status: string;
  remoteStats: RemoteStats | null;
}

const box =
  'flex items-center gap-2 rounded-lg border border-surface-700 bg-black/80 px-3 py-1.5 font-mono text-xs text-surface-300 backdrop-blur-[4px]';

function Separator() {
  return <span className="text-surface-600">|</span>;
}

/** Stream figures and the remote machine's statistics, bottom left over the picture. */
export function FiguresPanel({ controlsVisible, figures, frameCount, status, remoteStats }: FiguresPanelProps) {
  return (
    <div
      data-testid="figures-panel"
      className={`absolute bottom-4 left-4 z-10 flex gap-2 transition-opacity duration-300 hover:opacity-100 ${
        controlsVisible ? 'opacity-100' : 'opacity-30'
      }`}
    >
      <div className={box} data-testid="stream-figures">
        <span className="h-1.5 w-1.5 rounded-full" style={{ backgroundColor: fpsDotColor(figures.fps) }} />
        <span>{formatFps(figures.fps)}</span>
        <Separator />
        <span>{formatMbps(figures.bitrate)}</span>
        <Separator />
        <span>{formatFrames(frameCount)}</span>
        {status !== 'Receiving frames' && (
          <>
            <Separator />
            <span className="text-fair" data-testid="session-status">
              {status}
            </span>
          </>
        )}
      </div>
      {remoteStats && (
        <div className={box} data-testid="remote-stats">
          <span>{formatCpu(remoteStats.cpu_percent)}</span>
          <Separator />
          <span>{formatRam(remoteStats.mem_used_mb, remoteStats.mem_total_mb)}</span>
          <Separator />
          <span>{formatProcs(remoteStats.process_count)}</span>
        </div>
      )}
    </div>
  );
}
