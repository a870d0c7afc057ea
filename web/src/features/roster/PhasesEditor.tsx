// The Case File's intervention phases: listed, added, edited and removed;
// saving a phase re-labels the student's sessions in its dates so graphs see
// the change. A graph may hand over proposed changes, walked one at a time.
import { useEffect, useRef, useState } from 'react';
import type { Intervention } from '../../data/records/roster';
import { storage } from '../../data/storage';
import { useToast } from '../../shared/toasts';
import { DateField, reportUnreadableDate, type DateTextKind } from '../dates';
import { formatShortDate } from './rosterLogic';
import { useConfirm } from '../../shared/ui/ui';

export type PhaseProposal =
  | { kind: 'add'; phase: string; startDate: string; context?: string | null }
  | { kind: 'move'; interventionId: string; phase: string; fromDate: string; toDate: string }
  | { kind: 'end'; interventionId: string; phase: string; endDate: string };

export interface PhaseForm {
  phase: string;
  startDate: string;
  endDate: string;
  notes: string;
  context: string;
}

const EMPTY: PhaseForm = { phase: '', startDate: '', endDate: '', notes: '', context: '' };

export function proposalText(p: PhaseProposal): string {
  if (p.kind === 'add') return `Add ${p.phase}, starting ${formatShortDate(p.startDate)}`;
  if (p.kind === 'move') return `Move the start of ${p.phase} from ${formatShortDate(p.fromDate)} to ${formatShortDate(p.toDate)}`;
  return `End ${p.phase} on ${formatShortDate(p.endDate)}`;
}

export function validatePhase(form: PhaseForm): Partial<Record<'phase' | 'startDate', string>> {
  const errors: Partial<Record<'phase' | 'startDate', string>> = {};
  if (!form.phase.trim()) errors.phase = 'Give the phase a name.';
  if (!form.startDate) errors.startDate = 'Pick a start date.';
  return errors;
}

/** What is stored: trimmed texts, empty texts kept as empty texts, an open end as null. */
export function phaseValues(form: PhaseForm) {
  return { phase: form.phase.trim(), startDate: form.startDate, endDate: form.endDate || null, notes: form.notes.trim(), context: form.context.trim() };
}

const formOf = (i: Intervention): PhaseForm => ({
  phase: i.phase ?? '',
  startDate: i.startDate ?? '',
  endDate: i.endDate ?? '',
  notes: i.notes ?? '',
  context: i.context ?? '',
});

export function PhasesEditor({
  studentId,
  interventions,
  onChanged,
  proposals = [],
  onProposalsDone,
}: {
  studentId: string;
  interventions: Intervention[];
  onChanged: () => void;
  proposals?: PhaseProposal[];
  onProposalsDone?: () => void;
}) {
  const toast = useToast();
  const { ask, dialog } = useConfirm();
  const [open, setOpen] = useState<'new' | string | null>(null);
  const [form, setForm] = useState<PhaseForm>(EMPTY);
  const [opened, setOpened] = useState('');
  const [errors, setErrors] = useState<Partial<Record<'phase' | 'startDate', string>>>({});
  const [position, setPosition] = useState(0);
  // The proposals being walked through; a new list from a graph starts a new walk.
  const [walk, setWalk] = useState<PhaseProposal[] | null>(null);
  const walking = walk !== null;
  const savedDuringWalk = useRef(new Map<string, PhaseForm>());
  const proposalRef = useRef<HTMLDivElement>(null);
  const phaseRef = useRef<HTMLInputElement>(null);
  const startRef = useRef<HTMLInputElement>(null);
  const [saving, setSaving] = useState(false);
  const formRef = useRef<HTMLFormElement>(null);
  // A date field holding text it does not store counts as a change, so Cancel asks before dropping it.
  const [typedDates, setTypedDates] = useState({ start: false, end: false });
  const typed = (field: 'start' | 'end') => (kind: DateTextKind) => setTypedDates((t) => (t[field] === (kind === 'refused') ? t : { ...t, [field]: kind === 'refused' }));
  const changed = () => JSON.stringify(form) !== opened || typedDates.start || typedDates.end;

  const show = (target: 'new' | string, values: PhaseForm) => {
    setForm(values);
    setTypedDates({ start: false, end: false });
    setOpened(JSON.stringify(values));
    setErrors({});
    setOpen(target);
  };
  const openProposal = (p: PhaseProposal | undefined) => {
    if (!p) return;
    if (p.kind === 'add') {
      show('new', { ...EMPTY, phase: p.phase, startDate: p.startDate, context: p.context ?? '' });
      return;
    }
    const intervention = interventions.find((i) => i.id === p.interventionId);
    if (!intervention) return;
    const base = { ...formOf(intervention), ...savedDuringWalk.current.get(intervention.id) };
    show(intervention.id, p.kind === 'move' ? { ...base, startDate: p.toDate } : { ...base, endDate: p.endDate });
  };
  // A walk starts on its first proposal as soon as its list arrives; a phase
  // being edited with changes is only given up when the user says so.
  useEffect(() => {
    if (proposals.length === 0) return;
    let live = true;
    void (async () => {
      if (open !== null && changed()) {
        const discard = await ask({ title: 'Discard changes?', message: 'Your changes to this phase will be lost.', confirm: 'Discard', cancel: 'Keep editing', danger: true });
        if (!live) return;
        if (!discard) {
          onProposalsDone?.();
          return;
        }
      }
      savedDuringWalk.current = new Map();
      setPosition(0);
      setWalk(proposals);
      openProposal(proposals[0]);
    })();
    return () => {
      live = false;
    };
    // Only a new list starts a walk; the form is read as it is at that moment.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [proposals]);
  // Each step is brought into view with the keyboard on it.
  useEffect(() => {
    if (!walking || open === null) return;
    proposalRef.current?.scrollIntoView?.({ block: 'nearest' });
    proposalRef.current?.focus();
  }, [walking, position, open]);

  const close = (endWalk: boolean) => {
    setForm(EMPTY);
    setTypedDates({ start: false, end: false });
    setErrors({});
    setOpened('');
    setOpen(null);
    if (endWalk && walking) {
      setWalk(null);
      onProposalsDone?.();
    }
  };
  const cancel = async () => {
    if (changed()) {
      const discard = await ask({ title: 'Discard changes?', message: 'Your changes to this phase will be lost.', confirm: 'Discard', cancel: 'Keep editing', danger: true });
      if (!discard) return;
    }
    close(true);
  };
  const save = async () => {
    // A Start or End that is no date yet is not saved as none (an End left out would read as ongoing): the field says what to type.
    if (reportUnreadableDate(formRef.current)) return;
    const problems = validatePhase(form);
    setErrors(problems);
    if (problems.phase) return phaseRef.current?.focus();
    if (problems.startDate) return startRef.current?.focus();
    const values = phaseValues(form);
    const existing = open !== 'new' ? interventions.find((i) => i.id === open) : undefined;
    const previous = existing ? existing.phase || null : null;
    setSaving(true);
    try {
      if (open === 'new') await storage.students.addIntervention(studentId, values);
      else await storage.students.updateIntervention(studentId, String(open), values);
      await storage.sessions.updatePhaseForDateRange(studentId, values.startDate, values.endDate, values.phase, previous, values.context);
    } catch (error) {
      console.error('Failed to save intervention', error);
      toast("Couldn't save intervention. Your changes were not saved.", 3000);
      return;
    } finally {
      setSaving(false);
    }
    if (walking && existing) savedDuringWalk.current.set(existing.id, form);
    close(false);
    onChanged();
    if (walk) {
      const next = position + 1;
      if (next < walk.length) {
        setPosition(next);
        openProposal(walk[next]);
      } else {
        setWalk(null);
        onProposalsDone?.();
      }
    }
  };
  const remove = async () => {
    if (!(await ask({ title: 'Remove this phase?', message: 'Its dates and notes are removed from the plan.', confirm: 'Remove', danger: true }))) return;
    try {
      await storage.students.removeIntervention(studentId, String(open));
    } catch (error) {
      console.error('Failed to remove intervention', error);
      toast("Couldn't remove intervention.", 3000);
      return;
    }
    close(false);
    onChanged();
  };
  const set = (key: keyof PhaseForm, value: string) => {
    setForm((f) => ({ ...f, [key]: value }));
    if (key === 'phase' || key === 'startDate') setErrors((e) => ({ ...e, [key]: undefined }));
  };

  const editing = open !== null && open !== 'new' ? interventions.find((i) => i.id === open) : undefined;
  const formView = open !== null && (
    <form
      ref={formRef}
      className="cv-phase-form"
      noValidate
      aria-label={open === 'new' ? 'New phase' : `Edit phase ${editing?.phase ?? ''}`}
      onSubmit={(e) => {
        e.preventDefault();
        void save();
      }}
    >
      <fieldset>
        <legend>{open === 'new' ? 'New phase' : `Edit phase ${editing?.phase ?? ''}`}</legend>
        {walk && walk[position] && (
          <div className="cv-proposal" ref={proposalRef} tabIndex={-1} role="group" aria-label="From your graph">
            <strong>From your graph</strong>
            <span>
              Step {position + 1} of {walk.length}
            </span>
            <span>{proposalText(walk[position])}</span>
            {walk.length > 1 && (
              <button type="button" className="cv-button" onClick={() => void cancel()}>
                Stop adding changes
              </button>
            )}
          </div>
        )}
        <div className="cv-details">
          <label className="cv-field">
            <span>Start</span>
            <DateField
              ref={startRef}
              placeholder="Pick a date"
              aria-required="true"
              value={form.startDate}
              onChange={(date) => set('startDate', date)}
              onTextKind={typed('start')}
              aria-invalid={errors.startDate ? true : undefined}
            />
            {errors.startDate && <span className="cv-field-error" role="alert">{errors.startDate}</span>}
          </label>
          <label className="cv-field">
            <span>End</span>
            <DateField placeholder="Ongoing" value={form.endDate} onChange={(date) => set('endDate', date)} onTextKind={typed('end')} />
          </label>
          <label className="cv-field">
            <span>Phase</span>
            <input ref={phaseRef} placeholder="Baseline, CICO, Break card…" aria-required="true" value={form.phase} onChange={(e) => set('phase', e.target.value)} aria-invalid={errors.phase ? true : undefined} />
            {errors.phase && <span className="cv-field-error" role="alert">{errors.phase}</span>}
          </label>
          <label className="cv-field">
            <span>Context</span>
            <input placeholder="Setting, time of day, who delivers it" value={form.context} onChange={(e) => set('context', e.target.value)} />
          </label>
          <label className="cv-field cv-field-wide">
            <span>Notes</span>
            <textarea rows={3} placeholder="What changed and what the plan is" value={form.notes} onChange={(e) => set('notes', e.target.value)} />
          </label>
        </div>
        <div className="cv-dialog-buttons">
          {open !== 'new' && (
            <button type="button" className="cv-button cv-danger" onClick={() => void remove()}>
              Remove phase
            </button>
          )}
          <span style={{ flex: 1 }} />
          <button type="button" className="cv-button" onClick={() => void cancel()}>
            Cancel
          </button>
          <button type="submit" className="cv-button cv-primary" disabled={saving}>
            Save
          </button>
        </div>
      </fieldset>
    </form>
  );

  return (
    <section className="cv-hub-section" aria-labelledby="cv-phases">
      <h3 id="cv-phases" className="cv-phases-head">
        <span>
          Intervention phases {interventions.length > 0 && <span className="cv-count-badge">{interventions.length}</span>}
        </span>
        {open === null && interventions.length > 0 && (
          <button type="button" className="cv-button" onClick={() => show('new', EMPTY)}>
            Add phase
          </button>
        )}
      </h3>
      {interventions.length === 0 && open === null ? (
        <div className="cv-background-text">
          <p className="cv-muted">No phases yet. Add one when an intervention starts and graphs will show the change line.</p>
          <button type="button" className="cv-button" onClick={() => show('new', EMPTY)}>
            Add phase
          </button>
        </div>
      ) : (
        <ul className="cv-phases">
          {interventions.map((i) =>
            open === i.id ? (
              <li key={i.id}>{formView}</li>
            ) : (
              <li key={i.id}>
                <button type="button" className="cv-phase-row" disabled={open !== null} onClick={() => show(i.id, formOf(i))}>
                  <span className="cv-phase-dates">
                    <span>{i.startDate ? formatShortDate(i.startDate) : 'Start unknown'}</span>
                    <span data-ongoing={!i.endDate || undefined}>{i.endDate ? `to ${formatShortDate(i.endDate)}` : 'ongoing'}</span>
                  </span>
                  <span className="cv-wrap">
                    <strong>{i.phase}</strong>
                    {[i.context, i.notes].filter(Boolean).length > 0 && <span className="cv-muted"> · {[i.context, i.notes].filter(Boolean).join(' · ')}</span>}
                  </span>
                </button>
              </li>
            ),
          )}
          {open === 'new' && <li>{formView}</li>}
        </ul>
      )}
      {dialog}
    </section>
  );
}
