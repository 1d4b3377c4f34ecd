import { sessionText } from '../../lib/session/sessionText';
import { markStart } from '../../lib/session/startMarks';
import { dropSpareDecoder } from './decoderWarmUp';
import { NativePictureFeed } from './nativePictureFeed';
import type { PictureCanvases, PictureFeed, PictureFeedEvents } from './pictureFeed';

/**
 * The picture when the window draws it over the page: the page decodes nothing and learns of the
 * picture from the window decoder's figures. The canvases keep the picture's size, so input maps
 * to the same remote coordinates as on the page path; the video canvas itself stays empty.
 */
export function windowPictureFeed(canvases: PictureCanvases, events: PictureFeedEvents): PictureFeed {
  const feed = new NativePictureFeed({
    status: events.status,
    framesDecoded: (count) => {
      markStart('first-decoded');
      events.picture();
      events.decoded(count);
    },
    videoBytes: events.windowVideoBytes,
    frameCount: events.frameCount,
    pictureSize: (width, height) => {
      for (const canvas of [canvases.video(), canvases.cursor()]) {
        if (!canvas) continue;
        canvas.width = width;
        canvas.height = height;
      }
      events.canvasesCleared();
      events.pictureSize({ width, height });
    },
    waitingShown: events.waitingShown,
  });
  // The decoder made ready for the page will not be taken: it gives its resources back.
  dropSpareDecoder();
  events.status(sessionText('status.decoderReady'));
  void feed.start().then(events.windowDraws);
  return {
    metrics: feed.metrics.metrics,
    hasPicture: () => feed.hasPicture,
    // Video reaches the page only before the window has taken the stream over: nothing to do with it.
    video: () => {},
    streamStarted: () => {},
    newStream: () => feed.newStream(),
    figures: () => ({ lost: feed.gateDropped, waits: feed.waits, windowDecodeMs: feed.decodeMs }),
    close: () => feed.close(),
  };
}
