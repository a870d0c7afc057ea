// Editing one button of an activity set, and adding a new one or a copy of one from another set.
import { useState, type KeyboardEvent } from 'react';
import { activitiesProblem, addActivity, OTHER_ID, renameActivity, type ActivitySet } from '../../domain/abc/activitySets';
import { copyCandidates } from './activityCards';
import { FormEnd, useDraftValue } from './libraryContext';
import { ACTIVITY_TEXT, type Pending } from './activityText';

export function ActivityEditor({
  set,
  index,
  onChange,
  onMove,
  onRemove,
  onClose,
}: {
  set: ActivitySet;
  index: number;
  onChange: (changes: Pending['changes'], wait: boolean) => void;
  onMove: (by: -1 | 1) => void;
  onRemove: () => void;
  onClose: () => void;
}) {
  const activity = set.activities[index];
  const [label, setLabel] = useState(activity.label);
  const [full, setFull] = useState(activity.full);
  const [problem, setProblem] = useState<{ field: 'label' | 'full'; text: string } | null>(null);
  if (activity.id === OTHER_ID)
    return (
      <div className="cv-lib-editor" role="group" aria-label="Other">
        <p className="cv-muted">{ACTIVITY_TEXT.otherExplained}</p>
        <button type="button" className="cv-button" onClick={onClose}>
          Done
        </button>
      </div>
    );

  /** A valid value shows and is queued at once; a broken one waits under its field. */
  const apply = (field: 'label' | 'full', value: string) => {
    const next = field === 'label' ? renameActivity(set, index, value) : { ...set, activities: set.activities.map((a, i) => (i === index ? { ...a, full: value } : a)) };
    const dup = field === 'label' && set.activities.some((a, i) => i !== index && a.label.trim().toLowerCase() === value.trim().toLowerCase());
    const found = dup ? ACTIVITY_TEXT.shortNameUsed : activitiesProblem(next.activities);
    setProblem(found ? { field, text: found } : null);
    if (!found) {
      onChange({ activities: next.activities }, true);
      if (field === 'label') setFull(next.activities[index].full);
    }
  };
  const fieldKeys = (field: 'label' | 'full') => (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === 'Escape') onClose();
    if (e.key === 'Enter') {
      e.preventDefault();
      if (label.trim() !== '' && !problem) onClose();
    }
    void field;
  };
  const last = set.activities.length - 1 - (set.activities.at(-1)?.id === OTHER_ID ? 1 : 0);
  return (
    <div className="cv-lib-editor" role="group" aria-label={`Edit ${activity.label}`} data-own-escape>
      <label className="cv-lib-field">
        Short name
        <input
          autoFocus
          value={label}
          maxLength={60}
          onChange={(e) => {
            setLabel(e.target.value);
            apply('label', e.target.value);
          }}
          onKeyDown={fieldKeys('label')}
        />
      </label>
      {problem?.field === 'label' && (
        <span className="cv-lib-error" role="alert">
          {problem.text}
        </span>
      )}
      <label className="cv-lib-field">
        Full name <span className="cv-muted">Used in write-ups</span>
        <input
          value={full}
          maxLength={60}
          onChange={(e) => {
            setFull(e.target.value);
            apply('full', e.target.value);
          }}
          onKeyDown={fieldKeys('full')}
        />
      </label>
      {problem?.field === 'full' && (
        <span className="cv-lib-error" role="alert">
          {problem.text}
        </span>
      )}
      <div className="cv-lib-actions">
        <span role="group" aria-label="Move">
          <button type="button" className="cv-button" disabled={index === 0} onClick={() => onMove(-1)}>
            Move left
          </button>{' '}
          <button type="button" className="cv-button" disabled={index >= last} onClick={() => onMove(1)}>
            Move right
          </button>
        </span>
        <button type="button" className="cv-button cv-danger" onClick={onRemove}>
          Remove
        </button>
        <button type="button" className="cv-button" onClick={onClose}>
          Done
        </button>
      </div>
    </div>
  );
}

export function AddActivity({
  set,
  otherSets,
  onAdd,
  fail,
  onCancel,
}: {
  set: ActivitySet;
  otherSets: ActivitySet[];
  onAdd: (next: ActivitySet) => void;
  fail: (text: string) => void;
  onCancel: () => void;
}) {
  const [label, setLabel] = useDraftValue(`activity:new:${set.id}:label`, '');
  const [full, setFull] = useDraftValue(`activity:new:${set.id}:full`, '');
  const [problem, setProblem] = useState<string | null>(null);
  const otherActivities = otherSets.filter((s) => s.id !== set.id).flatMap((s) => s.activities);
  const add = (given: { label: string; full?: string; abbr?: string }) => {
    if (set.activities.some((a) => a.label.trim().toLowerCase() === given.label.trim().toLowerCase())) return setProblem(ACTIVITY_TEXT.shortNameUsed);
    try {
      onAdd(addActivity(set, given, otherActivities));
      setLabel('');
      setFull('');
    } catch (error) {
      const message = error instanceof Error ? error.message : '';
      if (/required|characters or fewer|cap of/.test(message)) setProblem(message);
      else {
        console.error('[library] adding an activity failed:', error);
        fail(ACTIVITY_TEXT.addFailed);
      }
    }
  };
  const candidates = copyCandidates(set, otherSets);
  return (
    <div className="cv-lib-editor" data-own-escape>
      <form
        aria-label="New activity"
        onSubmit={(e) => {
          e.preventDefault();
          if (label.trim()) add({ label: label.trim(), full: full.trim() || undefined });
        }}
      >
        <h4 className="cv-lib-subhead">New activity…</h4>
        <label className="cv-lib-field">
          Short name
          <input autoFocus value={label} maxLength={60} onChange={(e) => (setLabel(e.target.value), setProblem(null))} onKeyDown={(e) => e.key === 'Escape' && onCancel()} />
        </label>
        <label className="cv-lib-field">
          Full name
          <input value={full} maxLength={60} onChange={(e) => (setFull(e.target.value), setProblem(null))} onKeyDown={(e) => e.key === 'Escape' && onCancel()} />
        </label>
        <FormEnd problem={problem} onCancel={onCancel}>
          <button type="submit" className="cv-button cv-primary" disabled={!label.trim()}>
            Add
          </button>
        </FormEnd>
      </form>
      {candidates.length > 0 && (
        <div>
          <h4 className="cv-lib-subhead">Copy from your other sets</h4>
          <div className="cv-lib-copy">
            {candidates.map((a) => (
              <button key={a.id + a.label} type="button" className="cv-button" onClick={() => add({ label: a.label, full: a.full, abbr: a.abbr })}>
                {a.label}
              </button>
            ))}
          </div>
        </div>
      )}
    </div>
  );
}
