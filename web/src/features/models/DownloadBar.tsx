// The bar at the bottom of the main window while a model downloads. It lies
// over the page, so while it shows it publishes its height for the screens to
// keep that much room free at the bottom.
import { useLayoutEffect, useRef } from 'react';

import { useDownload } from './downloadState';
import './models.css';

export function DownloadBar() {
  const { activeDownload: download } = useDownload();
  const ref = useRef<HTMLDivElement>(null);
  const shown = download !== null;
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
  if (!download) return null;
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
