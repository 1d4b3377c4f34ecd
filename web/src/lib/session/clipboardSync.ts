// One press of the clipboard button. The backend keeps the latest text the remote machine sent
// until it is taken, so what it holds at a press arrived after the last push. That text is newer
// than anything pushed and wins: it is written to the local clipboard and nothing is pushed. With
// no remote text waiting, the local text is pushed. A remote copy that arrived before a push can
// thus never overwrite the user's clipboard afterwards, and text taken from the remote machine is
// not pushed back to it at the next press.

export interface ClipboardSyncDeps {
  readLocal(): Promise<string>;
  writeLocal(text: string): Promise<void>;
  push(text: string): Promise<unknown>;
  takeRemote(): Promise<string | null>;
}

export class ClipboardSync {
  private lastFromRemote: string | null = null;

  constructor(private readonly deps: ClipboardSyncDeps) {}

  /** Rejects at the first failing step; the remaining steps are skipped. */
  async press(): Promise<'pulled' | 'pushed' | 'nothing'> {
    const local = await this.deps.readLocal();
    const remote = await this.deps.takeRemote();
    if (remote !== null && remote !== '') {
      if (remote !== local) await this.deps.writeLocal(remote);
      this.lastFromRemote = remote;
      return 'pulled';
    }
    if (local === '' || local === this.lastFromRemote) return 'nothing';
    await this.deps.push(local);
    this.lastFromRemote = null;
    return 'pushed';
  }
}
