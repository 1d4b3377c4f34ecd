import { afterEach, describe, expect, it, vi } from 'vitest';

import { apiGetPicturePath } from '../api';
import { askPicturePathAhead, takePicturePath } from './picturePath';

vi.mock('../api', async () => (await import('../../test/apiMock')).fakeApi());
const picturePath = vi.mocked(apiGetPicturePath);

afterEach(() => {
  vi.restoreAllMocks();
});

describe('takePicturePath', () => {
  it.each([
    { name: '"native"', answer: () => Promise.resolve({ path: 'native' as const, reason: 'KV_PICTURE=native' }), native: true },
    { name: '"page"', answer: () => Promise.resolve({ path: 'page' as const, reason: 'no window' }), native: false },
    { name: 'a failed call', answer: () => Promise.reject('Unknown command: get_picture_path'), native: false },
    { name: 'no answer at all', answer: () => Promise.resolve(null as never), native: false },
    {
      name: 'a call that throws',
      answer: () => {
        throw new TypeError('apiGetPicturePath is not a function');
      },
      native: false,
    },
  ])('reads $name as native=$native', async ({ answer, native }) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    picturePath.mockReset().mockImplementation(answer);
    await expect(takePicturePath()).resolves.toBe(native);
  });

  it('uses the answer asked at the click once, then asks again', async () => {
    picturePath.mockReset().mockResolvedValueOnce({ path: 'native', reason: 'window' });
    picturePath.mockResolvedValue({ path: 'page', reason: 'later' });
    askPicturePathAhead();
    expect(picturePath).toHaveBeenCalledTimes(1);
    await expect(takePicturePath()).resolves.toBe(true);
    expect(picturePath).toHaveBeenCalledTimes(1);
    await expect(takePicturePath()).resolves.toBe(false);
    expect(picturePath).toHaveBeenCalledTimes(2);
  });
});
