// A live picture must leave the decoder as soon as it is decoded. An H.264 decoder may keep
// pictures for reordering unless the SPS says none is needed: WebKitGTK's decoder (avdec_h264 in
// strict mode) then keeps as many as the level's picture buffer holds, 4 to 6 pictures at
// 720p/1080p, so the screen runs 130-200 ms behind. Our streams are Constrained Baseline, which
// has no B pictures, so every key chunk's SPS that lacks the VUI's bitstream restriction gets one
// saying "no reordering" before it reaches the decoder. Other profiles pass unchanged.

const NAL_SPS = 7;
const BASELINE = 66;

/**
 * The access unit with each Baseline SPS declaring max_num_reorder_frames = 0; the same array
 * when nothing needed changing (the usual case: encoders that write the restriction themselves).
 */
export function declareNoReordering(accessUnit: Uint8Array): Uint8Array {
  const units = parameterSetUnits(accessUnit);
  let changed = false;
  const rewritten = units.map((unit) => {
    if ((accessUnit[unit.start] & 0x1f) !== NAL_SPS) return null;
    const sps = accessUnit.subarray(unit.start, unit.end);
    const replacement = cachedRewrite(sps);
    if (replacement !== null) changed = true;
    return replacement;
  });
  if (!changed) return accessUnit;

  const parts: Uint8Array[] = [];
  let copied = 0;
  units.forEach((unit, i) => {
    const replacement = rewritten[i];
    if (replacement === null) return;
    parts.push(accessUnit.subarray(copied, unit.start), replacement);
    copied = unit.end;
  });
  parts.push(accessUnit.subarray(copied));
  const out = new Uint8Array(parts.reduce((sum, part) => sum + part.length, 0));
  let offset = 0;
  for (const part of parts) {
    out.set(part, offset);
    offset += part.length;
  }
  return out;
}

export interface SpsFields {
  profile: number;
  level: number;
  log2MaxFrameNum: number;
  picOrderCntType: number;
  maxNumRefFrames: number;
  gapsInFrameNumAllowed: boolean;
  widthMbs: number;
  heightMapUnits: number;
  vuiPresent: boolean;
  bitstreamRestriction: boolean;
  maxNumReorderFrames?: number;
  maxDecFrameBuffering?: number;
}

/** The fields of a Baseline-family SPS NAL unit up to the VUI's bitstream restriction. */
export function parseSps(nal: Uint8Array): SpsFields {
  return readSps(nal).fields;
}

// Encoders repeat the same SPS before every key frame: remember the last answer.
let lastInput: Uint8Array | null = null;
let lastOutput: Uint8Array | null = null;

function cachedRewrite(sps: Uint8Array): Uint8Array | null {
  if (lastInput !== null && sameBytes(lastInput, sps)) return lastOutput;
  let output: Uint8Array | null;
  try {
    output = rewriteSps(sps);
  } catch {
    output = null; // an SPS we cannot read goes to the decoder as it came
  }
  lastInput = sps.slice();
  lastOutput = output;
  return output;
}

function rewriteSps(nal: Uint8Array): Uint8Array | null {
  if (nal[1] !== BASELINE) return null;
  const { fields, bits, vuiFlagBit, restrictionFlagBit } = readSps(nal);
  if (fields.bitstreamRestriction) return null;

  const writer = new BitWriter();
  if (fields.vuiPresent) {
    writer.copy(bits, restrictionFlagBit);
  } else {
    writer.copy(bits, vuiFlagBit);
    writer.bit(1); // vui_parameters_present_flag
    // aspect ratio, overscan, video signal, chroma location, timing, NAL HRD, VCL HRD, pic_struct
    for (let i = 0; i < 8; i++) writer.bit(0);
  }
  writer.bit(1); // bitstream_restriction_flag
  writer.bit(1); // motion_vectors_over_pic_boundaries_flag
  writer.ue(2); // max_bytes_per_pic_denom (the value assumed when absent)
  writer.ue(1); // max_bits_per_mb_denom (likewise)
  writer.ue(16); // log2_max_mv_length_horizontal: no limit
  writer.ue(16); // log2_max_mv_length_vertical
  writer.ue(0); // max_num_reorder_frames
  writer.ue(Math.max(1, fields.maxNumRefFrames)); // max_dec_frame_buffering
  writer.bit(1); // rbsp_stop_one_bit
  return Uint8Array.from([nal[0], ...addEmulationPrevention(writer.bytes())]);
}

interface ReadSps {
  fields: SpsFields;
  bits: BitReader;
  vuiFlagBit: number;
  restrictionFlagBit: number;
}

function readSps(nal: Uint8Array): ReadSps {
  if ((nal[0] & 0x1f) !== NAL_SPS) throw new Error('not an SPS');
  const bits = new BitReader(removeEmulationPrevention(nal.subarray(1)));
  const profile = bits.u(8);
  bits.u(8); // constraint flags
  const level = bits.u(8);
  // Profiles above Main add chroma and scaling fields; only the Baseline family is read here.
  if (profile !== 66 && profile !== 77 && profile !== 88) throw new Error(`profile ${profile} not read`);
  bits.ue(); // seq_parameter_set_id
  const log2MaxFrameNum = bits.ue() + 4;
  const picOrderCntType = bits.ue();
  if (picOrderCntType === 0) bits.ue();
  else if (picOrderCntType === 1) {
    bits.u(1);
    bits.se();
    bits.se();
    const cycle = bits.ue();
    for (let i = 0; i < cycle; i++) bits.se();
  }
  const maxNumRefFrames = bits.ue();
  const gapsInFrameNumAllowed = bits.u(1) === 1;
  const widthMbs = bits.ue() + 1;
  const heightMapUnits = bits.ue() + 1;
  if (bits.u(1) === 0) bits.u(1); // frame_mbs_only_flag, mb_adaptive_frame_field_flag
  bits.u(1); // direct_8x8_inference_flag
  if (bits.u(1)) for (let i = 0; i < 4; i++) bits.ue(); // frame cropping
  const vuiFlagBit = bits.position;
  const vuiPresent = bits.u(1) === 1;
  const fields: SpsFields = {
    profile,
    level,
    log2MaxFrameNum,
    picOrderCntType,
    maxNumRefFrames,
    gapsInFrameNumAllowed,
    widthMbs,
    heightMapUnits,
    vuiPresent,
    bitstreamRestriction: false,
  };
  let restrictionFlagBit = -1;
  if (vuiPresent) {
    skipVuiUpToRestriction(bits);
    restrictionFlagBit = bits.position;
    fields.bitstreamRestriction = bits.u(1) === 1;
    if (fields.bitstreamRestriction) {
      bits.u(1);
      for (let i = 0; i < 4; i++) bits.ue();
      fields.maxNumReorderFrames = bits.ue();
      fields.maxDecFrameBuffering = bits.ue();
    }
  }
  return { fields, bits, vuiFlagBit, restrictionFlagBit };
}

function skipVuiUpToRestriction(bits: BitReader): void {
  if (bits.u(1) && bits.u(8) === 255) bits.u(32); // aspect ratio, extended SAR
  if (bits.u(1)) bits.u(1); // overscan
  if (bits.u(1)) {
    bits.u(4); // video format, full range
    if (bits.u(1)) bits.u(24); // colour description
  }
  if (bits.u(1)) {
    bits.ue(); // chroma sample locations
    bits.ue();
  }
  if (bits.u(1)) bits.u(65); // timing info
  const hrd = () => {
    const count = bits.ue() + 1;
    bits.u(8);
    for (let i = 0; i < count; i++) {
      bits.ue();
      bits.ue();
      bits.u(1);
    }
    bits.u(20);
  };
  const nalHrd = bits.u(1);
  if (nalHrd) hrd();
  const vclHrd = bits.u(1);
  if (vclHrd) hrd();
  if (nalHrd || vclHrd) bits.u(1); // low_delay_hrd_flag
  bits.u(1); // pic_struct_present_flag
}

interface Unit {
  start: number;
  end: number;
}

/** The NAL units before the first picture slice (where SPS and PPS stand), without start codes. */
function parameterSetUnits(bytes: Uint8Array): Unit[] {
  const units: Unit[] = [];
  let start = -1;
  for (let i = 0; i + 2 < bytes.length; i++) {
    if (bytes[i] !== 0 || bytes[i + 1] !== 0 || bytes[i + 2] !== 1) continue;
    if (start >= 0) units.push({ start, end: trimZeros(bytes, start, i) });
    start = i + 3;
    const type = bytes[start] & 0x1f;
    if (type === 1 || type === 5) return units; // a slice: no parameter sets after it
    i += 2;
  }
  if (start >= 0 && start < bytes.length) units.push({ start, end: bytes.length });
  return units;
}

function trimZeros(bytes: Uint8Array, start: number, end: number): number {
  while (end > start && bytes[end - 1] === 0) end--; // the zero of a 4-byte start code
  return end;
}

function sameBytes(a: Uint8Array, b: Uint8Array): boolean {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

export function removeEmulationPrevention(bytes: Uint8Array): Uint8Array {
  const out: number[] = [];
  let zeros = 0;
  for (const byte of bytes) {
    if (zeros >= 2 && byte === 3) {
      zeros = 0;
      continue;
    }
    out.push(byte);
    zeros = byte === 0 ? zeros + 1 : 0;
  }
  return Uint8Array.from(out);
}

function addEmulationPrevention(bytes: Uint8Array): number[] {
  const out: number[] = [];
  let zeros = 0;
  for (const byte of bytes) {
    if (zeros >= 2 && byte <= 3) {
      out.push(3);
      zeros = 0;
    }
    out.push(byte);
    zeros = byte === 0 ? zeros + 1 : 0;
  }
  return out;
}

export class BitReader {
  position = 0;
  constructor(readonly bytes: Uint8Array) {}

  u(count: number): number {
    let value = 0;
    for (let i = 0; i < count; i++, this.position++) {
      if (this.position >> 3 >= this.bytes.length) throw new Error('SPS ends early');
      value = value * 2 + ((this.bytes[this.position >> 3] >> (7 - (this.position & 7))) & 1);
    }
    return value;
  }

  ue(): number {
    let zeros = 0;
    while (this.u(1) === 0) if (++zeros > 31) throw new Error('bad Exp-Golomb code');
    return 2 ** zeros - 1 + this.u(zeros);
  }

  se(): number {
    const code = this.ue();
    return code % 2 ? (code + 1) / 2 : -code / 2;
  }

  bitAt(index: number): number {
    return (this.bytes[index >> 3] >> (7 - (index & 7))) & 1;
  }
}

class BitWriter {
  private readonly bits: number[] = [];

  bit(value: number): void {
    this.bits.push(value);
  }

  /** The first `count` bits that `reader` read. */
  copy(reader: BitReader, count: number): void {
    for (let i = 0; i < count; i++) this.bits.push(reader.bitAt(i));
  }

  ue(value: number): void {
    const code = (value + 1).toString(2);
    for (let i = 1; i < code.length; i++) this.bits.push(0);
    for (const digit of code) this.bits.push(digit === '1' ? 1 : 0);
  }

  /** The bits so far, padded with zeros to whole bytes. */
  bytes(): Uint8Array {
    const out = new Uint8Array(Math.ceil(this.bits.length / 8));
    this.bits.forEach((bit, i) => (out[i >> 3] |= bit << (7 - (i & 7))));
    return out;
  }
}
