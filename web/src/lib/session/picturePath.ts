// Who draws the session's picture: the window ("native") or the page. Asked once for each showing
// of the session screen. The machine list asks at the click, while the session is still being
// created, so that the answer is in when the screen sets up and its decoder is not kept waiting.
import { apiGetPicturePath, type PicturePathAnswer } from '../api';

let ahead: Promise<boolean> | null = null;

export function askPicturePathAhead(): void {
  ahead = askWindowDraws();
}

/** True when the window draws the picture; false on the page path and on every failure to ask. */
export function takePicturePath(): Promise<boolean> {
  const answer = ahead ?? askWindowDraws();
  ahead = null;
  return answer;
}

function askWindowDraws(): Promise<boolean> {
  // A throw of the call itself counts as a failure too.
  return new Promise<PicturePathAnswer | null>((resolve) => resolve(apiGetPicturePath())).then(
    (answer) => answer?.path === 'native',
    (error) => {
      console.warn('Picture path unknown; the page draws the picture:', error);
      return false;
    },
  );
}
