// One press of the clipboard button: the local text goes to the remote machine, and remote text
// comes back only when it arrived after that push. The backend keeps the latest remote text until
// it is taken, so text that arrived before the press is taken first and thrown away; otherwise a
// remote copy older than the user's own clipboard would overwrite it.

export interface ClipboardSyncDeps {
  readLocal(): Promise<string>;
  writeLocal(text: string): Promise<void>;
  push(text: string): Promise<unknown>;
  takeRemote(): Promise<string | null>;
}

/** Rejects at the first failing step; the remaining steps are skipped. */
export async function syncClipboard(deps: ClipboardSyncDeps): Promise<void> {
  const local = await deps.readLocal();
  if (local !== '') {
    await deps.takeRemote(); // older than this push
    await deps.push(local);
  }
  const remote = await deps.takeRemote();
  if (remote !== null && remote !== '') await deps.writeLocal(remote);
}
