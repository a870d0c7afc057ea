// The bar at the bottom of the main window while a model downloads. It lies
// over the page, so while it shows it publishes its height for the screens to
// keep that much room free at the bottom. A screen may hide it (the
// recording screen does); a download that finishes or fails while it is
// hidden is told once it shows again, until dismissed.
import { useEffect, useLayoutEffect, useRef, useState } from 'react';

import { useDownload, type EndedDownload } from './downloadState';
import './models.css';

export const finishedText = (label: string) => `${label} has finished downloading.`;
export const unfinishedText = (label: string) =>
  `${label} didn’t finish downloading. Retry in Settings › AI Assistant to continue where it stopped.`;

/** How long the notice of a download that ended out of sight stays, unless dismissed sooner. */
export const OWED_NOTICE_MS = 15_000;

function usePublishedHeight(shown: boolean) {
  const ref = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const element = ref.current;
    if (!shown || !element) return;
    const root = document.documentElement;
    const publish = () => root.style.setProperty('--cv-download-bar-height', `${element.offsetHeight}px`);
    publish();
    const observer = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(publish);
    observer?.observe(element);
    return () => {
      observer?.disconnect();
      root.style.setProperty('--cv-download-bar-height', '0px');
    };
  }, [shown]);
  return ref;
}

export function DownloadBar({ hidden = false }: { hidden?: boolean }) {
  const { activeDownload: download, lastEnded } = useDownload();
  const [owed, setOwed] = useState<EndedDownload | null>(null);
  const hiddenNow = useRef(hidden);
  hiddenNow.current = hidden;
  // Only an ending the practitioner could not see is owed; a cancel never is.
  useEffect(() => {
    if (lastEnded && hiddenNow.current && lastEnded.outcome !== 'cancelled') setOwed(lastEnded);
  }, [lastEnded]);
  const telling = !hidden && download === null && owed !== null;
  useEffect(() => {
    if (!telling) return;
    const timer = window.setTimeout(() => setOwed(null), OWED_NOTICE_MS);
    return () => window.clearTimeout(timer);
  }, [telling]);
  const ref = usePublishedHeight(!hidden && (download !== null || telling));
  if (hidden) return null;
  if (!download) {
    if (!owed) return null;
    return (
      <div ref={ref} className="cv-download-notice" role="status">
        <span>{owed.outcome === 'complete' ? finishedText(owed.label) : unfinishedText(owed.label)}</span>
        <button type="button" className="cv-button" onClick={() => setOwed(null)}>
          Dismiss
        </button>
      </div>
    );
  }
  const text = download.isVerifying
    ? `${download.label} downloaded. Checking the file before installation…`
    : `Downloading ${download.label}: ${download.progress}%${download.speed ? ` · ${download.speed}` : ''}`;
  return (
    <div ref={ref} className="cv-download-bar" role="status">
      <progress max={100} value={download.isVerifying ? 100 : download.progress} aria-label="Download progress" />
      <span>{text}</span>
    </div>
  );
}
