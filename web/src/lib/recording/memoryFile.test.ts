import { describe, expect, it } from 'vitest';

import { MemoryFile } from './memoryFile';

async function bytesOf(file: MemoryFile): Promise<number[]> {
  return Array.from(new Uint8Array(await file.toBlob('application/octet-stream').arrayBuffer()));
}

describe('MemoryFile', () => {
  it('appends, then rewrites earlier bytes across piece boundaries', async () => {
    const file = new MemoryFile();
    file.write(Uint8Array.of(1, 2, 3), 0);
    file.write(Uint8Array.of(4, 5, 6), 3);
    file.write(Uint8Array.of(9, 9), 2); // spans the two pieces
    expect(await bytesOf(file)).toEqual([1, 2, 9, 9, 5, 6]);
    expect(file.size).toBe(6);
  });

  it('extends the file with a write that starts inside it and ends beyond', async () => {
    const file = new MemoryFile();
    file.write(Uint8Array.of(1, 2, 3), 0);
    file.write(Uint8Array.of(7, 8, 9), 2);
    expect(await bytesOf(file)).toEqual([1, 2, 7, 8, 9]);
  });

  it('fills a gap with zeros', async () => {
    const file = new MemoryFile();
    file.write(Uint8Array.of(5), 3);
    expect(await bytesOf(file)).toEqual([0, 0, 0, 5]);
  });

  it('keeps its own copy of what was written', async () => {
    const file = new MemoryFile();
    const reused = Uint8Array.of(1, 2);
    file.write(reused, 0);
    reused.set([7, 7]);
    expect(await bytesOf(file)).toEqual([1, 2]);
  });

  it('takes chunks through its writable stream', async () => {
    const file = new MemoryFile();
    const writer = file.writable().getWriter();
    await writer.write({ type: 'write', data: Uint8Array.of(0, 0, 0, 0), position: 0 });
    await writer.write({ type: 'write', data: Uint8Array.of(3, 4), position: 4 });
    await writer.write({ type: 'write', data: Uint8Array.of(0, 0, 0, 6), position: 0 });
    await writer.close();
    expect(await bytesOf(file)).toEqual([0, 0, 0, 6, 3, 4]);
  });
});
