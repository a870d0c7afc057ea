// The plan editor: a popover form that creates or edits one planned
// observation. A click outside never drops typed changes without asking, and a
// save that fails leaves the form open as it was.
import * as Popover from '@radix-ui/react-popover';
import * as ToggleGroup from '@radix-ui/react-toggle-group';
import { useEffect, useId, useRef, useState, type ReactNode } from 'react';
import type { Row } from '../../data/runtime';
import { captureEvent } from '../../shared/telemetry/analytics';
import { methodColor } from '../../data/records/methods';
import { Segmented } from '../../shared/ui/controls';
import { DateField, reportUnreadableDate } from '../dates';
import '../settings/settings.css';
import './plans.css';
import { DAY_TOKENS, formFromPlan, formSnapshot, PLAN_METHODS, planPayload, type PlanForm, type PlanMode } from './planForm';
import { todayKey } from '../../domain/plans/schedule';
import { usePlannedObservations } from './usePlannedObservations';

export interface PlanPopoverProps {
  children: ReactNode;
  studentId: string;
  onSave: (payload: Row) => Promise<unknown>;
  onDelete?: () => Promise<unknown>;
  initial: Row | null;
  open?: boolean;
  onOpenChange?: (open: boolean) => void;
  contentClassName?: string;
  align?: 'start' | 'center' | 'end';
  side?: 'top' | 'right' | 'bottom' | 'left';
}


const MODES: readonly { value: PlanMode; label: string }[] = [
  { value: 'specific', label: 'On a specific date' },
  { value: 'flexible', label: 'Any day I visit' },
];

export function PlanPopover({
  children,
  studentId,
  onSave,
  onDelete,
  initial,
  open: controlledOpen,
  onOpenChange,
  contentClassName,
  align = 'end',
  side = 'bottom',
}: PlanPopoverProps) {
  const [ownOpen, setOwnOpen] = useState(false);
  const open = controlledOpen ?? ownOpen;
  const { lastEntry } = usePlannedObservations(studentId);
  const [form, setForm] = useState<PlanForm>(() => formFromPlan(initial, null));
  const [snapshot, setSnapshot] = useState('');
  const [discardPrompt, setDiscardPrompt] = useState(false);
  const [busy, setBusy] = useState(false);
  const content = useRef<HTMLDivElement>(null);
  // A date field holding text it does not store: typed, so a click outside asks before dropping it.
  const [datesTyped, setDatesTyped] = useState<Record<string, boolean>>({});
  const typedIn = (field: string) => (kind: string) => setDatesTyped((t) => (t[field] === (kind === 'refused') ? t : { ...t, [field]: kind === 'refused' }));
  const ids = { activity: useId(), target: useId(), date: useId(), time: useId(), due: useId(), note: useId(), method: useId() };
  const dirty = formSnapshot(form) !== snapshot || Boolean(datesTyped.due) || (form.mode === 'specific' && Boolean(datesTyped.date));
  const today = todayKey();

  // Filled afresh each time it opens, whoever opened it.
  useEffect(() => {
    setDiscardPrompt(false);
    setDatesTyped({});
    if (!open) return;
    const filled = formFromPlan(initial, lastEntry);
    setForm(filled);
    setSnapshot(formSnapshot(filled));
    captureEvent('plan_popover_opened');
  }, [open]); // eslint-disable-line react-hooks/exhaustive-deps

  const setOpen = (next: boolean) => {
    if (controlledOpen === undefined) setOwnOpen(next);
    onOpenChange?.(next);
  };
  const close = (reason?: string) => {
    if (reason) captureEvent('plan_popover_dismissed', { dismiss_reason: reason });
    setOpen(false);
  };
  const requestOutsideClose = (event: Event) => {
    event.preventDefault();
    if (busy) return;
    if (dirty) setDiscardPrompt(true);
    else close('outside_clean');
  };
  const change = (changes: Partial<PlanForm>) => setForm((current) => ({ ...current, ...changes }));

  const save = async () => {
    if (busy) return;
    // A date that is no date yet, or a day already past, is not saved as none: the field says what to type.
    if (reportUnreadableDate(content.current)) return;
    setBusy(true);
    try {
      await onSave(planPayload(form, studentId));
    } catch {
      // The caller has said what went wrong; the form stays as typed.
      return;
    } finally {
      setBusy(false);
    }
    captureEvent('plan_popover_saved', { mode: form.mode });
    setOpen(false);
  };
  const remove = async () => {
    if (busy || !onDelete) return;
    setBusy(true);
    try {
      await onDelete();
    } catch (error) {
      console.error('Plan delete failed:', error);
      return;
    } finally {
      setBusy(false);
    }
    captureEvent('plan_popover_deleted');
    setOpen(false);
  };

  const editing = Boolean(initial?.id);
  return (
    <Popover.Root open={open} onOpenChange={(next) => (next ? setOpen(true) : undefined)}>
      <Popover.Trigger asChild>{children}</Popover.Trigger>
      <Popover.Portal>
        <Popover.Content
          ref={content}
          className={`cv-popover cv-plan-popover ${contentClassName ?? ''}`}
          aria-label="Plan an observation"
          align={align}
          side={side}
          sideOffset={6}
          collisionPadding={12}
          onOpenAutoFocus={(event) => event.preventDefault()}
          onInteractOutside={requestOutsideClose}
          onEscapeKeyDown={requestOutsideClose}
        >
          <header className="cv-plan-header">
            <h2>{editing ? 'Edit planned observation' : 'Plan an observation'}</h2>
            <p>All fields optional except method.</p>
          </header>
          <div className="cv-plan-body">
            <section>
              <h3>What to Observe</h3>
              <label htmlFor={ids.method}>
                Method <span aria-hidden="true">*</span>
              </label>
              <div className="cv-plan-method">
                <span className="cv-method-dot" style={{ background: methodColor(form.method) }} aria-hidden="true" />
                <select id={ids.method} aria-label="Method" value={form.method} onChange={(e) => change({ method: e.target.value as PlanForm['method'] })}>
                  {PLAN_METHODS.map((method) => (
                    <option key={method.id} value={method.id}>
                      {method.label}
                    </option>
                  ))}
                </select>
              </div>
              <label htmlFor={ids.activity}>Activity / setting</label>
              <input
                id={ids.activity}
                type="text"
                placeholder="e.g. Math independent work"
                value={form.activity}
                onChange={(e) => change({ activity: e.target.value })}
              />
              <label htmlFor={ids.target}>Target length</label>
              <span className="cv-plan-inline">
                <input id={ids.target} type="number" min={0} value={form.target} onChange={(e) => change({ target: e.target.value })} />
                min
              </span>
            </section>
            <section>
              <h3>When</h3>
              <Segmented label="Schedule mode" value={form.mode} options={MODES} onChange={(mode) => change({ mode })} />
              {form.mode === 'specific' ? (
                <>
                  <label htmlFor={ids.date}>Date</label>
                  <DateField id={ids.date} min={today} value={form.date} onChange={(date) => change({ date })} onTextKind={typedIn('date')} />
                </>
              ) : (
                <>
                  <span className="cv-plan-label">Days</span>
                  <ToggleGroup.Root
                    type="multiple"
                    className="cv-segmented"
                    aria-label="Days of week"
                    value={form.days.filter((d) => (DAY_TOKENS as readonly string[]).includes(d))}
                    // Tokens no toggle shows are kept beside the chosen ones.
                    onValueChange={(chosen) =>
                      change({ days: [...form.days.filter((d) => !(DAY_TOKENS as readonly string[]).includes(d)), ...chosen] })
                    }
                  >
                    {DAY_TOKENS.map((token) => (
                      <ToggleGroup.Item key={token} value={token} className="cv-segment">
                        {token}
                      </ToggleGroup.Item>
                    ))}
                  </ToggleGroup.Root>
                </>
              )}
              <label htmlFor={ids.time}>Time</label>
              <input id={ids.time} type="time" value={form.time} onChange={(e) => change({ time: e.target.value })} />
            </section>
            <section>
              <label htmlFor={ids.due}>Due date</label>
              <DateField id={ids.due} min={today} value={form.dueDate} onChange={(dueDate) => change({ dueDate })} onTextKind={typedIn('due')} />
              {form.noteShown ? (
                <>
                  <label htmlFor={ids.note}>Note</label>
                  <input
                    id={ids.note}
                    type="text"
                    placeholder="Why this observation? (optional)"
                    value={form.note}
                    onChange={(e) => change({ note: e.target.value })}
                  />
                </>
              ) : (
                <button type="button" className="cv-link" onClick={() => change({ noteShown: true })}>
                  + Add note
                </button>
              )}
            </section>
          </div>
          {discardPrompt && (
            <div className="cv-plan-discard" role="alert">
              <span>Discard changes?</span>
              <button type="button" className="cv-button" onClick={() => setDiscardPrompt(false)}>
                Keep editing
              </button>
              <button type="button" className="cv-button cv-button-danger" onClick={() => close('outside_dirty_discarded')}>
                Discard
              </button>
            </div>
          )}
          <footer className="cv-plan-footer">
            {editing && onDelete && (
              <button type="button" className="cv-button cv-button-danger" disabled={busy} onClick={() => void remove()}>
                Delete
              </button>
            )}
            <span className="cv-spacer" />
            <button type="button" className="cv-button" disabled={busy} onClick={() => close('cancel')}>
              Cancel
            </button>
            <button type="button" className="cv-button cv-button-primary" disabled={busy} aria-busy={busy} onClick={() => void save()}>
              Save
            </button>
          </footer>
        </Popover.Content>
      </Popover.Portal>
    </Popover.Root>
  );
}
