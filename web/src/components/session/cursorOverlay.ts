import type { CursorMessage } from '../../lib/session/cursor';

/** The remote cursor's state and its drawing on the transparent overlay canvas. */
export class CursorOverlay {
  visible = false;
  x = 0;
  y = 0;
  image: ImageData | null = null;
  hotspotX = 0;
  hotspotY = 0;

  /** Takes position and visibility; a new shape only when its image can be built. */
  apply(message: CursorMessage): void {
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
    } catch (error) {
      console.error('Cursor shape error:', error);
    }
  }

  /** Clears the overlay and writes the shape with its hotspot on the position; the canvas clips. */
  redraw(canvas: HTMLCanvasElement | null): void {
    const context = canvas?.getContext('2d');
    if (!canvas || !context) return;
    context.clearRect(0, 0, canvas.width, canvas.height);
    if (this.visible && this.image) {
      context.putImageData(this.image, this.x - this.hotspotX, this.y - this.hotspotY);
    }
  }
}
