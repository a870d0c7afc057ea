// What a finished classroom observation shows and exports: praise to
// reprimand ratio, engagement, counter rates, the class formats as spans of
// time, and the CSV file.
import type { Row } from '../../data/runtime';
import { readCounters, readFormatSet, type ClassroomCounter, type FormatSet } from './classroomModel';

const text = (value: unknown) => (typeof value === 'string' ? value : '');
const num = (value: unknown): number | null => (typeof value === 'number' && Number.isFinite(value) ? value : null);
const objects = (value: unknown): Row[] => (Array.isArray(value) ? value.filter((v): v is Row => v != null && typeof v === 'object') : []);

export interface StoredEvent {
  t: number;
  counterKey: string;
}
export interface StoredSweep {
  scheduledT: number;
  recordedT: number | null;
  engaged: number | null;
}

export const readEvents = (record: Row): StoredEvent[] => objects(record.events).map((e) => ({ t: num(e.t) ?? 0, counterKey: text(e.counterKey) }));
export const readSweeps = (record: Row): StoredSweep[] =>
  objects(record.sweeps).map((s) => ({ scheduledT: num(s.scheduledT) ?? 0, recordedT: num(s.recordedT), engaged: num(s.engaged) }));

/** Seconds the rates are taken over: the stored duration, else the observed seconds. */
export const durationOf = (record: Row) => num(record.durationSeconds) ?? num(record.observedSeconds) ?? 0;

export function praiseRatio(counters: readonly ClassroomCounter[], events: readonly StoredEvent[]) {
  const role = new Map(counters.map((c) => [c.key, c.metricRole]));
  let praise = 0;
  let reprimands = 0;
  for (const e of events) {
    if (role.get(e.counterKey) === 'praise') praise += 1;
    else if (role.get(e.counterKey) === 'reprimand') reprimands += 1;
  }
  return { praise, reprimands, value: reprimands === 0 ? '—' : `${(praise / reprimands).toFixed(1)} : 1`, detail: `${praise} praise, ${reprimands} reprimands` };
}

export function engagement(sweeps: readonly StoredSweep[], roster: number) {
  const counted = sweeps.filter((s) => s.engaged !== null);
  if (counted.length === 0 || !(roster > 0)) return { value: '—', detail: 'no sweeps recorded', percent: null };
  const mean = counted.reduce((sum, s) => sum + (s.engaged ?? 0), 0) / counted.length;
  const percent = Math.round((mean / roster) * 100);
  return { value: `${percent}%`, detail: `mean of ${counted.length} sweeps`, percent };
}

export interface CounterTile {
  counter: ClassroomCounter;
  count: number;
  rate: number;
  rateText: string;
  eventsText: string;
  gapSeconds: number | null;
}

export function counterTiles(counters: readonly ClassroomCounter[], events: readonly StoredEvent[], durationSeconds: number): CounterTile[] {
  const minutes = durationSeconds / 60;
  return counters
    .map((counter) => {
      const times = events.filter((e) => e.counterKey === counter.key).map((e) => e.t).sort((a, b) => a - b);
      const count = times.length;
      const rate = minutes > 0 ? count / minutes : 0;
      const gapSeconds = count >= 2 ? (times[count - 1] - times[0]) / (count - 1) : null;
      return { counter, count, rate, rateText: `${rate.toFixed(1)}/min`, eventsText: `${count} ${count === 1 ? 'event' : 'events'}`, gapSeconds };
    })
    .sort((a, b) => b.rate - a.rate);
}

export interface FormatSpan {
  formatId: string;
  label: string;
  start: number;
  end: number;
}

/**
 * The formats as spans of [0, end]: the set's first format opens at 0 unless
 * an entry at 0 or before replaces it; entries at or after the end are
 * ignored; of entries at one time the last counts.
 */
export function formatSpans(formatSet: FormatSet | null, formatLog: readonly { t: number; formatId: string }[], end: number): FormatSpan[] {
  const formats = formatSet?.formats ?? [];
  if (formats.length === 0) return [];
  const label = (id: string) => formats.find((f) => f.id === id)?.label ?? id;
  const log = formatLog
    .map((entry, order) => ({ ...entry, order }))
    .sort((a, b) => a.t - b.t || a.order - b.order)
    .filter((entry) => entry.t < end);
  const points: { t: number; formatId: string }[] = [{ t: 0, formatId: formats[0].id }];
  for (const entry of log) {
    const t = Math.max(0, entry.t);
    if (points.at(-1)!.t === t) points[points.length - 1] = { t, formatId: entry.formatId };
    else points.push({ t, formatId: entry.formatId });
  }
  const spans: FormatSpan[] = [];
  for (const p of points) {
    const last = spans.at(-1);
    if (last && last.formatId === p.formatId) continue;
    if (last) last.end = p.t;
    spans.push({ formatId: p.formatId, label: label(p.formatId), start: p.t, end });
  }
  return spans;
}

/** The span in force at second t; the last span for times past the end. */
export function spanAt(spans: readonly FormatSpan[], t: number, inclusiveEnd = false): FormatSpan | null {
  if (spans.length === 0) return null;
  const found = spans.find((s, i) => t >= s.start && (t < s.end || (inclusiveEnd && i === spans.length - 1 && t <= s.end)));
  return found ?? (t >= spans[spans.length - 1].end ? spans[spans.length - 1] : spans[0]);
}

export interface ActivityEngagement {
  label: string;
  percent: number | null;
  text: string;
}

export function engagementByActivity(spans: readonly FormatSpan[], sweeps: readonly StoredSweep[], roster: number): ActivityEngagement[] {
  const order: string[] = [];
  const byFormat = new Map<string, { label: string; counts: number[]; total: number }>();
  for (const span of spans) {
    if (!byFormat.has(span.formatId)) {
      order.push(span.formatId);
      byFormat.set(span.formatId, { label: span.label, counts: [], total: 0 });
    }
  }
  for (const sweep of sweeps) {
    const span = spanAt(spans, sweep.scheduledT, true);
    if (!span) continue;
    const entry = byFormat.get(span.formatId)!;
    entry.total += 1;
    if (sweep.engaged !== null) entry.counts.push(sweep.engaged);
  }
  return order.map((id) => {
    const { label, counts, total } = byFormat.get(id)!;
    if (counts.length === 0 || !(roster > 0)) return { label, percent: null, text: 'no data' };
    const percent = Math.round((counts.reduce((a, b) => a + b, 0) / counts.length / roster) * 100);
    return { label, percent, text: counts.length === total ? `${percent}%` : `${percent}% (${counts.length} of ${total})` };
  });
}

export interface ActivityRate {
  label: string;
  minutes: number;
  rates: { name: string; count: number; rate: number }[];
}

/** Each counter's rate per minute within each format, formats in order of first appearance. */
export function eventRateByActivity(spans: readonly FormatSpan[], counters: readonly ClassroomCounter[], events: readonly StoredEvent[]): ActivityRate[] {
  const order: string[] = [];
  const seconds = new Map<string, number>();
  const labels = new Map<string, string>();
  for (const span of spans) {
    if (!seconds.has(span.formatId)) order.push(span.formatId);
    seconds.set(span.formatId, (seconds.get(span.formatId) ?? 0) + (span.end - span.start));
    labels.set(span.formatId, span.label);
  }
  return order.map((id) => {
    const minutes = (seconds.get(id) ?? 0) / 60;
    const rates = counters.map((counter) => {
      const count = events.filter((e) => e.counterKey === counter.key && spanAt(spans, e.t, true)?.formatId === id).length;
      return { name: counter.name, count, rate: minutes > 0 ? count / minutes : 0 };
    });
    return { label: labels.get(id) ?? id, minutes, rates };
  });
}

// ---------------------------------------------------------------- CSV

/** One text cell: formula starts neutralised, quoted when it must be (or always, for note texts). */
export function csvText(value: unknown, alwaysQuote = false): string {
  const raw = value == null ? '' : String(value);
  const safe = /^[=+\-@\t\r]/.test(raw) ? `'${raw}` : raw;
  const doubled = safe.replace(/"/g, '""');
  return alwaysQuote || /[",\r\n]/.test(safe) ? `"${doubled}"` : doubled;
}

const csvNumber = (value: number | null) => (value === null ? '' : String(value));

function section(title: string, header: string[], rows: string[][]): string {
  return [title, '', header.join(','), ...rows.map((r) => r.join(','))].join('\n');
}

/** The four sections of the CSV export: events, sweeps, activity log and notes. */
export function classroomCsv(record: Row): string {
  const counters = readCounters(record.counters);
  const events = readEvents(record).sort((a, b) => a.t - b.t);
  const sweeps = readSweeps(record);
  const roster = num(record.rosterCount) ?? 0;
  const spans = formatSpans(readFormatSet(record.formatSet), objects(record.formatLog).map((f) => ({ t: num(f.t) ?? 0, formatId: text(f.formatId) })), durationOf(record));
  const activity = (t: number) => csvText(spanAt(spans, t)?.label ?? '');
  const name = (key: string) => counters.find((c) => c.key === key)?.name ?? key;
  const notes = objects(record.notes);
  return [
    section(
      'Events',
      ['Elapsed (s)', 'Counter', 'Key', 'Activity'],
      events.map((e) => [csvNumber(e.t), csvText(name(e.counterKey)), csvText(e.counterKey), activity(e.t)]),
    ),
    section(
      'Sweeps',
      ['Scheduled (s)', 'Recorded (s)', 'Engaged', 'Roster', 'Engaged %'],
      sweeps.map((s) => [
        csvNumber(s.scheduledT),
        csvNumber(s.recordedT),
        csvNumber(s.engaged),
        csvNumber(roster),
        s.engaged === null || !(roster > 0) ? '' : ((s.engaged / roster) * 100).toFixed(1),
      ]),
    ),
    section(
      'Activity log',
      ['Start (s)', 'End (s)', 'Activity'],
      spans.map((s) => [csvNumber(s.start), csvNumber(s.end), csvText(s.label)]),
    ),
    section(
      'Notes',
      ['Elapsed (s)', 'Text', 'Tags', 'Activity'],
      notes.map((n) => {
        const t = num(n.t) ?? 0;
        const tags = Array.isArray(n.tags) ? n.tags.map(text).join(', ') : '';
        return [csvNumber(t), csvText(n.text, true), csvText(tags), activity(t)];
      }),
    ),
  ].join('\n\n');
}

export const csvFileName = (record: Row) => `classroom-${text(record.date)}`;

// ---------------------------------------------------------------- editing times

/** H:MM or HH:MM within a day, as minutes past midnight; null when malformed. */
export function parseClock(value: string): number | null {
  const match = /^(\d{1,2}):(\d{2})$/.exec(value.trim());
  if (!match) return null;
  const [h, m] = [Number(match[1]), Number(match[2])];
  if (h > 23 || m > 59) return null;
  return h * 60 + m;
}

const pad = (n: number) => String(n).padStart(2, '0');

/** The local date the observation's times belong to: the stored start's, else the end's, else the session date. */
function anchorDay(record: Row): Date {
  for (const value of [record.startTime, record.endTime]) {
    const at = typeof value === 'string' ? new Date(value) : null;
    if (at && !Number.isNaN(at.getTime())) return new Date(at.getFullYear(), at.getMonth(), at.getDate());
  }
  const day = text(record.date);
  return /^\d{4}-\d{2}-\d{2}$/.test(day) ? new Date(`${day}T00:00:00`) : new Date(new Date().toDateString());
}

/** The new start and end instants from two typed times, or the error to show. */
export function retime(record: Row, start: string, end: string): { error: string } | { startTime: string; endTime: string } {
  const [s, e] = [parseClock(start), parseClock(end)];
  if (s === null || e === null) return { error: 'Enter times as HH:MM' };
  if (e <= s) return { error: 'End time must be after start time' };
  const day = anchorDay(record);
  const at = (minutes: number) => new Date(day.getFullYear(), day.getMonth(), day.getDate(), Math.floor(minutes / 60), minutes % 60).toISOString();
  return { startTime: at(s), endTime: at(e) };
}

/** H:MM of a stored instant, local time; empty when missing. */
export function clockOf(value: unknown): string {
  const at = typeof value === 'string' ? new Date(value) : null;
  if (!at || Number.isNaN(at.getTime())) return '';
  return `${at.getHours()}:${pad(at.getMinutes())}`;
}
