// The bar at the bottom of the main window while a model downloads.
import { useDownload } from './downloadState';
import './models.css';

export function DownloadBar() {
  const { activeDownload: download } = useDownload();
  if (!download) return null;
  const text = download.isVerifying
    ? `${download.label} downloaded. Checking the file before installation…`
    : `Downloading ${download.label}: ${download.progress}%${download.speed ? ` · ${download.speed}` : ''}`;
  return (
    <div className="cv-download-bar" role="status">
      <progress max={100} value={download.isVerifying ? 100 : download.progress} aria-label="Download progress" />
      <span>{text}</span>
    </div>
  );
}
