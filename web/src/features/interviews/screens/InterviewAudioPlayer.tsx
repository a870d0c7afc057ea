// Plays a stored interview's audio. The web view's player cannot play or seek
// a custom scheme's stream, so the recording is read whole through the
// local-file scheme and played from an in-memory blob, which it seeks.
import { useEffect, useState } from 'react';

export const localFileUrl = (path: string) => `asset://localhost/${encodeURIComponent(path)}`;

const FAILED = 'The recording could not be opened. Import the interview again to listen to it.';

export function InterviewAudioPlayer({ path, seekTo }: { path: string; seekTo: { seconds: number; n: number } | null }) {
  const [url, setUrl] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [audio, setAudio] = useState<HTMLAudioElement | null>(null);

  useEffect(() => {
    let made: string | null = null;
    let live = true;
    fetch(localFileUrl(path))
      .then((reply) => {
        if (!reply.ok) throw new Error(`status ${reply.status}`);
        return reply.blob();
      })
      .then((blob) => {
        if (!live) return;
        made = URL.createObjectURL(new Blob([blob], { type: 'audio/wav' }));
        setUrl(made);
      })
      .catch(() => live && setError(FAILED));
    return () => {
      live = false;
      if (made) URL.revokeObjectURL(made);
    };
  }, [path]);

  useEffect(() => {
    if (audio && seekTo) audio.currentTime = seekTo.seconds;
  }, [audio, seekTo]);

  if (error) return <p className="cv-interview-error">{error}</p>;
  if (!url) return <p className="cv-muted">Loading the recording…</p>;
  return <audio ref={setAudio} className="cv-interview-audio" src={url} controls preload="auto" aria-label="Interview recording" onError={() => setError(FAILED)} />;
}
