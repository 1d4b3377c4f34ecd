import { invoke } from './bridge/transport';

// One wrapper per backend command. Arguments travel under the keys the backend reads; a failure
// rejects with the backend's error text unchanged — nothing here catches or rewords errors.

export interface LoginResponse {
  token: string;
  user_id: string;
  username: string;
}

export interface MachineInfo {
  id: string;
  machine_name: string;
  os_info: string | null;
  is_online: boolean;
  last_seen: string | null;
}

export interface SessionResponse {
  session_id: string;
}

export interface RemoteStats {
  cpu_percent: number;
  mem_used_mb: number;
  mem_total_mb: number;
  process_count: number;
}

export function apiLogin(serverUrl: string, username: string, password: string) {
  return invoke<LoginResponse>('login', { serverUrl, username, password });
}

export function apiRegister(serverUrl: string, username: string, email: string, password: string) {
  return invoke<null>('register', { serverUrl, username, email, password });
}

export function apiListMachines(serverUrl: string, token: string) {
  return invoke<MachineInfo[]>('list_machines', { serverUrl, token });
}

export function apiCreateSession(serverUrl: string, token: string, machineId: string) {
  return invoke<SessionResponse>('create_session', { serverUrl, token, machineId });
}

export function apiStartStream(serverUrl: string, token: string, sessionId: string) {
  return invoke<null>('start_stream', { serverUrl, token, sessionId });
}

export function apiStopStream() {
  return invoke<null>('stop_stream', {});
}

export function apiSendInput(eventData: Uint8Array | readonly number[]) {
  return invoke<null>('send_input', { eventData: Array.from(eventData) });
}

export function apiGetFrame() {
  return invoke<string | null>('get_frame', {});
}

export function apiSendClipboard(text: string) {
  return invoke<null>('send_clipboard', { text });
}

export function apiGetRemoteClipboard() {
  return invoke<string | null>('get_remote_clipboard', {});
}

export function apiGetRemoteStats() {
  return invoke<RemoteStats | null>('get_remote_stats', {});
}

/** The code both ends of the session show ("0412 9930 1274 8856"), or null before keying. */
export function apiGetVerificationCode() {
  return invoke<string | null>('get_verification_code', {});
}

/**
 * 2 when each direction has its own key, 1 when they share one (the remote end did not take up the
 * newer protocol), null before keying and while that is still being settled.
 */
export function apiGetProtocolVersion() {
  return invoke<number | null>('get_protocol_version', {});
}

/** The stream connection's figures, null without a stream. */
export interface ConnectionStats {
  /** Round trip of the backend's WebSocket ping to the server; null before the first pong. */
  rtt_ms: number | null;
  /** Video messages the backend's full frame queue dropped in this stream. */
  video_dropped: number;
  /** Key-frame requests the backend sent to the agent in this stream. */
  key_frame_requests?: number;
}

export function apiGetConnectionStats() {
  return invoke<ConnectionStats | null>('get_connection_stats', {});
}

/**
 * The page's decoder failed (its error callback, or decode() threw). The backend then forgets the
 * reference chain, hands the page no delta until the next key frame and asks the agent for one.
 */
export function apiReportDecoderFailed(message: string) {
  return invoke<boolean>('report_decoder_failed', { message });
}

/** Whether the page's decoder has fallen behind, as the backend judges it. */
export interface DecoderBacklogAnswer {
  /** The backend now drops deltas until the next key frame and has asked for one: the page empties its decoder. */
  behind: boolean;
}

/**
 * How many chunks the page's decoder holds and how long the oldest has waited, ms (finite, at
 * least 0; the backend refuses anything else).
 */
export function apiReportDecoderBacklog(waiting: number, oldestWaitMs: number) {
  return invoke<DecoderBacklogAnswer>('report_decoder_backlog', { waiting, oldest_wait_ms: oldestWaitMs });
}

/**
 * Where the picture stands with the backend's loss rules: of the window's decoder when the window
 * draws, else of the page path. Counts run since the process started.
 */
export interface PictureState {
  waiting_for_key_frame: boolean;
  /** How long the current wait for a key frame has lasted; 0 when not waiting. */
  waited_ms: number;
  /** Waits for a key frame begun. */
  waits: number;
  /** Video messages not handed on because the picture waited for a key frame. */
  skipped: number;
  /** Delta messages whose reference picture never arrived. */
  broken_chain: number;
  /** Times a decoder had fallen behind and was emptied. */
  behind: number;
  decoder_failures: number;
  /** How long the latest ended waits lasted (at most 100), oldest first. */
  wait_durations_ms: number[];
}

export function apiGetPictureState() {
  return invoke<PictureState>('get_picture_state', {});
}

/** Who draws the remote picture: the window itself ("native") or this page ("page"). */
export interface PicturePathAnswer {
  path: 'native' | 'page';
  /** Why, as the backend's log says it. */
  reason: string;
}

export function apiGetPicturePath() {
  return invoke<PicturePathAnswer>('get_picture_path', {});
}

/** A rectangle in CSS pixels from the web view's top-left corner. */
export interface CssBox {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** Where the window draws the picture in native mode. */
export interface PictureArea {
  /** False when no picture is to be drawn: the screen was left, or the picture is held back. */
  shown: boolean;
  /** The whole picture is scaled into this box (the video canvas's box for the scaling mode). */
  box: CssBox;
  /** Only what lies inside the drawing area is drawn. */
  clip: CssBox;
  device_scale: number;
  /** The connection is lost: the last picture is drawn dimmed. */
  dimmed: boolean;
  /** The page's own elements over the picture (toolbar, figures, notices), at most 32: the window leaves them to the page. */
  floating: CssBox[];
}

/** Rejects with "No native picture in this window" on the page path. */
export function apiSetPictureArea(area: PictureArea) {
  return invoke<boolean>('set_picture_area', { ...area });
}

/** The native picture's counts since the process started, and the latest picture's size (0 before the first). */
export interface PictureFigures {
  received: number;
  decoded: number;
  skipped: number;
  waits: number;
  decoder_errors: number;
  width: number;
  height: number;
  waiting_for_key_frame: boolean;
  /** Bytes of the video messages that went to the window alone (not through get_frame). */
  received_bytes?: number;
  /** Pictures the window drew (0 without a window). */
  painted: number;
  /** Microseconds the window's decoder spent decoding and converting the pictures it delivered (absent from older backends). */
  decode_time_us?: number;
  /** The last area the page set (for tests). */
  area?: PictureArea | null;
}

/** Null on the page path. */
export function apiGetPictureFigures() {
  return invoke<PictureFigures | null>('get_picture_figures', {});
}

/** What the window's own sound does (the native path). */
export interface SoundState {
  /** False: no sound is played; `reason` says why unless it is still connecting. */
  available: boolean;
  /** The sound server's connection is being made. */
  connecting: boolean;
  reason: string | null;
  muted: boolean;
  /** 0 to 1. */
  volume: number;
  received: number;
  played: number;
  dropped_muted: number;
  dropped_catch_up: number;
  dropped_invalid: number;
  dropped_unavailable: number;
  queued_ms: number;
  sample_rate: number;
  channels: number;
  handed: unknown[];
}

/** `volume` 0 to 1. Rejects with "No sound in this window" on the page path. */
export function apiSetSound(muted: boolean, volume: number) {
  return invoke<boolean>('set_sound', { muted, volume });
}

/** Null on the page path. */
export function apiGetSoundState() {
  return invoke<SoundState | null>('get_sound_state', {});
}

/** A recording file the window finished. */
export interface RecordedFile {
  path: string;
  seconds: number;
  bytes: number;
}

export type RecordingPhase = 'idle' | 'waiting' | 'recording';

/** How the window's recording stands (the native path). */
export interface RecordingState {
  /** "waiting": started, the file begins at the next key frame. */
  state: RecordingPhase;
  /** The file being written. */
  writing: string | null;
  seconds: number;
  bytes: number;
  /** The files this recording finished (a new picture size starts another). */
  files: RecordedFile[];
  /** Set when the recording ended on its own; `text` is for the user. */
  stopped: null | { cause: 'failed' | 'connection_lost'; text: string };
}

/**
 * The window records the received stream into `folder` ('' = the system's downloads folder). Its
 * errors are for the user ("Already recording", "The recordings folder … does not exist", …).
 */
export function apiStartRecording(folder: string) {
  return invoke<{ state: 'waiting' }>('start_recording', { folder });
}

/** The files written, or null when no recording ran. */
export function apiStopRecording() {
  return invoke<{ files: RecordedFile[] } | null>('stop_recording', {});
}

/** Null on the page path. */
export function apiGetRecordingState() {
  return invoke<RecordingState | null>('get_recording_state', {});
}

/**
 * The folder the user picks in the system's folder chooser, starting at `current`; null when
 * cancelled. The user may take minutes: never put a call time limit on it.
 */
export function apiChooseFolder(current: string) {
  return invoke<string | null>('choose_folder', { current });
}
