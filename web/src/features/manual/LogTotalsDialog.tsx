// "Log totals": a dialog for one total per behaviour, typed from a paper
// summary, saved as a manual-summary session.
import * as Dialog from '@radix-ui/react-dialog';
import { useEffect, useMemo, useRef, useState } from 'react';
import { storage } from '../../data/storage';
import { useConfirm } from '../../shared/ui/ui';
import { definitionLibrary } from '../../domain/setup/behaviorDefinitions';
import { methodColor } from '../../data/records/methods';
import {
  initialSummaryForm,
  nameSuggestions,
  summaryChanged,
  summaryErrors,
  summaryRow,
  summarySession,
  SUMMARY_METHODS,
  UNIT_LABELS,
  UNITS,
  withMethod,
  type SummaryForm,
  type SummaryRow,
  type SummaryUnit,
} from './logTotals';
import { firstNameOf } from './ManualEntryFrame';
import { localDay, type ManualStudent } from './manualRecords';
import { DEMO_NOT_SAVED, failureText, saveManualSession } from './saveManual';
import { DateField, reportUnreadableDate } from '../dates';
import './manualEntry.css';

export interface LogTotalsDeps {
  recordedNames: (studentId: string) => Promise<string[]>;
  libraryNames: (studentId: string) => Promise<string[]>;
  save: typeof saveManualSession;
}

const names = (list: unknown): string[] =>
  Array.isArray(list) ? list.map((b) => (typeof b === 'string' ? b : typeof b === 'object' && b && typeof (b as { name?: unknown }).name === 'string' ? (b as { name: string }).name : '')).filter(Boolean) : [];

const defaultDeps: LogTotalsDeps = {
  recordedNames: async (studentId) => ((await storage.students.sessions(studentId)) as Record<string, unknown>[]).flatMap((s) => [...names(s.behaviors), ...names((s.summaryData as { behaviors?: unknown } | null)?.behaviors)]),
  libraryNames: async (studentId) => (await definitionLibrary.effective(studentId)).map((d) => d.name),
  save: saveManualSession,
};

export interface LogTotalsDialogProps {
  open: boolean;
  student: ManualStudent;
  demo: boolean;
  onClose: () => void;
  onSaved: (sessionId: string) => void;
  notify?: (message: string) => void;
  deps?: Partial<LogTotalsDeps>;
}

const longDate = (day: string) => {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(day);
  return m ? new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3])).toLocaleDateString(undefined, { weekday: 'long', month: 'long', day: 'numeric', year: 'numeric' }) : '';
};

export function LogTotalsDialog({ open, ...rest }: LogTotalsDialogProps) {
  // A fresh form each time the dialog opens.
  return open ? <LogTotalsForm {...rest} /> : null;
}

function LogTotalsForm({ student, demo, onClose, onSaved, notify, deps: given }: Omit<LogTotalsDialogProps, 'open'>) {
  const deps = useMemo(() => ({ ...defaultDeps, ...given }), [given]);
  const initial = useMemo(() => initialSummaryForm(localDay()), []);
  const [form, setForm] = useState<SummaryForm>(initial);
  const [tried, setTried] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const formRef = useRef<HTMLFormElement>(null);
  // A Date holding text that is no date says so itself; the list does not add that it is missing.
  const [dateRefused, setDateRefused] = useState(false);
  // After the first try the list follows each edit, so a fixed field clears its message.
  const errors = tried ? summaryErrors(form).filter((e) => !(dateRefused && e === 'Date is required')) : [];
  const shown = failure ? [...errors, failure] : errors;
  const [saving, setSaving] = useState(false);
  const [recorded, setRecorded] = useState<string[]>([]);
  const [library, setLibrary] = useState<string[]>([]);
  const { ask, dialog } = useConfirm();
  const asking = useRef(false);

  useEffect(() => {
    deps.recordedNames(student.id).then(setRecorded, (e) => console.error('Failed to load recorded behavior names', e));
    deps.libraryNames(student.id).then(setLibrary, (e) => console.error('Failed to load behavior definitions', e));
  }, [deps, student.id]);

  const close = async () => {
    if (saving || asking.current) return;
    if (summaryChanged(form, initial)) {
      asking.current = true;
      const ok = await ask({ title: 'Discard changes?', message: '', confirm: 'Discard', cancel: 'Keep editing', danger: true });
      asking.current = false;
      if (!ok) return;
    }
    onClose();
  };

  const setRow = (id: string, patch: Partial<SummaryRow>) => setForm((f) => ({ ...f, rows: f.rows.map((r) => (r.id === id ? { ...r, ...patch } : r)) }));

  const save = async () => {
    setTried(true);
    setFailure(null);
    // A Date that is no date yet is not taken for none: the field says what to type.
    if (reportUnreadableDate(formRef.current)) return;
    if (summaryErrors(form).length > 0) return;
    setSaving(true);
    try {
      const id = await deps.save(summarySession(student, form), demo);
      if (demo) notify?.(DEMO_NOT_SAVED);
      onSaved(id);
    } catch (e) {
      setFailure(failureText(e, 'Failed to save'));
      setSaving(false);
    }
  };

  return (
    <Dialog.Root open onOpenChange={(next) => !next && void close()}>
      <Dialog.Portal>
        <Dialog.Overlay className="cv-overlay" />
        <Dialog.Content className="cv-dialog me-totals" aria-describedby={undefined}>
          <p className="cv-muted cv-wrap">{student.name}</p>
          <Dialog.Title>Log totals</Dialog.Title>
          <form
            ref={formRef}
            onSubmit={(e) => {
              e.preventDefault();
              void save();
            }}
          >
            <div className="me-fields">
              <label className="me-field">
                <span className="me-label">Date</span>
                <DateField
                  className="me-input"
                  value={form.date}
                  onChange={(date) => setForm((f) => ({ ...f, date }))}
                  onTextKind={(kind) => setDateRefused(kind === 'refused')}
                />
                <span className="cv-muted">{longDate(form.date)}</span>
              </label>
              <label className="me-field">
                <span className="me-label">Start</span>
                <input type="time" className="me-input" value={form.start} onChange={(e) => setForm((f) => ({ ...f, start: e.target.value }))} />
              </label>
              <label className="me-field">
                <span className="me-label">Duration</span>
                <span className="me-suffixed">
                  <input className="me-input me-number" inputMode="decimal" value={form.durationMin} onChange={(e) => setForm((f) => ({ ...f, durationMin: e.target.value }))} />
                  <span className="cv-muted">min</span>
                </span>
              </label>
              <label className="me-field">
                <span className="me-label">Method</span>
                <select
                  className="me-input"
                  value={form.method}
                  style={form.method ? { color: methodColor(form.method) } : undefined}
                  onChange={(e) => setForm((f) => withMethod(f, e.target.value))}
                >
                  <option value="" disabled>
                    Choose
                  </option>
                  {SUMMARY_METHODS.map((m) => (
                    <option key={m.id} value={m.id} style={{ color: methodColor(m.id) }}>
                      {m.label}
                    </option>
                  ))}
                </select>
              </label>
            </div>
            <h3>Behaviors</h3>
            <table>
              <thead>
                <tr>
                  <th scope="col" aria-label="Behavior" />
                  <th scope="col">Total</th>
                  <th scope="col" />
                  <th scope="col" />
                </tr>
              </thead>
              <tbody>
                {form.rows.map((row, i) => (
                  <tr key={row.id}>
                    <td>
                      <NameField
                        value={row.name}
                        label={`Behavior ${i + 1} name`}
                        firstName={firstNameOf(student.name)}
                        recorded={recorded}
                        library={library}
                        onChange={(name) => setRow(row.id, { name })}
                      />
                    </td>
                    <td>
                      <input className="me-input me-number" aria-label={`Behavior ${i + 1} total`} inputMode="decimal" value={row.value} onChange={(e) => setRow(row.id, { value: e.target.value })} />
                    </td>
                    <td>
                      <select className="me-input" aria-label={`Behavior ${i + 1} unit`} value={row.unit} onChange={(e) => setRow(row.id, { unit: e.target.value as SummaryUnit, unitPicked: true })}>
                        {UNITS.map((u) => (
                          <option key={u} value={u}>
                            {UNIT_LABELS[u]}
                          </option>
                        ))}
                      </select>
                    </td>
                    <td>
                      <button type="button" className="cv-icon-button" aria-label={`Remove behavior ${i + 1}`} onClick={() => setForm((f) => ({ ...f, rows: f.rows.filter((r) => r.id !== row.id) }))}>
                        ×
                      </button>
                    </td>
                  </tr>
                ))}
              </tbody>
            </table>
            <button type="button" className="cv-link" onClick={() => setForm((f) => ({ ...f, rows: [...f.rows, summaryRow(f.method)] }))}>
              Add behavior
            </button>
            <label className="me-field">
              <span className="me-label">Context</span>
              <textarea className="me-input me-textarea" rows={2} placeholder="Where the numbers came from, and anything unusual" value={form.context} onChange={(e) => setForm((f) => ({ ...f, context: e.target.value }))} />
            </label>
            {shown.length > 0 && (
              <ul className="me-errors" role="alert">
                {shown.map((e, i) => (
                  <li key={i}>{e}</li>
                ))}
              </ul>
            )}
            <div className="cv-dialog-buttons">
              {demo && <span className="me-demo">Demo · this entry won’t be saved</span>}
              <button type="button" className="cv-button" onClick={() => void close()}>
                Cancel
              </button>
              <button type="submit" className="cv-button cv-primary" disabled={saving}>
                {saving ? 'Saving...' : 'Save'}
              </button>
            </div>
          </form>
          {dialog}
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

/** A behaviour name with suggestions from the student's sessions and the library. */
function NameField({ value, label, firstName, recorded, library, onChange }: { value: string; label: string; firstName: string; recorded: string[]; library: string[]; onChange: (name: string) => void }) {
  const [open, setOpen] = useState(false);
  const [highlight, setHighlight] = useState(-1);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const groups = nameSuggestions(value, recorded, library);
  const flat = [...groups.recorded, ...groups.library];
  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);
  const take = (name: string) => {
    onChange(name);
    setOpen(false);
    setHighlight(-1);
  };
  const item = (name: string, index: number) => (
    <li
      key={`${index}-${name}`}
      role="option"
      aria-selected={index === highlight}
      onPointerDown={(e) => {
        e.preventDefault();
        take(name);
      }}
    >
      {name}
    </li>
  );
  return (
    <div className="me-suggest">
      <input
        className="me-input"
        aria-label={label}
        placeholder="Behavior"
        role="combobox"
        aria-expanded={open && flat.length > 0}
        autoComplete="off"
        value={value}
        onChange={(e) => {
          onChange(e.target.value);
          setOpen(true);
          setHighlight(-1);
        }}
        onFocus={() => setOpen(true)}
        onBlur={() => {
          timer.current = setTimeout(() => setOpen(false), 200);
        }}
        onKeyDown={(e) => {
          if (!open || flat.length === 0) return;
          if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
            e.preventDefault();
            const step = e.key === 'ArrowDown' ? 1 : -1;
            setHighlight((h) => (h < 0 ? (step === 1 ? 0 : flat.length - 1) : (h + step + flat.length) % flat.length));
          } else if (e.key === 'Enter') {
            e.preventDefault();
            if (highlight >= 0 && flat[highlight]) take(flat[highlight]);
            else setOpen(false);
          } else if (e.key === 'Escape') {
            e.preventDefault();
            e.stopPropagation();
            setOpen(false);
          }
        }}
      />
      {open && flat.length > 0 && (
        <ul role="listbox" aria-label="Suggestions">
          {groups.recorded.length > 0 && <li className="me-suggest-head" role="presentation">Recorded for {firstName}</li>}
          {groups.recorded.map((n, i) => item(n, i))}
          {groups.library.length > 0 && <li className="me-suggest-head" role="presentation">Library</li>}
          {groups.library.map((n, i) => item(n, groups.recorded.length + i))}
        </ul>
      )}
    </div>
  );
}
