// The teacher log's dialogs over the entry screen: the log's session setup, and
// tagging the incidents of an older log with the behaviours they were about.
import * as Dialog from '@radix-ui/react-dialog';
import { useEffect, useRef, useState } from 'react';
import { type Row } from '../../data/runtime';
import '../roster/roster.css';
import { ENTRY_TEXTS, errorMessage, hasSetupErrors, logBehaviors, priorFailedText, setupOfLog, tagSaveFailedText, tagToastText, validateSetup, type LogSetup, type SetupErrors } from './teacherLogEntry';
import { AUTHOR_ROLES, isPrintedForm, LOG_UPDATE_FAILED, OTHER_SOURCE_FORM, SOURCE_FORMS } from '../../domain/interviews/teacherLogs';
import { DateField, reportUnreadableDate } from '../dates';
import './teacherLogEntry.css';

const ROLE_KEYS = AUTHOR_ROLES.map((r) => r.key as string);

export function SetupDialog({
  log,
  hidden,
  onEditCategories,
  usedIds,
  onCopyPrior,
  newId,
  onCancel,
  onSave,
}: {
  log: Row;
  /** While the form categories are edited over it. */
  hidden: boolean;
  /** Offered for a stored log that has no lists of its own. */
  onEditCategories?: () => void;
  usedIds: ReadonlySet<string>;
  onCopyPrior: (current: LogSetup['behaviors']) => Promise<LogSetup['behaviors'] | null>;
  newId: () => string;
  onCancel: () => void;
  onSave: (setup: LogSetup) => Promise<boolean>;
}) {
  const [setup, setSetup] = useState<LogSetup>(() => setupOfLog(log));
  const [errors, setErrors] = useState<SetupErrors>({});
  const [copying, setCopying] = useState(false);
  const [message, setMessage] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const formRef = useRef<HTMLFormElement>(null);
  const printed = isPrintedForm(log);
  const sources = SOURCE_FORMS.filter((s) => s.key === OTHER_SOURCE_FORM || s.key === setup.sourceForm);
  const set = (changes: Partial<LogSetup>) => setSetup((s) => ({ ...s, ...changes }));
  const setBehavior = (id: string, changes: Partial<LogSetup['behaviors'][number]>) =>
    setSetup((s) => ({ ...s, behaviors: s.behaviors.map((b) => (b.id === id ? { ...b, ...changes } : b)) }));

  const save = async () => {
    // From and To that are no dates yet are not saved as none: the field says what to type.
    if (reportUnreadableDate(formRef.current)) return;
    // A printed form carries no role: only a form entered from paper needs one.
    const found = validateSetup(setup, printed ? [...ROLE_KEYS, ''] : ROLE_KEYS, sources.map((s) => s.key));
    setErrors(found);
    setMessage(null);
    if (hasSetupErrors(found)) return;
    setSaving(true);
    const ok = await onSave(setup);
    setSaving(false);
    if (!ok) setMessage(LOG_UPDATE_FAILED);
  };

  return (
    <Dialog.Root open={!hidden} onOpenChange={(open) => !open && onCancel()}>
      <Dialog.Portal>
        <Dialog.Overlay className="cv-overlay" />
        <Dialog.Content className="cv-dialog cv-tle-setup" aria-describedby="cv-tle-setup-desc">
          <Dialog.Title>Teacher Log – Session setup</Dialog.Title>
          <Dialog.Description id="cv-tle-setup-desc">Who filled out this log and when does it cover?</Dialog.Description>
          <form
            ref={formRef}
            className="cv-form"
            onSubmit={(e) => {
              e.preventDefault();
              void save();
            }}
          >
            <div className="cv-field-wrap">
            <label className="cv-field">
              <span>Teacher name</span>
              <input autoFocus value={setup.authorName} placeholder="e.g., Ms. Rivera" aria-invalid={errors.authorName ? true : undefined} onChange={(e) => set({ authorName: e.target.value })} />
            </label>
              {errors.authorName && <span className="cv-field-error">{errors.authorName}</span>}
            </div>
            <div className="cv-tle-setup-row">
              <div className="cv-field-wrap">
              <label className="cv-field">
                <span>Role</span>
                <select value={setup.authorRole} aria-invalid={errors.authorRole ? true : undefined} onChange={(e) => set({ authorRole: e.target.value })}>
                  <option value="">Select a role…</option>
                  {AUTHOR_ROLES.map((r) => (
                    <option key={r.key} value={r.key}>
                      {r.label}
                    </option>
                  ))}
                </select>
              </label>
                {errors.authorRole && <span className="cv-field-error">{errors.authorRole}</span>}
              </div>
              <div className="cv-field-wrap">
              <label className="cv-field">
                <span>Source form</span>
                <select value={setup.sourceForm} aria-invalid={errors.sourceForm ? true : undefined} onChange={(e) => set({ sourceForm: e.target.value })}>
                  <option value="">Select a source form…</option>
                  {sources.map((s) => (
                    <option key={s.key} value={s.key}>
                      {s.label}
                    </option>
                  ))}
                </select>
              </label>
                {errors.sourceForm && <span className="cv-field-error">{errors.sourceForm}</span>}
              </div>
            </div>
            <div className="cv-tle-setup-row">
              <label className="cv-field">
                <span>From</span>
                <DateField value={setup.dateRangeStart} onChange={(dateRangeStart) => set({ dateRangeStart })} />
              </label>
              <label className="cv-field">
                <span>To</span>
                <DateField value={setup.dateRangeEnd} onChange={(dateRangeEnd) => set({ dateRangeEnd })} />
              </label>
            </div>
            <fieldset className="cv-tle-setup-behaviors">
              <legend>Target behaviors</legend>
              <p className="cv-muted">These are the specific behaviors you are coding incidents against during transcription.</p>
              {setup.behaviors.map((b) => (
                <div key={b.id} className="cv-tle-setup-behavior">
                  <div className="cv-field-wrap">
                  <label className="cv-field">
                    <span>Behavior name</span>
                    <input value={b.name} placeholder="e.g., Physical aggression" aria-invalid={errors.behaviorNames?.[b.id] ? true : undefined} onChange={(e) => setBehavior(b.id, { name: e.target.value })} />
                  </label>
                    {errors.behaviorNames?.[b.id] && <span className="cv-field-error">{errors.behaviorNames[b.id]}</span>}
                  </div>
                  <label className="cv-field">
                    <span>Definition</span>
                    <input value={b.definition} placeholder="Optional definition" onChange={(e) => setBehavior(b.id, { definition: e.target.value })} />
                  </label>
                  <button
                    type="button"
                    className="cv-icon-button"
                    aria-label="Remove behavior"
                    title="Remove behavior"
                    disabled={usedIds.has(b.id)}
                    onClick={() => set({ behaviors: setup.behaviors.filter((x) => x.id !== b.id) })}
                  >
                    ×
                  </button>
                </div>
              ))}
              {errors.behaviors && <p className="cv-field-error">{errors.behaviors}</p>}
              <div className="cv-dialog-buttons cv-tle-setup-behavior-actions">
                <button type="button" className="cv-button" onClick={() => set({ behaviors: [...setup.behaviors, { id: newId(), name: '', definition: '' }] })}>
                  Add behavior
                </button>
                <button
                  type="button"
                  className="cv-button"
                  disabled={copying}
                  onClick={async () => {
                    setCopying(true);
                    setMessage(null);
                    try {
                      const copied = await onCopyPrior(setup.behaviors);
                      if (copied === null) setMessage(ENTRY_TEXTS.noPrior);
                      else set({ behaviors: copied });
                    } catch (failure) {
                      setMessage(priorFailedText(errorMessage(failure)));
                    } finally {
                      setCopying(false);
                    }
                  }}
                >
                  {copying ? 'Copying…' : 'Copy from prior session'}
                </button>
              </div>
            </fieldset>
            {onEditCategories && (
              <p className="cv-tle-categories">
                <button type="button" className="cv-link" onClick={onEditCategories}>
                  Edit form categories
                </button>{' '}
                <span className="cv-muted">Customize Activity, Antecedent, and Consequence options</span>
              </p>
            )}
            <label className="cv-field">
              <span>Source document (optional)</span>
              <input value={setup.sourceDocument} placeholder="e.g., TEA form week of 4/07" onChange={(e) => set({ sourceDocument: e.target.value })} />
            </label>
            {message && (
              <p role="alert" className="cv-alert">
                {message}
              </p>
            )}
            <div className="cv-dialog-buttons">
              <button type="button" className="cv-button" onClick={onCancel}>
                Cancel
              </button>
              <button type="submit" className="cv-button cv-primary" disabled={saving}>
                Save
              </button>
            </div>
          </form>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

// Tagging incidents saved without a behaviour

export function TagPriorDialog({
  untagged,
  behaviors,
  onSave,
  onToast,
  onClose,
}: {
  untagged: Row[];
  behaviors: ReturnType<typeof logBehaviors>;
  onSave: (id: string, behaviorIds: string[]) => Promise<void>;
  onToast: (message: string) => void;
  onClose: () => void;
}) {
  const [position, setPosition] = useState(0);
  const [chosen, setChosen] = useState<string[]>([]);
  const [failure, setFailure] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const entry = untagged[position];
  useEffect(() => {
    if (!entry) onClose();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [entry]);
  useEffect(() => {
    setChosen([]);
    setFailure(null);
  }, [entry?.id]);
  if (!entry) return null;
  const last = position >= untagged.length - 1;
  const save = async () => {
    setSaving(true);
    try {
      await onSave(String(entry.id), chosen);
      // The saved incident leaves the list, so the same position shows the next one.
      if (last) onClose();
    } catch (error) {
      const message = errorMessage(error);
      setFailure(tagSaveFailedText(message));
      onToast(tagToastText(message));
    } finally {
      setSaving(false);
    }
  };
  return (
    <Dialog.Root open onOpenChange={(open) => !open && onClose()}>
      <Dialog.Portal>
        <Dialog.Overlay className="cv-overlay" />
        <Dialog.Content className="cv-dialog cv-tle-tagprior" aria-describedby={undefined}>
          <Dialog.Title>Tag prior incidents</Dialog.Title>
          <p className="cv-muted">
            {position + 1} of {untagged.length}
          </p>
          <p>{[entry.incidentDate, entry.incidentTime, entry.setting, entry.severity].filter((v) => typeof v === 'string' && v).join(' · ')}</p>
          <p className="cv-tle-sub">Teacher Wrote</p>
          <p className="cv-wrap">{typeof entry.behavior === 'string' ? entry.behavior : ''}</p>
          <div className="cv-tle-choices">
            {behaviors.map((b) => (
              <button
                key={b.id}
                type="button"
                className="cv-tle-choice"
                title={b.definition}
                aria-pressed={chosen.includes(b.id)}
                onClick={() => setChosen((c) => (c.includes(b.id) ? c.filter((x) => x !== b.id) : [...c, b.id]))}
              >
                {b.name}
              </button>
            ))}
          </div>
          {failure && (
            <p role="alert" className="cv-alert">
              {failure}
            </p>
          )}
          <div className="cv-dialog-buttons">
            <button type="button" className="cv-button" onClick={() => (last ? onClose() : setPosition((p) => p + 1))}>
              Skip
            </button>
            <button type="button" className="cv-button cv-primary" disabled={chosen.length === 0 || saving} onClick={() => void save()}>
              {last ? 'Save & close' : 'Save & next'}
            </button>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
