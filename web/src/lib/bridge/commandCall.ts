// One command call as the backend receives it, on every road (web view handler or development bridge).
export interface CommandCall {
  cmd: string;
  args: Record<string, unknown>;
}
