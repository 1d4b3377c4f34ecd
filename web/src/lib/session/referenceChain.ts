// Notices a lost reference picture in an H.264 stream from the stream itself, whatever the agent
// puts in its message headers. Every reference picture advances the slice header's frame_num by
// one (modulo MaxFrameNum, reset to 0 by an IDR picture), and every picture carries the
// previous reference's frame_num + 1. A picture whose frame_num is anything else follows a gap:
// a reference it may predict from never arrived (dropped by a full queue, a lost message), and
// decoding it would feed the decoder a broken chain. Non-reference pictures do not advance it,
// so losing one of those is not a gap.

import { BitReader, parseSps, removeEmulationPrevention } from './spsReordering';

const NAL_SLICE = 1;
const NAL_IDR = 5;
const NAL_SPS = 7;

export type ChainVerdict =
  /** An IDR picture: the chain starts afresh. */
  | 'restart'
  /** The picture follows its predecessors without a gap (or the stream cannot be checked). */
  | 'intact'
  /** A reference is missing before this picture. */
  | 'broken';

export class ReferenceChain {
  private log2MaxFrameNum: number | null = null;
  private gapsAllowed = false;
  // The picture size of the last SPS, in macroblocks; null before the first or when unreadable.
  private size: string | null = null;
  /**
   * Whether the last 'broken' verdict came from parameter sets of a new picture size arriving
   * with a picture that is not an IDR: a decoder cannot start the new size from it.
   */
  brokenBySize = false;
  // frame_num of the last reference picture; null before the first IDR and after a break.
  private previousReference: number | null = null;

  /** Reads one access unit (Annex B) and says whether its references are all there. */
  check(accessUnit: Uint8Array): ChainVerdict {
    let resized = false;
    for (const unit of nalUnits(accessUnit)) {
      const type = unit[0] & 0x1f;
      if (type === NAL_SPS) resized = this.readSps(unit) || resized;
      else if (type === NAL_SLICE || type === NAL_IDR) {
        if (resized && type !== NAL_IDR) {
          this.previousReference = null;
          this.brokenBySize = true;
          return 'broken';
        }
        const verdict = this.checkSlice(unit, type === NAL_IDR);
        if (verdict !== 'broken' || this.previousReference !== null) this.brokenBySize = false;
        return verdict;
      }
    }
    return 'intact'; // no picture in it (parameter sets, delimiters): nothing to lose
  }

  /** Forgets the chain: the next non-IDR picture counts as broken (a new connection, a new decoder). */
  reset(): void {
    this.previousReference = null;
  }

  /** Reads the SPS; true when it changes a known picture size. */
  private readSps(unit: Uint8Array): boolean {
    try {
      const sps = parseSps(unit);
      this.log2MaxFrameNum = sps.log2MaxFrameNum;
      this.gapsAllowed = sps.gapsInFrameNumAllowed;
      const size = `${sps.widthMbs}x${sps.heightMapUnits}`;
      const changed = this.size !== null && this.size !== size;
      this.size = size;
      return changed;
    } catch {
      this.log2MaxFrameNum = null; // a profile we do not read: no checking
      this.size = null;
      return false;
    }
  }

  private checkSlice(unit: Uint8Array, idr: boolean): ChainVerdict {
    const isReference = (unit[0] & 0x60) !== 0;
    const frameNum = this.frameNum(unit);
    if (idr) {
      this.previousReference = frameNum ?? 0;
      return 'restart';
    }
    // Without a readable SPS, or where the encoder may leave gaps on purpose, nothing is known.
    if (frameNum === null || this.gapsAllowed) return 'intact';
    if (this.previousReference === null) return 'broken';
    const expected = (this.previousReference + 1) % 2 ** this.log2MaxFrameNum!;
    if (frameNum !== expected) {
      this.previousReference = null;
      return 'broken';
    }
    if (isReference) this.previousReference = frameNum;
    return 'intact';
  }

  private frameNum(unit: Uint8Array): number | null {
    if (this.log2MaxFrameNum === null) return null;
    try {
      // The header's first fields fit in the first few bytes.
      const bits = new BitReader(removeEmulationPrevention(unit.subarray(1, 24)));
      bits.ue(); // first_mb_in_slice
      bits.ue(); // slice_type
      bits.ue(); // pic_parameter_set_id
      return bits.u(this.log2MaxFrameNum);
    } catch {
      return null;
    }
  }
}

/** The NAL units of an Annex B byte stream, without their start codes. */
export function nalUnits(bytes: Uint8Array): Uint8Array[] {
  const units: Uint8Array[] = [];
  let start = -1;
  for (let i = 0; i + 2 < bytes.length; i++) {
    if (bytes[i] !== 0 || bytes[i + 1] !== 0 || bytes[i + 2] !== 1) continue;
    if (start >= 0) units.push(bytes.subarray(start, trailingZerosTrimmed(bytes, start, i)));
    start = i + 3;
    i += 2;
  }
  if (start >= 0 && start < bytes.length) units.push(bytes.subarray(start));
  return units;
}

function trailingZerosTrimmed(bytes: Uint8Array, start: number, end: number): number {
  while (end > start && bytes[end - 1] === 0) end--;
  return end;
}
