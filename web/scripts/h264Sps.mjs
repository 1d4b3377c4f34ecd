// Just enough of H.264 Annex B to look at a Constrained Baseline SPS: split NAL units, remove and
// restore emulation prevention bytes, read the fields up to the VUI, and write an SPS without its
// VUI (to show what a decoder does with a stream that does not declare "no reordering").

/** NAL units of an Annex B byte string, without start codes. */
export function nalUnits(bytes) {
  const starts = [];
  for (let i = 0; i + 2 < bytes.length; i++) {
    if (bytes[i] === 0 && bytes[i + 1] === 0 && bytes[i + 2] === 1) {
      starts.push(i + 3);
      i += 2;
    }
  }
  return starts.map((start, k) => {
    let end = k + 1 < starts.length ? starts[k + 1] - 3 : bytes.length;
    while (end > start && bytes[end - 1] === 0) end--; // trailing zeros belong to the next start code
    return bytes.subarray(start, end);
  });
}

function unescape(bytes) {
  const out = [];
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

function escape(bytes) {
  const out = [];
  let zeros = 0;
  for (const byte of bytes) {
    if (zeros >= 2 && byte <= 3) {
      out.push(3);
      zeros = 0;
    }
    out.push(byte);
    zeros = byte === 0 ? zeros + 1 : 0;
  }
  return Uint8Array.from(out);
}

class BitReader {
  constructor(bytes) {
    this.bytes = bytes;
    this.position = 0;
  }
  u(bits) {
    let value = 0;
    for (let i = 0; i < bits; i++, this.position++) {
      if (this.position >> 3 >= this.bytes.length) throw new Error('SPS ends early');
      value = value * 2 + ((this.bytes[this.position >> 3] >> (7 - (this.position & 7))) & 1);
    }
    return value;
  }
  ue() {
    let zeros = 0;
    while (this.u(1) === 0) zeros++;
    return 2 ** zeros - 1 + this.u(zeros);
  }
}

/**
 * The fields of a Baseline SPS NAL unit (profile 66, 77 or 88) that decide whether a decoder may
 * hold pictures back: the level, reference frames, and the VUI's bitstream restriction.
 */
export function parseSps(nal) {
  if ((nal[0] & 0x1f) !== 7) throw new Error('not an SPS');
  const reader = new BitReader(unescape(nal.subarray(1)));
  const sps = { profile: reader.u(8), constraints: reader.u(8), level: reader.u(8) };
  if (![66, 77, 88].includes(sps.profile)) throw new Error(`profile ${sps.profile} has extra SPS fields`);
  reader.ue(); // seq_parameter_set_id
  reader.ue(); // log2_max_frame_num_minus4
  sps.picOrderCntType = reader.ue();
  if (sps.picOrderCntType === 0) reader.ue();
  else if (sps.picOrderCntType === 1) throw new Error('pic_order_cnt_type 1 is not handled');
  sps.maxNumRefFrames = reader.ue();
  reader.u(1); // gaps_in_frame_num_value_allowed_flag
  sps.widthMbs = reader.ue() + 1;
  sps.heightMapUnits = reader.ue() + 1;
  sps.frameMbsOnly = reader.u(1) === 1;
  if (!sps.frameMbsOnly) reader.u(1);
  reader.u(1); // direct_8x8_inference_flag
  if (reader.u(1)) for (let i = 0; i < 4; i++) reader.ue();
  sps.vuiBit = reader.position;
  sps.vuiPresent = reader.u(1) === 1;
  sps.bitstreamRestriction = false;
  if (sps.vuiPresent) readVui(reader, sps);
  return sps;
}

function readVui(reader, sps) {
  if (reader.u(1) && reader.u(8) === 255) reader.u(32); // aspect ratio (extended SAR)
  if (reader.u(1)) reader.u(1); // overscan
  if (reader.u(1)) {
    reader.u(4); // video_format, full range
    if (reader.u(1)) reader.u(24); // colour description
  }
  if (reader.u(1)) {
    reader.ue();
    reader.ue();
  }
  if (reader.u(1)) reader.u(65); // timing info
  const hrd = () => {
    const count = reader.ue() + 1;
    reader.u(8);
    for (let i = 0; i < count; i++) {
      reader.ue();
      reader.ue();
      reader.u(1);
    }
    reader.u(20);
  };
  const nalHrd = reader.u(1);
  if (nalHrd) hrd();
  const vclHrd = reader.u(1);
  if (vclHrd) hrd();
  if (nalHrd || vclHrd) reader.u(1);
  reader.u(1); // pic_struct_present_flag
  sps.bitstreamRestriction = reader.u(1) === 1;
  if (sps.bitstreamRestriction) {
    reader.u(1);
    for (let i = 0; i < 4; i++) reader.ue();
    sps.maxNumReorderFrames = reader.ue();
    sps.maxDecFrameBuffering = reader.ue();
  }
}

/** The same SPS with vui_parameters_present_flag = 0 and nothing after it. */
export function spsWithoutVui(nal) {
  const sps = parseSps(nal);
  const body = unescape(nal.subarray(1));
  const bits = [];
  for (let i = 0; i < sps.vuiBit; i++) bits.push((body[i >> 3] >> (7 - (i & 7))) & 1);
  bits.push(0, 1); // no VUI, then the stop bit
  while (bits.length % 8) bits.push(0);
  const out = new Uint8Array(bits.length / 8);
  bits.forEach((bit, i) => (out[i >> 3] |= bit << (7 - (i & 7))));
  return Uint8Array.from([nal[0], ...escape(out)]);
}

/** An access unit (Annex B) with every SPS replaced by `rewrite(sps)`. */
export function rewriteSps(accessUnit, rewrite) {
  const parts = [];
  for (const nal of nalUnits(accessUnit)) parts.push(0, 0, 0, 1, ...((nal[0] & 0x1f) === 7 ? rewrite(nal) : nal));
  return Uint8Array.from(parts);
}
