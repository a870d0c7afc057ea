// "Log totals": one total per behaviour for a session of a given length, with
// no timeline. The form, its checks, the name suggestions and the stored
// summary.
import { buildSessionRecord, type BuildSessionOptions } from '../../domain/recording/sessionRecord';
import type { FinishedRecording } from '../../domain/recording/recordingScreen';
import { durationMinutes, sessionStartMs, type ManualStudent } from './manualRecords';

export type SummaryUnit = 'frequency' | 'duration' | 'percentage' | 'rate';

export const UNIT_LABELS: Record<SummaryUnit, string> = { frequency: 'count', duration: 'min', percentage: '%', rate: 'per min' };
export const UNITS = Object.keys(UNIT_LABELS) as SummaryUnit[];

export const SUMMARY_METHODS: readonly { id: string; label: string }[] = [
  { id: 'PARTIAL_INTERVAL', label: 'Partial interval' },
  { id: 'WHOLE_INTERVAL', label: 'Whole interval' },
  { id: 'MOMENTARY_TIME', label: 'Momentary time sampling' },
  { id: 'FREQUENCY', label: 'Frequency' },
  { id: 'DURATION', label: 'Duration' },
];

const INTERVAL_METHODS = new Set(['PARTIAL_INTERVAL', 'WHOLE_INTERVAL', 'MOMENTARY_TIME']);

/** The unit a row takes when nothing else was picked for it. */
export const defaultUnit = (method: string): SummaryUnit => (INTERVAL_METHODS.has(method) ? 'percentage' : method === 'DURATION' ? 'duration' : 'frequency');

export interface SummaryRow {
  id: string;
  name: string;
  value: string;
  unit: SummaryUnit;
  /** The unit was picked by hand and no longer follows the method. */
  unitPicked: boolean;
}

export interface SummaryForm {
  date: string;
  start: string;
  durationMin: string;
  method: string;
  rows: SummaryRow[];
  context: string;
}

let rowCounter = 0;
export const summaryRow = (method: string): SummaryRow => ({ id: `summary-row-${++rowCounter}`, name: '', value: '', unit: defaultUnit(method), unitPicked: false });

export const initialSummaryForm = (date: string): SummaryForm => ({ date, start: '', durationMin: '', method: '', rows: [summaryRow('')], context: '' });

/** A new method: untouched rows follow its default unit, rows picked by hand keep theirs. */
export const withMethod = (form: SummaryForm, method: string): SummaryForm => ({
  ...form,
  method,
  rows: form.rows.map((r) => (r.unitPicked ? r : { ...r, unit: defaultUnit(method) })),
});

export function summaryChanged(form: SummaryForm, initial: SummaryForm): boolean {
  return (
    form.date !== initial.date ||
    form.start !== '' ||
    form.durationMin.trim() !== '' ||
    form.method !== '' ||
    form.context !== '' ||
    form.rows.length !== 1 ||
    form.rows.some((r) => r.name !== '' || r.value !== '' || r.unitPicked)
  );
}

/** Every failure of the form, all at once. */
export function summaryErrors(form: SummaryForm): string[] {
  const errors: string[] = [];
  if (sessionStartMs(form.date, '') === null) errors.push('Date is required');
  if (durationMinutes(form.durationMin) === null) errors.push('Session duration must be greater than 0');
  if (!form.method) errors.push('Recording method is required');
  if (form.rows.length === 0) errors.push('Add at least one behavior');
  const seen = new Set<string>();
  for (const row of form.rows) {
    const name = row.name.trim();
    if (name === '') errors.push('Behavior name is required');
    const value = row.value.trim();
    if (value === '') errors.push('Value is required');
    else {
      const number = Number(value);
      if (!Number.isFinite(number)) errors.push('Value must be a number');
      else if (row.unit === 'percentage' && (number < 0 || number > 100)) errors.push('Percentage must be between 0 and 100');
      else if (row.unit !== 'percentage' && number < 0) errors.push('Value must be 0 or greater');
    }
    if (name !== '') {
      const key = name.toLowerCase();
      if (seen.has(key)) errors.push(`Duplicate behavior: "${name}"`);
      seen.add(key);
    }
  }
  return errors;
}

/** The manual-summary session of a valid form (built by the recording's builder, members fixed here). */
export function summarySession(student: ManualStudent, form: SummaryForm): { recording: FinishedRecording; options: BuildSessionOptions } {
  const startMs = sessionStartMs(form.date, form.start);
  const minutes = durationMinutes(form.durationMin);
  if (startMs === null || minutes === null) throw new Error('Date is required');
  const dateOnly = !/^\d{1,2}:\d{2}$/.test(form.start.trim());
  const duration = Math.round(minutes * 60);
  const behaviors = form.rows.map((r) => ({ name: r.name.trim(), definition: '' }));
  const recording: FinishedRecording = {
    config: { studentName: student.name, studentId: student.id, behaviors, method: form.method, totalMin: minutes, intervalSec: null, totalIntervals: null },
    elapsed: duration,
    startTime: startMs,
    endTime: startMs + duration * 1000,
    pauses: [],
  };
  return {
    recording,
    options: {
      sessionKind: 'manual-summary',
      dateOnly,
      overrides: {
        sessionKind: 'manual-summary',
        method: form.method,
        duration,
        sessionNotes: form.context,
        behaviors,
        summaryData: {
          sessionDurationMin: minutes,
          behaviors: form.rows.map((r) => ({ name: r.name.trim(), type: r.unit, value: Number(r.value.trim()) })),
        },
        ...(dateOnly ? { dateOnly: true } : {}),
      },
    },
  };
}

export const storedSummary = (student: ManualStudent, form: SummaryForm) => {
  const built = summarySession(student, form);
  return buildSessionRecord(built.recording, built.options);
};

/** Name suggestions in two groups, each de-duplicated ignoring case, sorted and filtered to the typed text. */
export function nameSuggestions(typed: string, recorded: readonly string[], library: readonly string[]): { recorded: string[]; library: string[] } {
  const query = typed.trim().toLowerCase();
  const group = (names: readonly string[]) => {
    const seen = new Map<string, string>();
    for (const raw of names) {
      const name = raw.trim();
      if (name !== '' && !seen.has(name.toLowerCase())) seen.set(name.toLowerCase(), name);
    }
    return [...seen.values()].filter((n) => n.toLowerCase().includes(query)).sort((a, b) => a.localeCompare(b));
  };
  return { recorded: group(recorded), library: group(library) };
}
