import { parseCursorMessage, type CursorMessage } from '../../lib/session/cursor';
import { MSG_AUDIO_FRAME, MSG_CURSOR_UPDATE, MSG_VIDEO_FRAME } from '../../lib/session/messages';
import { timed } from '../../lib/session/pageTime';
import { markStart } from '../../lib/session/startMarks';

export interface MessageTargets {
  video(bytes: Uint8Array): void;
  /** Null when the window plays the sound: none is expected here then. */
  audio: ((bytes: Uint8Array) => void) | null;
  cursor(message: CursorMessage): void;
}

/** Hands a fetched message on by its type byte; other types count in the figures and are otherwise ignored. */
export function routeMessage(bytes: Uint8Array, targets: MessageTargets): void {
  markStart('first-message');
  switch (bytes[0]) {
    case MSG_VIDEO_FRAME:
      markStart('first-video');
      targets.video(bytes);
      break;
    case MSG_AUDIO_FRAME: {
      const audio = targets.audio;
      if (audio) timed('audio', () => audio(bytes));
      break;
    }
    case MSG_CURSOR_UPDATE:
      timed('cursor', () => {
        const message = parseCursorMessage(bytes);
        if (message) targets.cursor(message);
      });
      break;
    default:
  }
}
