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
import {
  QUALITY_COLOURS,
  formatDecode,
  formatDropped,
  formatResolution,
  formatWaits,
  formatRtt,
} from '../../lib/session/connectionQuality';
import type { StreamFigures } from '../../lib/session/statsWindow';
import type { Size } from '../../lib/session/viewport';
import type { ConnectionFigures } from './connectionFigures';

export interface FiguresPanelProps {
  controlsVisible: boolean;
  figures: StreamFigures;
  frameCount: number;
  status: string;
  remoteStats: RemoteStats | null;
  connection: ConnectionFigures | null;
  pictureSize: Size | null;
}

const QUALITY_TITLES = {
  good: 'Connection good: round trip under 100 ms, no frames dropped, decoding under 20 ms',
  fair: 'Connection fair: round trip under 250 ms, at most 5 % of frames dropped, decoding under 40 ms',
  poor: 'Connection poor: round trip 250 ms or more, over 5 % of frames dropped, or decoding 40 ms or more',
} as const;

const box =
  'flex items-center gap-2 rounded-lg border border-surface-700 bg-black/80 px-3 py-1.5 font-mono text-xs text-surface-300 backdrop-blur-[4px]';

function Separator() {
  return <span className="text-surface-600">|</span>;
}

/** Stream figures and the remote machine's statistics, bottom left over the picture. */
export function FiguresPanel({
  controlsVisible,
  figures,
  frameCount,
  status,
  remoteStats,
  connection,
  pictureSize,
}: FiguresPanelProps) {
  return (
    <div
      data-testid="figures-panel"
      className={`absolute bottom-4 left-4 z-10 flex gap-2 transition-opacity duration-300 hover:opacity-100 ${
        controlsVisible ? 'opacity-100' : 'opacity-30'
      }`}
    >
      <div className={box} data-testid="stream-figures">
        <span className="h-1.5 w-1.5 rounded-full" style={{ backgroundColor: fpsDotColor(figures.fps) }} />
        <span title="Decoded video frames per second">{formatFps(figures.fps)}</span>
        <Separator />
        <span title="Every byte received: video, audio, cursor and statistics">{formatMbps(figures.bitrate)}</span>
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
        {/* Announced to assistive technology at every change, "Receiving frames" included. */}
        <span role="status" aria-live="polite" className="sr-only" data-testid="session-status-live">
          {status}
        </span>
      </div>
      {(connection || pictureSize) && (
        <div className={box} data-testid="connection-figures">
          {connection && (
            <>
              <span
                className="h-1.5 w-1.5 rounded-full"
                data-quality={connection.quality}
                title={QUALITY_TITLES[connection.quality]}
                style={{ backgroundColor: QUALITY_COLOURS[connection.quality] }}
              />
              <span title="Round trip of a WebSocket ping to the server">{formatRtt(connection.rttMs)}</span>
              <Separator />
              <span title="Median decode time of the recent frames">{formatDecode(connection.decodeMs)}</span>
              <Separator />
              <span title="Video frames dropped: by the backend's full queue and the page's decoder gate">
                {formatDropped(connection.dropped)}
              </span>
              <Separator />
              <span title="Times the picture stopped to wait for a key frame" data-testid="picture-waits">
                {formatWaits(connection.waits)}
              </span>
            </>
          )}
          {connection && pictureSize && <Separator />}
          {pictureSize && (
            <span title="The remote picture's size" data-testid="picture-size">
              {formatResolution(pictureSize.width, pictureSize.height)}
            </span>
          )}
        </div>
      )}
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
