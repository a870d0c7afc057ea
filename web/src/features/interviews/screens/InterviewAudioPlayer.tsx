// Plays a stored interview's audio. The web view's player cannot play or seek
// a custom scheme's stream, so the recording is read whole through the
// local-file scheme and played from an in-memory blob, which it seeks. The
// controls are the page's own (play and pause, the time, a position slider):
// the web view's own showed a spinner and no time for a recording played
// from a blob, and ignored the theme.
import { useEffect, useRef, useState } from 'react';
import { transcriptTime } from './InterviewTranscript';

export const localFileUrl = (path: string) => `asset://localhost/${encodeURIComponent(path)}`;

const FAILED = 'The recording could not be opened. Import the interview again to listen to it.';

export function InterviewAudioPlayer({ path, seekTo }: { path: string; seekTo: { seconds: number; n: number } | null }) {
  const [url, setUrl] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [audio, setAudio] = useState<HTMLAudioElement | null>(null);
  const [playing, setPlaying] = useState(false);
  const [at, setAt] = useState(0);
  const [duration, setDuration] = useState<number | null>(null);
  // Whether this player has played yet (see the first play below).
  const played = useRef(false);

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
  const known = duration !== null && Number.isFinite(duration);
  const toggle = () => {
    if (!audio) return;
    if (!audio.paused) {
      audio.pause();
      return;
    }
    // WebKit's GStreamer player, loaded and left paused for more than a
    // moment, plays a PulseAudio stream that never starts: its time stays
    // put. Loaded again as it starts, it plays; later pauses and plays are
    // fine. The place it was sought to is kept.
    if (!played.current) {
      played.current = true;
      const from = audio.currentTime;
      audio.load();
      audio.currentTime = from;
    }
    audio.play().catch(() => setError(FAILED));
  };
  return (
    <div className="cv-interview-player" role="group" aria-label="Interview recording">
      <audio
        ref={setAudio}
        className="cv-interview-audio"
        src={url}
        preload="auto"
        onLoadedMetadata={(e) => setDuration(e.currentTarget.duration)}
        onDurationChange={(e) => setDuration(e.currentTarget.duration)}
        onTimeUpdate={(e) => setAt(e.currentTarget.currentTime)}
        onSeeked={(e) => setAt(e.currentTarget.currentTime)}
        onPlay={() => setPlaying(true)}
        onPause={() => setPlaying(false)}
        onEnded={() => setPlaying(false)}
        onError={() => setError(FAILED)}
      />
      <button type="button" className="cv-button cv-interview-play" aria-label={playing ? 'Pause' : 'Play'} onClick={toggle} disabled={!known}>
        <span aria-hidden="true">{playing ? '❚❚' : '▶'}</span>
      </button>
      <span className="cv-interview-time" aria-live="off">
        {`${transcriptTime(at)} / ${known ? transcriptTime(duration) : '…'}`}
      </span>
      <input
        type="range"
        className="cv-interview-position"
        aria-label="Position in the recording"
        aria-valuetext={transcriptTime(at)}
        min={0}
        max={known ? duration : 0}
        step={0.1}
        value={Math.min(at, known ? duration : 0)}
        disabled={!known}
        onChange={(e) => {
          if (!audio) return;
          audio.currentTime = Number(e.currentTarget.value);
          setAt(audio.currentTime);
        }}
      />
    </div>
  );
}
