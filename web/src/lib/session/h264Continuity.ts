// Notices when an H.264 stream has lost a reference picture, so that the page stops feeding
// the decoder pictures it cannot decode. The backend drops messages when its queue is full;
// a lost IDR picture followed by its deltas makes WebKit's decoder fail for good ("Decode
// error"), and a lost reference picture smears every following delta until the next key.
//
// Each reference picture's frame_num is the previous reference picture's plus one (modulo
// MaxFrameNum) unless the sequence allows gaps; a picture whose frame_num is neither the
// previous reference's nor the next one follows a lost reference. Only the few header fields
// needed for that are read: from the SPS log2_max_frame_num and the gaps flag, from the PPS
// its SPS, from the first slice of a picture nal_ref_idc, its type and frame_num. Anything
// unreadable counts as intact: the check only ever holds back pictures it is sure about.

const NAL_SLICE = 1;
const NAL_IDR = 5;
const NAL_SPS = 7;
const NAL_PPS = 8;

interface SequenceInfo {
  log2MaxFrameNum: number;
  gapsAllowed: boolean;
  separateColourPlane: boolean;
}

export class H264Continuity {
  private readonly sequences = new Map<number, SequenceInfo>();
  private readonly pictureSequence = new Map<number, number>();
  private prevRefFrameNum: number | null = null;

  /**
   * Reads one access unit (Annex B). False when it follows a lost reference picture; the
   * state then stays as it was, so every later delta is refused until a key picture, which
   * starts the chain anew (`key`: the sender marked it as one).
   */
  accept(accessUnit: Uint8Array, key = false): boolean {
    for (const nal of nalUnits(accessUnit)) {
      const type = nal[0] & 0x1f;
      try {
        if (type === NAL_SPS) this.readSequence(nal);
        else if (type === NAL_PPS) this.readPicture(nal);
        else if (type === NAL_SLICE || type === NAL_IDR) return this.readSlice(nal, type === NAL_IDR || key);
      } catch {
        return true;
      }
    }
    return true;
  }

  private readSequence(nal: Uint8Array): void {
    const bits = new BitReader(unescape(nal), 1);
    const profile = bits.u(8);
    bits.u(16); // constraint flags, level
    const id = bits.ue();
    let separateColourPlane = false;
    if ([100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135].includes(profile)) {
      const chromaFormat = bits.ue();
      if (chromaFormat === 3) separateColourPlane = bits.u(1) === 1;
      bits.ue(); // bit depth luma
      bits.ue(); // bit depth chroma
      bits.u(1); // qpprime_y_zero_transform_bypass
      if (bits.u(1) === 1) throw new Error('scaling matrices are not read');
    }
    const log2MaxFrameNum = bits.ue() + 4;
    const pocType = bits.ue();
    if (pocType === 0) bits.ue();
    else if (pocType === 1) {
      bits.u(1);
      bits.se();
      bits.se();
      const cycle = bits.ue();
      for (let i = 0; i < cycle; i++) bits.se();
    }
    bits.ue(); // max_num_ref_frames
    const gapsAllowed = bits.u(1) === 1;
    this.sequences.set(id, { log2MaxFrameNum, gapsAllowed, separateColourPlane });
  }

  private readPicture(nal: Uint8Array): void {
    const bits = new BitReader(unescape(nal.subarray(0, 16)), 1);
    const id = bits.ue();
    this.pictureSequence.set(id, bits.ue());
  }

  private readSlice(nal: Uint8Array, startsChain: boolean): boolean {
    const bits = new BitReader(unescape(nal.subarray(0, 24)), 1);
    if (bits.ue() !== 0) return true; // not the picture's first slice
    bits.ue(); // slice_type
    const sequence = this.sequences.get(this.pictureSequence.get(bits.ue()) ?? -1);
    if (!sequence) return true;
    if (sequence.separateColourPlane) bits.u(2);
    const frameNum = bits.u(sequence.log2MaxFrameNum);
    const isReference = (nal[0] & 0x60) !== 0;
    if (startsChain) {
      this.prevRefFrameNum = isReference ? frameNum : null;
      return true;
    }
    const prev = this.prevRefFrameNum;
    if (prev !== null && !sequence.gapsAllowed) {
      const next = (prev + 1) % (1 << sequence.log2MaxFrameNum);
      if (frameNum !== prev && frameNum !== next) return false;
    }
    if (isReference) this.prevRefFrameNum = frameNum;
    return true;
  }
}

/** The NAL units of an Annex B byte stream, without their start codes. */
export function* nalUnits(stream: Uint8Array): Generator<Uint8Array> {
  let start = -1;
  let i = 0;
  while (i + 2 < stream.length) {
    if (stream[i] === 0 && stream[i + 1] === 0 && stream[i + 2] === 1) {
      if (start >= 0) yield trimZeros(stream.subarray(start, i));
      i += 3;
      start = i;
    } else {
      i += 1;
    }
  }
  if (start >= 0 && start < stream.length) yield stream.subarray(start);
}

function trimZeros(nal: Uint8Array): Uint8Array {
  let end = nal.length;
  while (end > 0 && nal[end - 1] === 0) end -= 1;
  return nal.subarray(0, end);
}

/** Removes emulation prevention bytes (00 00 03 → 00 00). */
function unescape(nal: Uint8Array): Uint8Array {
  const out = new Uint8Array(nal.length);
  let length = 0;
  let zeros = 0;
  for (const byte of nal) {
    if (zeros >= 2 && byte === 3) {
      zeros = 0;
      continue;
    }
    zeros = byte === 0 ? zeros + 1 : 0;
    out[length++] = byte;
  }
  return out.subarray(0, length);
}

class BitReader {
  private position: number;

  constructor(
    private readonly bytes: Uint8Array,
    startByte: number,
  ) {
    this.position = startByte * 8;
  }

  u(count: number): number {
    let value = 0;
    for (let i = 0; i < count; i++) {
      const byte = this.position >> 3;
      if (byte >= this.bytes.length) throw new Error('past the end');
      value = value * 2 + ((this.bytes[byte] >> (7 - (this.position & 7))) & 1);
      this.position += 1;
    }
    return value;
  }

  ue(): number {
    let zeros = 0;
    while (this.u(1) === 0) {
      zeros += 1;
      if (zeros > 31) throw new Error('bad exp-Golomb code');
    }
    return 2 ** zeros - 1 + this.u(zeros);
  }

  se(): number {
    const k = this.ue();
    return k % 2 === 1 ? (k + 1) / 2 : -(k / 2);
  }
}
