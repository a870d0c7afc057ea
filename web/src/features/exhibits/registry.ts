// The exhibits a document can carry for one observation session: which
// exist for a session, which are chosen by default on each kind of document,
// their titles and notes, and the exhibits themselves, drawn by the chart
// and table functions. An exhibit that fails to build is logged and left
// out; the document goes on with the others.
import { isObject, isText } from '../../data/records/session';
import type { Row } from '../../data/runtime';
import { resolveMethodAlias } from '../../data/records/methods';
import { abcTagProfile } from './abcProfile';
import { behaviorsOf, observedOf, sessionActivityBreakdown } from './breakdown';
import { abcChartTitle, behaviorsTitle, behaviorsTitleWith, latencyTimingNote, manualBarsNote, titleCase } from './captions';
import { abcBarChart, activityBreakdownChart, durationTimelineChart, latencyTrialsChart, manualMeasuresChart } from './charts';
import { eventRecordChart, eventRecordPrintParts } from './eventRecord';
import { abcContingencyTable, type ExhibitTable, type RowStyle, sessionMeasuresTable, type TableCell } from './tables';

export type Surface = 'single' | 'session' | 'writeup';

export interface NotePiece {
  text: string;
  italic: boolean;
}

export type ExhibitText = string | NotePiece[];

interface ExhibitBase {
  sourceId: string;
  id?: string;
  number: number;
  label: string;
  noteLabel: string;
  title: ExhibitText;
  note: ExhibitText;
}

export interface FigureExhibit extends ExhibitBase {
  kind: 'figure';
  svg: string;
  /** SVG texts printed as consecutive figures in place of `svg`. */
  printParts?: string[];
}

export interface TableExhibit extends ExhibitBase {
  kind: 'table';
  columns: TableCell[];
  rows: TableCell[][];
  numericColumns: number[];
  rowStyles?: RowStyle[];
  rowGroups?: number[];
}

export type Exhibit = FigureExhibit | TableExhibit;

interface EntryBase {
  id: string;
  label: string;
  /** One answer for every surface, or one per surface (a surface left out counts as selected). */
  defaultSelected: boolean | Partial<Record<Surface, boolean>>;
  /** The surfaces the entry is offered on; all when absent. */
  surfaces?: readonly Surface[];
  appliesTo: (session: Row) => boolean;
  note: (session: Row, table?: ExhibitTable) => ExhibitText;
}

export interface ChartEntry extends EntryBase {
  kind: 'chart';
  title: (session: Row) => ExhibitText;
  render: (session: Row) => string | null;
  renderPrintParts?: (session: Row) => string[] | null;
}

export interface TableEntry extends EntryBase {
  kind: 'table';
  title: (session: Row, table?: ExhibitTable) => ExhibitText;
  buildTable: (session: Row) => ExhibitTable | null;
}

export type RegistryEntry = ChartEntry | TableEntry;

const objects = (v: unknown): Row[] => (Array.isArray(v) ? v.filter(isObject) : []);
const methodIs = (session: Row, id: string) => session.sessionKind !== 'manual-summary' && resolveMethodAlias(session.method) === id;
const names = (session: Row) => behaviorsOf(session).map((b) => b.name);
const isNum = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const joined = (...texts: string[]) => texts.filter((t) => t !== '').join(' ');

const DESCRIPTIVE_ONLY =
  'Descriptive only: these are the conditions and consequences recorded around the behavior, not a measure of how often a condition triggers it.';
const PERCENT_MIN_EVENTS = 5;

const piece = (text: string, italic = false): NotePiece => ({ text, italic });

function contingencyNote(session: Row): NotePiece[] {
  const profiles = abcTagProfile(session);
  const withPercent = profiles.some((p) => p.n >= PERCENT_MIN_EVENTS);
  const split = profiles.some((p) => [...p.antecedents.rows, ...p.consequences.rows].some((r) => (r.parts?.length ?? 0) > 0));
  const pieces: NotePiece[] = [piece('n', true), piece(" is the number of a behavior's recorded events carrying each tag")];
  if (withPercent) {
    pieces.push(
      piece(
        "; % is the share of that behavior's events. An event may carry more than one tag, so a section's rows can total more than the behavior's ",
      ),
      piece('n', true),
      piece(' and its percentages more than 100%; events with no tag in a slot are counted in their own row.'),
    );
  } else {
    pieces.push(piece("; an event may carry more than one tag, so a section's rows can total more than the behavior's "), piece('n', true), piece('; events with no tag in a slot are counted in their own row.'));
  }
  if (split) pieces.push(piece(' Indented rows split a grouped tag into its parts; each part counts out of its grouped row.'));
  if (withPercent && profiles.some((p) => p.n < PERCENT_MIN_EVENTS)) pieces.push(piece(' Percentages are omitted for behaviors with fewer than 5 recorded events.'));
  pieces.push(piece(` ${DESCRIPTIVE_ONLY}`));
  return pieces;
}

const ACTIVITY_OMITTED: Readonly<Record<string, string>> = {
  FREQUENCY: ' Activities with no observed time are omitted.',
  DURATION: ' Activities with no recorded activity time are omitted.',
  LATENCY: ' Activities with too few prompts, or with no responses, are omitted.',
};

export const exhibitRegistry: readonly RegistryEntry[] = [
  {
    id: 'duration-timeline',
    kind: 'chart',
    label: 'Episode timeline',
    defaultSelected: { single: false, session: true, writeup: false },
    appliesTo: (s) => methodIs(s, 'DURATION') && objects(s.durationEntries).some((e) => isNum(e.endElapsed)),
    title: (s) => behaviorsTitleWith(names(s), 'episodes across the session'),
    note: () => 'Each bar marks one episode from onset to offset.',
    render: durationTimelineChart,
  },
  {
    id: 'latency-trials',
    kind: 'chart',
    label: 'Response latency by trial',
    defaultSelected: { single: false, session: true, writeup: false },
    appliesTo: (s) => methodIs(s, 'LATENCY') && objects(s.latencyEntries).length > 0,
    title: () => titleCase('Response latency by trial'),
    note: (s) => joined(latencyTimingNote(s), 'NR marks trials with no response within the observation window.'),
    render: latencyTrialsChart,
  },
  {
    id: 'abc-flow',
    kind: 'chart',
    label: 'ABC bar chart',
    defaultSelected: false,
    appliesTo: (s) => methodIs(s, 'ABC') && abcTagProfile(s).some((p) => p.n >= PERCENT_MIN_EVENTS),
    title: abcChartTitle,
    note: () =>
      "Bars show the share of each behavior's recorded events that carried a given antecedent or consequence; an event may carry more than one tag, or none, so percentages within a panel can total more or less than 100%. " +
      DESCRIPTIVE_ONLY,
    render: abcBarChart,
  },
  {
    id: 'abc-contingency-table',
    kind: 'table',
    label: 'ABC contingency table',
    defaultSelected: true,
    appliesTo: (s) => methodIs(s, 'ABC') && objects(s.abcEntries).length > 0,
    title: (s) => abcChartTitle(s),
    note: contingencyNote,
    buildTable: abcContingencyTable,
  },
  {
    id: 'manual-bars',
    kind: 'chart',
    label: 'Reported behavior measures',
    defaultSelected: { single: false, session: true, writeup: true },
    appliesTo: (s) =>
      s.sessionKind === 'manual-summary' &&
      objects(isObject(s.summaryData) ? s.summaryData.behaviors : null).some((b) => isText(b.name) && b.name.trim() !== '' && isNum(b.value)),
    title: () => 'Reported Behavior Measures',
    note: manualBarsNote,
    render: manualMeasuresChart,
  },
  {
    id: 'activity-breakdown',
    kind: 'chart',
    label: 'Behavior by activity',
    defaultSelected: false,
    appliesTo: (s) => s.sessionKind !== 'manual-summary' && sessionActivityBreakdown(s).length > 0,
    title: (s) => behaviorsTitleWith(names(s), 'by activity'),
    note: (s) =>
      'Values are computed within each activity period recorded during the session.' +
      (ACTIVITY_OMITTED[String(resolveMethodAlias(s.method))] ?? ' Activities with too few scored intervals are omitted.'),
    render: activityBreakdownChart,
  },
  {
    id: 'event-record',
    kind: 'chart',
    label: 'Event record',
    defaultSelected: { single: false, session: true, writeup: false },
    appliesTo: (s) => methodIs(s, 'FREQUENCY') && Array.isArray(s.frequencyEvents) && s.frequencyEvents.length > 0 && observedOf(s) > 0,
    title: (s) => `${behaviorsTitle(names(s))}: Timing and Count`,
    note: () =>
      'Each tick marks one recorded occurrence at its time in the session; tick marks do not show duration. Each line shows a running count across the session. End labels give the total and, where needed, identify the behavior or who was observed.',
    render: eventRecordChart,
    renderPrintParts: eventRecordPrintParts,
  },
  {
    id: 'session-measures',
    kind: 'table',
    label: 'Session measures',
    defaultSelected: true,
    surfaces: ['single'],
    appliesTo: (s) =>
      s.sessionKind === 'manual-summary' || ['WHOLE_INTERVAL', 'PARTIAL_INTERVAL', 'MOMENTARY_TIME', 'FREQUENCY', 'DURATION', 'LATENCY'].includes(String(resolveMethodAlias(s.method))),
    title: (_s, table) => {
      const base = table?.title ?? 'Session Measures';
      return table?.titleBehavior ? `${base}: ${behaviorsTitle([table.titleBehavior])}` : base;
    },
    note: (s, table) => joined(methodIs(s, 'LATENCY') ? latencyTimingNote(s) : '', table?.note ?? ''),
    buildTable: sessionMeasuresTable,
  },
];

const offeredOn = (entry: RegistryEntry, surface: Surface) => !entry.surfaces || entry.surfaces.includes(surface);

function selectedOn(entry: RegistryEntry, surface: Surface): boolean {
  if (typeof entry.defaultSelected === 'boolean') return entry.defaultSelected;
  return entry.defaultSelected[surface] ?? true;
}

export interface OfferedExhibit {
  id: string;
  title: string;
  defaultSelected: boolean;
  kind: 'table' | 'chart';
}

/** The exhibits the session can have on the surface, with whether each is chosen by default. */
export function offeredExhibits(session: Row, surface: Surface): OfferedExhibit[] {
  const out: OfferedExhibit[] = [];
  for (const entry of exhibitRegistry) {
    if (!offeredOn(entry, surface)) continue;
    try {
      if (!entry.appliesTo(session)) continue;
    } catch (error) {
      console.error(`[document] exhibit "${entry.id}" failed, omitting:`, error);
      continue;
    }
    out.push({ id: entry.id, title: entry.label, defaultSelected: selectedOn(entry, surface), kind: entry.kind });
  }
  return out;
}

function buildOne(entry: RegistryEntry, session: Row): Exhibit | null {
  const frame = { sourceId: entry.id, number: 0, label: '', noteLabel: '' };
  if (entry.kind === 'table') {
    const table = entry.buildTable(session);
    if (!table) return null;
    const exhibit: TableExhibit = {
      kind: 'table',
      ...frame,
      title: entry.title(session, table),
      note: entry.note(session, table),
      columns: table.columns,
      rows: table.rows,
      numericColumns: table.numericColumns,
    };
    if (table.rowStyles) exhibit.rowStyles = table.rowStyles;
    if (table.rowGroups) exhibit.rowGroups = table.rowGroups;
    return exhibit;
  }
  const svg = entry.render(session);
  if (!svg) return null;
  const exhibit: FigureExhibit = { kind: 'figure', ...frame, title: entry.title(session), note: entry.note(session), svg };
  const parts = entry.renderPrintParts?.(session);
  if (parts && parts.length > 0) exhibit.printParts = parts;
  return exhibit;
}

/** The chosen exhibits that are offered on the surface and apply to the session, in the order given, unnumbered. */
export function buildExhibits(session: Row, options: { figures: readonly string[] }, surface: Surface): Exhibit[] {
  const out: Exhibit[] = [];
  for (const id of options.figures) {
    const entry = exhibitRegistry.find((e) => e.id === id);
    if (!entry || !offeredOn(entry, surface)) continue;
    try {
      if (!entry.appliesTo(session)) continue;
      const exhibit = buildOne(entry, session);
      if (exhibit) out.push(exhibit);
    } catch (error) {
      console.error(`[document] exhibit "${id}" failed, omitting:`, error);
    }
  }
  return out;
}
