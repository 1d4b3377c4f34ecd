import { useTranslation } from 'react-i18next';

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
import { RECEIVING_FRAMES } from '../../lib/session/receivingAnnouncement';
import { writeSessionText, type SessionText } from '../../lib/session/sessionText';
import type { StreamFigures } from '../../lib/session/statsWindow';
import type { Size } from '../../lib/session/viewport';
import type { ConnectionFigures } from './connectionFigures';
import { overPicture } from './overPicture';

export interface FiguresPanelProps {
  controlsVisible: boolean;
  figures: StreamFigures;
  frameCount: number;
  status: SessionText;
  remoteStats: RemoteStats | null;
  connection: ConnectionFigures | null;
  pictureSize: Size | null;
}

const box =
  'flex items-center gap-2 rounded-lg border border-surface-700 bg-black/80 px-3 py-1.5 font-mono text-xs text-surface-300 backdrop-blur-[4px] native:bg-black native:backdrop-blur-none';

const DECODE_TITLES = {
  page: 'session.figures.decodeTitle',
  window: 'session.figures.windowDecodeTitle',
} as const satisfies Record<ConnectionFigures['decoder'], string>;

function Separator() {
  return <span className="text-surface-600">|</span>;
}

/**
 * Stream figures and the remote machine's statistics, bottom left over the picture; its boxes wrap
 * onto more rows in a narrow window. Each box floats over the picture on its own, so the gaps
 * between them show the picture.
 */
export function FiguresPanel({
  controlsVisible,
  figures,
  frameCount,
  status,
  remoteStats,
  connection,
  pictureSize,
}: FiguresPanelProps) {
  const { t } = useTranslation();
  const statusText = writeSessionText(status);
  return (
    <div
      data-testid="figures-panel"
      className={`pointer-events-auto flex min-w-0 flex-wrap items-end gap-2 transition-opacity duration-300 hover:opacity-100 ${
        controlsVisible ? 'opacity-100' : 'opacity-30'
      }`}
    >
      <div className={box} data-testid="stream-figures" {...overPicture}>
        <span className="h-1.5 w-1.5 rounded-full" style={{ backgroundColor: fpsDotColor(figures.fps) }} />
        <span title={t('session.figures.fpsTitle')}>{formatFps(figures.fps)}</span>
        <Separator />
        <span title={t('session.figures.bitrateTitle')}>{formatMbps(figures.bitrate)}</span>
        <Separator />
        <span>{formatFrames(frameCount)}</span>
        {status.key !== RECEIVING_FRAMES.key && (
          <>
            <Separator />
            <span className="text-fair" data-testid="session-status">
              {statusText}
            </span>
          </>
        )}
        {/* Announced to assistive technology at every change, "Receiving frames" included. */}
        <span role="status" aria-live="polite" className="sr-only" data-testid="session-status-live">
          {statusText}
        </span>
      </div>
      {(connection || pictureSize) && (
        <div className={box} data-testid="connection-figures" {...overPicture}>
          {connection && (
            <>
              <span
                className="h-1.5 w-1.5 rounded-full"
                data-quality={connection.quality}
                title={t(`session.figures.quality.${connection.quality}`)}
                style={{ backgroundColor: QUALITY_COLOURS[connection.quality] }}
              />
              <span title={t('session.figures.rttTitle')}>{formatRtt(connection.rttMs)}</span>
              <Separator />
              <span title={t(DECODE_TITLES[connection.decoder])} data-testid="decode-time">
                {formatDecode(connection.decodeMs)}
              </span>
              <Separator />
              <span title={t('session.figures.droppedTitle')}>{formatDropped(connection.dropped)}</span>
              <Separator />
              <span title={t('session.figures.waitsTitle')} data-testid="picture-waits">
                {formatWaits(connection.waits)}
              </span>
            </>
          )}
          {connection && pictureSize && <Separator />}
          {pictureSize && (
            <span title={t('session.figures.pictureSizeTitle')} data-testid="picture-size">
              {formatResolution(pictureSize.width, pictureSize.height)}
            </span>
          )}
        </div>
      )}
      {remoteStats && (
        <div className={box} data-testid="remote-stats" {...overPicture}>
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
