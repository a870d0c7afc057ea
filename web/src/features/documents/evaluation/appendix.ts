// The raw records at the back of a report: each observation's method log
// (tables or interval-by-interval matrices), its activity log and its notes.
import type { Row } from '../../../data/runtime';
import { activityRaw, clockAt, exportDescriptorFor, type ExportRecord, mss } from '../../exports';
import { clockDisplay } from '../../../domain/results/resultsRecord';
import type { Appendix, AppendixSubsection, AppendixTable, IntervalMatrix } from '../documentModel';
import { dateText, isNum, isObject, methodPhrase, type ReportSession, textOf } from './reportSession';

/** One section of a session's raw records. */
export interface AppendixSection {
  heading: string;
  tables: AppendixTable[];
  matrices?: IntervalMatrix[];
}

const record = (s: ReportSession): ExportRecord => s as unknown as ExportRecord;
const objects = (v: unknown): Row[] => (Array.isArray(v) ? v.filter(isObject) : []);

function activityLog(s: ReportSession): AppendixSection | null {
  const entries = objects(s.activityLog).filter((e) => isNum(e.startElapsed));
  if (entries.length === 0) return null;
  const r = record(s);
  const times = entries.flatMap((e) => [e.startElapsed, ...(isNum(e.endElapsed) ? [e.endElapsed] : [])] as number[]);
  const clocks = times.every((t) => clockAt(r, t) !== null);
  const show = (t: number) => (clocks ? clockDisplay(new Date(clockAt(r, t)!)) : mss(t));
  const rows = entries.map((e) => [activityRaw(r, e.activity, e.text) || '\u2014', show(e.startElapsed as number), isNum(e.endElapsed) ? show(e.endElapsed) : 'ongoing']);
  return { heading: 'Activity Log', tables: [{ columns: ['Activity', 'Start', 'End'], rows }] };
}

function noteTime(s: ReportSession, note: Row): string {
  if (note.timeEstimated === true) return isNum(note.interval) ? `Interval ${note.interval + 1}` : '';
  if (isNum(note.timestamp)) return clockDisplay(new Date(note.timestamp));
  if (!isNum(note.elapsed)) return '';
  const clock = clockAt(record(s), note.elapsed);
  return clock !== null ? clockDisplay(new Date(clock)) : mss(note.elapsed);
}

function observationNotes(s: ReportSession): AppendixSection | null {
  const notes = objects(s.logEntries).filter((e) => (e.role === undefined || e.role === 'note') && textOf(e.text) !== '');
  if (notes.length === 0) return null;
  const tagsOf = (n: Row) => (Array.isArray(n.tags) ? n.tags.filter((t): t is string => typeof t === 'string' && t.trim() !== '').join(', ') : '');
  const withTags = notes.some((n) => tagsOf(n) !== '');
  const rows = notes.map((n, i) => [String(i + 1), noteTime(s, n), textOf(n.text), ...(withTags ? [tagsOf(n)] : [])]);
  return { heading: 'Observation notes', tables: [{ columns: ['#', 'Time', 'Note', ...(withTags ? ['Tags'] : [])], rows }] };
}

/** A session's raw-record sections; a failure is logged and gives none, so the report goes on. */
export function appendixSections(s: ReportSession): AppendixSection[] {
  try {
    const sections: AppendixSection[] = [];
    if (s.sessionKind !== 'manual-summary') {
      for (const log of exportDescriptorFor(s.method).documentProse.appendixLog(record(s))) {
        if ('matrix' in log) {
          const m = log.matrix;
          sections.push({
            heading: log.heading,
            tables: [],
            matrices: [{ bandSize: m.bandSize, bands: m.bands, rows: m.rows, legend: m.legend.map((l) => ({ cell: l.value, label: l.label })) }],
          });
        } else sections.push({ heading: log.heading, tables: [{ columns: log.columns, rows: log.rows }] });
      }
    }
    for (const extra of [activityLog(s), observationNotes(s)]) if (extra) sections.push(extra);
    return sections;
  } catch (error) {
    console.error('[appendix] appendix build failed, omitting:', error);
    return [];
  }
}

/**
 * The appendices of the sessions (in date order), with the appendix labels
 * each session's records are listed under.
 */
export function buildAppendices(sessions: readonly ReportSession[], single: boolean): { appendix: Appendix[]; labels: Map<ReportSession, string[]> } {
  const appendix: Appendix[] = [];
  const labels = new Map<ReportSession, string[]>();
  const next = () => `Appendix ${appendix.length + 1}`;
  sessions.forEach((s, k) => {
    const sections = appendixSections(s);
    if (sections.length === 0) return;
    if (single) {
      const own: string[] = [];
      for (const section of sections) {
        const label = next();
        own.push(label);
        appendix.push({ label, heading: section.heading, tables: section.tables, ...(section.matrices ? { matrices: section.matrices } : {}) });
      }
      labels.set(s, own);
      return;
    }
    const date = dateText(s);
    const method = methodPhrase(s);
    const label = next();
    const subsections: AppendixSubsection[] = sections.map((section) => ({ heading: section.heading, tables: section.tables, ...(section.matrices ? { matrices: section.matrices } : {}) }));
    appendix.push({ label, heading: `Observation ${k + 1}${date ? `: ${date}` : ''}${method ? ` (${method})` : ''}`, tables: [], subsections });
    labels.set(s, [label]);
  });
  return { appendix, labels };
}
