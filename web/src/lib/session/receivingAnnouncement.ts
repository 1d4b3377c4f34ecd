// When the session screen says "Receiving frames": at the video messages that arrive before the
// showing's first decoded picture, and again at the first video message of each new connection.
// The page's decoder and the window's decoder (through its figures) both go by this one rule.

import { sessionText } from './sessionText';

export const RECEIVING_FRAMES = sessionText('status.receivingFrames');

export class ReceivingAnnouncement {
  private pictureDecoded = false;
  private atNextMessage = false;

  /** A new connection begins: its first video message is announced. */
  newStream(): void {
    this.atNextMessage = true;
  }

  /** A picture came out of the decoder. */
  decoded(): void {
    this.pictureDecoded = true;
  }

  /** Video arrived; true when "Receiving frames" is to be said now. */
  videoArrived(): boolean {
    if (this.pictureDecoded && !this.atNextMessage) return false;
    this.atNextMessage = false;
    return true;
  }
}
