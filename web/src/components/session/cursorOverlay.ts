import type { CursorMessage } from '../../lib/session/cursor';

interface DrawnCursor {
  left: number;
  top: number;
  image: ImageData;
}

/**
 * The remote cursor's state and its drawing on the transparent overlay canvas. Only what changed
 * is drawn: the old cursor's rectangle is cleared and the new one written, and a message that
 * changes nothing draws nothing (the overlay is as large as the picture, so clearing all of it
 * for every move costs a full-size pass).
 */
export class CursorOverlay {
  visible = false;
  x = 0;
  y = 0;
  image: ImageData | null = null;
  hotspotX = 0;
  hotspotY = 0;
  private drawn: DrawnCursor | null = null;
  private changed = true;

  /** Takes position and visibility; a new shape only when its image can be built. */
  apply(message: CursorMessage): void {
    if (message.visible !== this.visible || message.x !== this.x || message.y !== this.y) this.changed = true;
    this.visible = message.visible;
    this.x = message.x;
    this.y = message.y;
    const shape = message.shape;
    if (!shape) return;
    try {
      // Throws when the RGBA length is not width × height × 4.
      this.image = new ImageData(shape.rgba as Uint8ClampedArray<ArrayBuffer>, shape.width, shape.height);
      this.hotspotX = shape.hotspotX;
      this.hotspotY = shape.hotspotY;
      this.changed = true;
    } catch (error) {
      console.error('Cursor shape error:', error);
    }
  }

  /**
   * Writes the shape with its hotspot on the position (the canvas clips) in place of the last
   * one. `cleared`: the canvas was emptied (sized anew), so the cursor is drawn even if unchanged.
   */
  redraw(canvas: HTMLCanvasElement | null, cleared = false): void {
    const context = canvas?.getContext('2d');
    if (!canvas || !context) return;
    if (cleared) this.drawn = null;
    else if (!this.changed) return;
    this.changed = false;
    if (this.drawn) context.clearRect(this.drawn.left, this.drawn.top, this.drawn.image.width, this.drawn.image.height);
    this.drawn = null;
    if (this.visible && this.image) {
      const left = this.x - this.hotspotX;
      const top = this.y - this.hotspotY;
      context.putImageData(this.image, left, top);
      this.drawn = { left, top, image: this.image };
    }
  }
}
