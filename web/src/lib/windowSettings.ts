// What the application window itself needs of the page's settings. In a browser there is no
// window to tell: the browser saves downloads where it always does.

/** The folder the window saves recordings in (an absolute path; empty: the system's default). */
export function tellWindowRecordingsFolder(folder: string): void {
  try {
    window.webkit?.messageHandlers?.kelvaneWindow?.postMessage({ recordingsFolder: folder.trim() });
  } catch (error) {
    console.error('Preference error:', error);
  }
}
