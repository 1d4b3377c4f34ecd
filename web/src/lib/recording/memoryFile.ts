/**
 * A file being written in memory at given positions, as a muxer writes it: mostly appended, with
 * a few earlier bytes rewritten at the end (box and element sizes). The pieces are kept as they
 * come, never copied into one growing buffer, so the peak is the file's size and not twice it.
 */
export class MemoryFile {
  private readonly pieces: { position: number; data: Uint8Array }[] = [];
  private length = 0;

  get size(): number {
    return this.length;
  }

  write(data: Uint8Array, position: number): void {
    if (position > this.length) {
      this.append(new Uint8Array(position - this.length)); // a gap reads as zeros
    }
    const end = position + data.length;
    // Rewrite what already exists, then append the rest.
    for (const piece of this.pieces) {
      const pieceEnd = piece.position + piece.data.length;
      if (pieceEnd <= position || piece.position >= end) continue;
      const from = Math.max(position, piece.position);
      const to = Math.min(end, pieceEnd);
      piece.data.set(data.subarray(from - position, to - position), from - piece.position);
    }
    if (end > this.length) this.append(data.slice(this.length - position));
  }

  /** A sink for a muxer that writes `{ type: 'write', data, position }` chunks. */
  writable(): WritableStream<{ type: 'write'; data: Uint8Array; position: number }> {
    return new WritableStream({ write: (chunk) => this.write(chunk.data, chunk.position) });
  }

  toBlob(type: string): Blob {
    return new Blob(
      this.pieces.map((piece) => piece.data as Uint8Array<ArrayBuffer>),
      { type },
    );
  }

  private append(data: Uint8Array): void {
    this.pieces.push({ position: this.length, data });
    this.length += data.length;
  }
}
