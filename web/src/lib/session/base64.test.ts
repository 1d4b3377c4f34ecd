import { describe, expect, it } from 'vitest';

import { decodeBase64, decodeBase64Fallback } from './base64';

describe('decodeBase64', () => {
  const bytes = Uint8Array.from({ length: 300 }, (_, i) => (i * 37) & 0xff);
  const text = Buffer.from(bytes).toString('base64');

  it.each([
    ['native or fallback', decodeBase64],
    ['fallback loop', decodeBase64Fallback],
  ])('%s decodes every byte value', (_name, decode) => {
    expect(decode(text)).toEqual(bytes);
    expect(Array.from(decode('AQ=='))).toEqual([1]);
    expect(decode('')).toHaveLength(0);
  });

  it.each([
    ['native or fallback', decodeBase64],
    ['fallback loop', decodeBase64Fallback],
  ])('%s refuses text that is not base64', (_name, decode) => {
    expect(() => decode('not base64!')).toThrow();
  });
});
