import { describe, expect, it } from 'vitest';

import { recordingFileName } from './fileName';
import { RECORDING_TYPES, chooseRecordingType } from './types';

describe('recordingFileName', () => {
  it.each([
    ['video/mp4;codecs=avc1.42001f', 'kelvane-2025-03-07T09-41-05.mp4'],
    ['video/mp4', 'kelvane-2025-03-07T09-41-05.mp4'],
    ['video/webm;codecs=vp9', 'kelvane-2025-03-07T09-41-05.webm'],
    ['video/webm;codecs=vp8', 'kelvane-2025-03-07T09-41-05.webm'],
  ])('names a %s recording stopped at 09:41:05.123 UTC', (type, name) => {
    expect(recordingFileName(new Date(Date.UTC(2025, 2, 7, 9, 41, 5, 123)), type)).toBe(name);
  });

  it('writes the time in UTC whatever the local zone says', () => {
    // 23:59:59.999 in UTC is already the next day in most zones east of it.
    expect(recordingFileName(new Date('2024-12-31T23:59:59.999Z'), 'video/webm')).toBe('kelvane-2024-12-31T23-59-59.webm');
  });
});

describe('chooseRecordingType', () => {
  it.each([
    ['everything', () => true, 'video/mp4;codecs=avc1.42001f'],
    ['WebM only', (t: string) => t.startsWith('video/webm'), 'video/webm;codecs=vp9'],
    ['nothing: VP8 without asking', () => false, 'video/webm;codecs=vp8'],
  ])('with support for %s', (_name, supported, expected) => {
    expect(chooseRecordingType(supported)).toBe(expected);
  });

  it('never asks about the last type', () => {
    const asked: string[] = [];
    chooseRecordingType((t) => (asked.push(t), false));
    expect(asked).toEqual(RECORDING_TYPES.slice(0, 2));
  });
});
