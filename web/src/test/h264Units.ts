// Small H.264 pieces for tests: OpenH264's Baseline SPS (15-bit frame_num) and slices whose
// headers carry a chosen frame_num, each with its Annex B start code.

export const START_CODE = [0, 0, 0, 1];
export const BASELINE_SPS = Uint8Array.from([0x67, 0x42, 0xc0, 0x28, 0x8c, 0x8d, 0x40, 0x3c, 0x01, 0x13, 0xf2, 0xa0]);

/** A slice NAL unit: first_mb 0, slice_type P (or I for an IDR), pps 0, then frame_num. */
export function slice({ idr = false, reference = true, frameNum }: { idr?: boolean; reference?: boolean; frameNum: number }) {
  const bits: number[] = [];
  const ue = (value: number) => {
    const code = (value + 1).toString(2);
    for (let i = 1; i < code.length; i++) bits.push(0);
    for (const digit of code) bits.push(Number(digit));
  };
  ue(0);
  ue(idr ? 2 : 0);
  ue(0);
  for (let i = 14; i >= 0; i--) bits.push((frameNum >> i) & 1);
  bits.push(1); // something after the header
  const body = new Uint8Array(Math.ceil(bits.length / 8) + 2).fill(0xff);
  body.fill(0, 0, Math.ceil(bits.length / 8));
  bits.forEach((bit, i) => (body[i >> 3] |= bit << (7 - (i & 7))));
  const header = (reference || idr ? 0x60 : 0x00) | (idr ? 5 : 1);
  return Uint8Array.from([...START_CODE, header, ...body]);
}

/** An access unit with the SPS in front, as encoders send key frames. */
export const withSps = (unit: Uint8Array) => Uint8Array.from([...START_CODE, ...BASELINE_SPS, ...unit]);

/** A video message (type 0x01, 13 header bytes) around an access unit. */
export function videoMessage(accessUnit: Uint8Array, { key, frameNumber = 0 }: { key: boolean; frameNumber?: number }) {
  const message = new Uint8Array(14 + accessUnit.length);
  message[0] = 0x01;
  message[9] = key ? 1 : 0;
  new DataView(message.buffer).setUint32(10, frameNumber, true);
  message.set(accessUnit, 14);
  return message;
}
