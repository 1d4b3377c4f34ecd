import { useCallback, useEffect, useRef, useState, type RefObject } from 'react';

import { offerDownload } from '../../lib/recording/download';
import { recordingFileName } from '../../lib/recording/fileName';
import { startCanvasRecording } from '../../lib/recording/recorder';
import type { CanvasRecording } from '../../lib/recording/types';

/**
 * Idle → recording → finishing (stop asked; still shown as recording) → idle once the file
 * has been offered. A recording starts only once the picture is shown, at the picture's size. A
 * recording still running when the screen is left is stopped and its file offered, so nothing
 * recorded is lost; one that reaches the memory limit is stopped and offered with a notice.
 */
export function useRecording(videoCanvas: RefObject<HTMLCanvasElement | null>, hasPicture: () => boolean) {
  const [isRecording, setIsRecording] = useState(false);
  // The one notice there is: the recording reached the memory limit and was offered.
  const [stoppedAtLimit, setStoppedAtLimit] = useState(false);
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

  const onLimit = useCallback(() => {
    if (!recording.current) return;
    if (shown.current) setStoppedAtLimit(true);
    finish(recording.current);
  }, [finish]);

  const toggle = useCallback(async () => {
    const current = recording.current;
    if (current) {
      finish(current);
      return;
    }
    const canvas = videoCanvas.current;
    // Without a picture the canvas has only its default size and nothing worth recording.
    if (!canvas || !hasPicture() || starting.current || isRecording) return;
    starting.current = true;
    setStoppedAtLimit(false);
    try {
      const started = await startCanvasRecording(canvas, { onLimit: () => onLimit() });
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
  }, [finish, hasPicture, isRecording, onLimit, videoCanvas]);

  useEffect(() => {
    shown.current = true;
    return () => {
      shown.current = false;
      if (recording.current) finish(recording.current);
    };
  }, [finish]);

  return { isRecording, stoppedAtLimit, dismissNotice: () => setStoppedAtLimit(false), toggle };
}
