// One base model of the models list: its name, badges, size line and the
// control its state calls for.
import type { ActiveDownload } from './downloadState';
import { type AiGenerationStatus, type ModelListing } from '../../shared/modelCommands';
import { sizeText } from './modelRows';

export interface ModelRowProps {
  model: ModelListing;
  sizeLine: string;
  /** Where the model's file is put by hand, in a build that cannot download it. */
  placeByHand: { folder: string; file: string } | null;
  /** Bytes of a stopped download kept on disk. */
  keptBytes: number;
  pendingAdapterMb: number;
  isActive: boolean;
  download: ActiveDownload | null; // this row's download, when it is the shown one
  anyDownload: boolean;
  aiStatus: AiGenerationStatus | null;
  updating: boolean;
  onDownload: () => void;
  onCancel: () => void;
  onUpdate: () => void;
  onUse: () => void;
  onDelete: () => void;
  onOpenFolder: () => void;
}

function Progress({ value, label }: { value: number; label: string }) {
  return (
    <div className="cv-model-progress">
      <progress max={100} value={value} aria-label={label} />
      <span>{label}</span>
    </div>
  );
}

export function ModelRow(props: ModelRowProps) {
  const { model, download, aiStatus } = props;
  return (
    <div className="cv-settings-row cv-model-row" data-model={model.name}>
      <div className="cv-settings-row-text">
        <span className="cv-settings-label">
          {model.display_name}
          {props.isActive && <span className="cv-model-badge">Active</span>}
          {model.stability === 'Experimental' && <span className="cv-model-badge">Experimental</span>}
        </span>
        <span className="cv-settings-hint">
          {props.sizeLine} · {model.description}
        </span>
        <RowNote {...props} />
      </div>
      <div className="cv-settings-control cv-model-actions">
        <RowControl {...props} download={download} aiStatus={aiStatus} />
      </div>
    </div>
  );
}

/** Catalogue megabytes are decimal. */
const keptText = (bytes: number) => sizeText(bytes / 1_000_000);

/** What the row says beyond its size: a wrong file, where the file goes, or a download to continue. */
function RowNote({ model, download, placeByHand, keptBytes }: ModelRowProps) {
  if (model.status === 'available' || download) return null;
  if (model.file_problem)
    return (
      <span className="cv-settings-hint cv-model-problem" role="alert">
        {model.file_problem}
      </span>
    );
  if (placeByHand)
    return (
      <span className="cv-settings-hint cv-model-place">
        Copy the file <code>{placeByHand.file}</code> into <code>{placeByHand.folder}</code>. Corvane finds it there.
      </span>
    );
  if (keptBytes > 0)
    return <span className="cv-settings-hint">{keptText(keptBytes)} already downloaded. Download continues from there.</span>;
  return null;
}

function RowControl({ model, download, aiStatus, ...props }: ModelRowProps) {
  if (download?.isVerifying) return <Progress value={100} label="Checking file…" />;
  if (download) {
    const label = `${download.isResuming ? 'Resuming... ' : ''}${download.progress}% ${download.speed}`.trim();
    return (
      <>
        <Progress value={download.progress} label={label} />
        <button type="button" className="cv-button" onClick={props.onCancel}>
          Cancel
        </button>
      </>
    );
  }
  if (model.status !== 'available') {
    if (props.placeByHand)
      return (
        <button type="button" className="cv-button" onClick={props.onOpenFolder}>
          Open models folder
        </button>
      );
    return (
      <button type="button" className="cv-button" disabled={props.anyDownload} onClick={props.onDownload}>
        Download
      </button>
    );
  }
  const fetching = aiStatus?.state === 'downloading' && aiStatus.total_bytes > 0;
  return (
    <>
      {props.pendingAdapterMb > 0 && fetching && (
        <span>Updating {Math.round((aiStatus.downloaded_bytes / aiStatus.total_bytes) * 100)}%</span>
      )}
      {props.pendingAdapterMb > 0 && !fetching && (
        <button type="button" className="cv-button" disabled={props.updating} onClick={props.onUpdate}>
          Update
        </button>
      )}
      {!props.isActive && model.user_selectable && (
        <button type="button" className="cv-button" onClick={props.onUse}>
          Use
        </button>
      )}
      <button type="button" className="cv-button" disabled={props.isActive} onClick={props.onDelete}>
        Delete
      </button>
    </>
  );
}
