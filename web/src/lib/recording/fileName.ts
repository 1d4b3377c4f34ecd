/** "kelvane-{time}.{ext}": UTC stop time with ":" and "." as "-", cut to 19 characters. */
export function recordingFileName(stoppedAt: Date, mimeType: string): string {
  const time = stoppedAt.toISOString().replace(/[:.]/g, '-').slice(0, 19);
  return `kelvane-${time}.${recordingExtension(mimeType)}`;
}

export function recordingExtension(mimeType: string): 'mp4' | 'webm' {
  return mimeType.startsWith('video/mp4') ? 'mp4' : 'webm';
}
