import { useCallback, useEffect, useRef, useState, type RefObject } from 'react';

import { offerDownload } from '../../lib/recording/download';
import { recordingFileName } from '../../lib/recording/fileName';
import { startCanvasRecording, type CanvasRecording } from '../../lib/recording/recorder';

/**
 * Idle → recording → finishing (stop asked; still shown as recording) → idle once the file
 * has been offered. A recording still running when the screen is left is stopped and its
 * file offered, so nothing recorded is lost.
 */
export function useRecording(videoCanvas: RefObject<HTMLCanvasElement | null>) {
  const [isRecording, setIsRecording] = useState(false);
  const recording = useRef<CanvasRecording | null>(null);
  const starting = useRef(false);
  const shown = useRef(true);

  const finish = useCallback((current: CanvasRecording) => {
    recording.current = null;
    current
      .stop()
      .then((file) => offerDownload(file, recordingFileName(new Date(), current.mimeType)))
      .catch((error) => console.error('Recording error:', error))
      .finally(() => {
        if (shown.current) setIsRecording(false);
      });
  }, []);

  const toggle = useCallback(async () => {
    const current = recording.current;
    if (current) {
      finish(current);
      return;
    }
    const canvas = videoCanvas.current;
    if (!canvas || starting.current || isRecording) return;
    starting.current = true;
    try {
      const started = await startCanvasRecording(canvas);
      if (!shown.current) {
        finish(started);
        return;
      }
      recording.current = started;
      setIsRecording(true);
    } catch (error) {
      console.error('Recording error:', error);
    } finally {
      starting.current = false;
    }
  }, [finish, isRecording, videoCanvas]);

  useEffect(() => {
    shown.current = true;
    return () => {
      shown.current = false;
      if (recording.current) finish(recording.current);
    };
  }, [finish]);

  return { isRecording, toggle };
}
