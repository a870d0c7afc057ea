// One base model of the models list: its name, badges, size line and the
// control its state calls for.
import type { ActiveDownload } from './downloadState';
import type { AiGenerationStatus, ModelListing } from './modelCommands';

export interface ModelRowProps {
  model: ModelListing;
  sizeLine: string;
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
      </div>
      <div className="cv-settings-control cv-model-actions">
        <RowControl {...props} download={download} aiStatus={aiStatus} />
      </div>
    </div>
  );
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
