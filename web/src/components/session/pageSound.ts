import { markStart } from '../../lib/session/startMarks';
import { AudioPlayer } from './audioPlayer';

/** The sound is set up by then even when no picture has come. */
export const SOUND_AFTER_MS = 1000;

/**
 * The sound when the page plays it. Its audio context takes 0.05-0.15 s of the page's thread to
 * make: it is made once the first picture is drawn (or after a second without one), not on the
 * way to that picture. Sound that arrives before is dropped, as sound that arrives late always
 * is. A press or key on the page asks a context the web view holds suspended to play.
 */
export class PageSound {
  readonly player: AudioPlayer;
  private opened = false;
  private readonly openTimer: number;
  private readonly resume = () => this.player.resume();

  /** `suspended` hears whether the context waits for a click or key before it plays. */
  constructor(suspended: (waiting: boolean) => void) {
    this.player = new AudioPlayer(suspended, false);
    this.openTimer = window.setTimeout(() => this.open(), SOUND_AFTER_MS);
    window.addEventListener('pointerdown', this.resume);
    window.addEventListener('keydown', this.resume);
  }

  /** A picture was drawn: the first one is on the screen before the context is made. */
  pictureDrawn(): void {
    if (!this.opened) window.setTimeout(() => this.open(), 0);
  }

  /** One audio message. */
  play(bytes: Uint8Array): void {
    this.player.play(bytes);
  }

  close(): void {
    this.opened = true; // a context is never made after this
    window.clearTimeout(this.openTimer);
    window.removeEventListener('pointerdown', this.resume);
    window.removeEventListener('keydown', this.resume);
    this.player.close();
  }

  private open(): void {
    if (this.opened) return;
    this.opened = true;
    window.clearTimeout(this.openTimer);
    this.player.open();
    markStart('audio-created');
  }
}
