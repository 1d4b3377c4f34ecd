import { apiReportDecoderBacklog, apiReportDecoderFailed } from '../../lib/api';
import { timed } from '../../lib/session/pageTime';
import { markStart } from '../../lib/session/startMarks';
import type { PictureCanvases, PictureFeed, PictureFeedEvents } from './pictureFeed';
import { PictureStateWatch } from './pictureStateWatch';
import { VideoPipeline } from './videoPipeline';

/**
 * The picture when the page decodes and draws it. Which video messages reach the page, and when
 * the picture waits for a key frame, the backend decides: the page tells it of its decoder's
 * failures and backlog, and polls its state for the waiting notice and the measurements.
 */
export function pagePictureFeed(canvases: PictureCanvases, events: PictureFeedEvents): PictureFeed {
  let closed = false;
  const video = new VideoPipeline({
    videoCanvas: canvases.video,
    cursorCanvas: canvases.cursor,
    frameDrawn: (resized) => {
      markStart('first-drawn');
      events.drawn();
      // Sizing the canvases anew clears the cursor's too; otherwise it stays as it was drawn.
      if (resized) events.canvasesCleared();
      events.picture();
    },
    status: events.status,
    frameCount: events.frameCount,
    frameDecoded: () => {
      markStart('first-decoded');
      events.decoded(1);
    },
    pictureSize: (width, height) => events.pictureSize({ width, height }),
    decoderFailed: (message) => {
      if (closed) return;
      apiReportDecoderFailed(message).catch((error) => console.error('Decoder failure report error:', error));
    },
    decoderBacklog: async (waiting, oldestWaitMs) =>
      !closed && (await apiReportDecoderBacklog(waiting, oldestWaitMs)).behind,
  });
  markStart('decoder-created');
  const metrics = video.metrics.metrics;
  // Without a decoder there is no picture to wait for.
  const state = video.decoder ? new PictureStateWatch(metrics, { waitingShown: events.waitingShown }) : null;
  return {
    metrics,
    hasPicture: () => video.hasPicture,
    video: (bytes) => {
      timed('video', () => video.handleMessage(bytes));
      // Without a decoder the messages are all the picture there is.
      if (!video.decoder) events.picture();
    },
    streamStarted: () => state?.start(),
    newStream: () => video.newStream(),
    figures: () => ({ lost: metrics.skippedChunks + video.droppedBeforeKey, waits: metrics.keyFrameWaits }),
    close: () => {
      closed = true;
      state?.close();
      video.close();
    },
  };
}
