// Where a behaviour can go on a figure and what else a line can do: the
// behaviours the add list offers (those the figure's method can plot first),
// the places one of them can take with the markers each place leaves free,
// the rows a line can move to, and the methods and measures the figure could
// switch to.
import { joinAnd } from '../../domain/results/findings/wording';
import { findMethod } from '../../data/records/methods';
import { figureBehaviorKey } from '../../data/records/figure';
import { JOURNAL_MARKER_ORDER, REPORT_MARKER_ORDER, MAX_LINES_PER_ROW, lineMarkers, type FigureDefinition, type FigureMeasure, type FigureRow, type Marker } from './figure';
import {
  PLOTTABLE_METHODS, behaviorGroups, hasValueFor, isPlottable, namesBehavior, rankCandidates, rowCaseFileSetting, sessionDay, sessionFitsRow,
  sessionMethod, settingKey, type GraphData,
} from './drafting';
import { changeMeasure } from './editing';
import { MEASURE_TITLES, figureMeasureKey } from './figureData';

export interface AddableBehavior {
  name: string;
  /** The figure's method has plotted values for it, so it can be added. */
  compatible: boolean;
  sessionCount: number;
  firstDate: string;
  lastDate: string;
}

/** The filing student's behaviours with values that are not on the figure yet; those the figure's method can plot first, each group ranked. */
export function addableBehaviors(figure: FigureDefinition, data: GraphData): AddableBehavior[] {
  const studentId = figure.filingStudentId;
  const onFigure = new Set(figure.tiers.filter((r) => r.studentId === studentId).flatMap((r) => r.lines.map((l) => figureBehaviorKey(l.behaviorName))));
  const groups = behaviorGroups(data.sessions, studentId).filter((g) => !onFigure.has(figureBehaviorKey(g.name)));
  const describe = (name: string, sessions: typeof groups[number]['sessions'], compatible: boolean): AddableBehavior => {
    const days = sessions.map(sessionDay).filter((d) => d !== '').sort();
    return { name, compatible, sessionCount: sessions.length, firstDate: days[0] ?? '', lastDate: days[days.length - 1] ?? '' };
  };
  const method = figure.measure.method;
  const compatible = rankCandidates(
    groups.map((g) => ({ name: g.name, sessions: g.sessions.filter((s) => sessionMethod(s) === method) })).filter((g) => g.sessions.length > 0),
  ).map((g) => describe(g.name, g.sessions, true));
  const taken = new Set(compatible.map((c) => figureBehaviorKey(c.name)));
  const others = groups.filter((g) => !taken.has(figureBehaviorKey(g.name))).map((g) => describe(g.name, g.sessions, false));
  return [...compatible, ...others];
}

export const NEW_ROW_PLACE_TEXT = 'On its own graph below';
export const NEW_ROW_PLACE_HINT = 'Shares the sessions axis and phase lines';

export interface BehaviorPlaceOption {
  /** A row id, or 'newRow' for a row of its own at the bottom. */
  place: string;
  text: string;
  /** Why the place cannot be chosen (no session of the behaviour fits it). */
  refusal: string | null;
  /** The markers the lines of the row already use, with the behaviour using each. */
  usedMarkers: Partial<Record<Marker, string>>;
}

/** The places a behaviour can be added: each row of the filing student with room for it, then a row of its own. */
export function behaviorPlaces(figure: FigureDefinition, data: GraphData, behavior: string): BehaviorPlaceOption[] {
  const studentId = figure.filingStudentId;
  const method = figure.measure.method;
  const sessions = data.sessions.filter(
    (s) => s.studentId === studentId && isPlottable(s) && sessionMethod(s) === method && namesBehavior(s, behavior) && hasValueFor(s, behavior),
  );
  const markers = lineMarkers(figure, figure.style);
  const options: BehaviorPlaceOption[] = figure.tiers
    .filter((r) => r.studentId === studentId && r.lines.length < MAX_LINES_PER_ROW)
    .map((row) => {
      const fits = sessions.some((s) => sessionFitsRow(row, s, data));
      const usedMarkers: Partial<Record<Marker, string>> = {};
      for (const l of row.lines) usedMarkers[markers[l.id]] = l.behaviorName.trim();
      return {
        place: row.id,
        text: figure.tiers.length === 1 ? 'On the same graph' : `With ${joinAnd(row.lines.map((l) => l.behaviorName.trim()))}`,
        refusal: fits ? null : `No sessions in ${rowCaseFileSetting(row, data).trim() || row.displayLabel}`,
        usedMarkers,
      };
    });
  options.push({ place: 'newRow', text: NEW_ROW_PLACE_TEXT, refusal: null, usedMarkers: {} });
  return options;
}

/** The look's marker order: the order the marker menus list them in. */
export const markerOrder = (figure: Pick<FigureDefinition, 'style'>): readonly Marker[] => (figure.style === 'journal' ? JOURNAL_MARKER_ORDER : REPORT_MARKER_ORDER);

/** The first marker the place leaves free. */
export const firstFreeMarker = (figure: FigureDefinition, option: BehaviorPlaceOption): Marker =>
  markerOrder(figure).find((m) => option.usedMarkers[m] === undefined) ?? markerOrder(figure)[0];

export const usedByText = (behavior: string) => `Used by ${behavior}`;

// Moving a line

export const OWN_ROW_TEXT = 'Move to its own graph';

/** The rows a line can move into: same student, room left, no line of the same behaviour, and some of its sessions fit. */
export function lineTargets(figure: FigureDefinition, data: GraphData, lineId: string): { rowId: string; text: string }[] {
  const source = figure.tiers.find((r) => r.lines.some((l) => l.id === lineId));
  if (!source) return [];
  const line = source.lines.find((l) => l.id === lineId)!;
  const byId = new Map(data.sessions.map((s) => [s.id, s]));
  return figure.tiers
    .filter(
      (r) =>
        r.id !== source.id &&
        r.studentId === source.studentId &&
        r.lines.length < MAX_LINES_PER_ROW &&
        !r.lines.some((l) => figureBehaviorKey(l.behaviorName) === figureBehaviorKey(line.behaviorName)) &&
        line.sessionIds.some((id) => {
          const s = byId.get(id);
          return s !== undefined && sessionFitsRow(r, s, data);
        }),
    )
    .map((r) => ({ rowId: r.id, text: `With ${joinAnd(r.lines.map((l) => l.behaviorName.trim()))}${settingKey(r.context) !== '' ? ` (${r.context!.trim()})` : ''}` }));
}

export const canMoveToOwnRow = (row: FigureRow): boolean => row.lines.length > 1;

// Methods and measures

const MEASURES_OF: Record<string, FigureMeasure[]> = {
  WHOLE_INTERVAL: [{ method: 'WHOLE_INTERVAL', measure: 'percentIntervals' }],
  PARTIAL_INTERVAL: [{ method: 'PARTIAL_INTERVAL', measure: 'percentIntervals' }],
  MOMENTARY_TIME: [{ method: 'MOMENTARY_TIME', measure: 'percentIntervals' }],
  FREQUENCY: [{ method: 'FREQUENCY', measure: 'ratePerMinute' }],
  DURATION: [
    { method: 'DURATION', measure: 'pct' },
    { method: 'DURATION', measure: 'total' },
    { method: 'DURATION', measure: 'avg' },
  ],
  LATENCY: [{ method: 'LATENCY', measure: 'avgLatency' }],
};

export const measureKeyText = (m: FigureMeasure): string => `${m.method}:${m.measure}`;
export const measureText = (m: FigureMeasure): string => `${findMethod(m.method)?.name ?? m.method} · ${MEASURE_TITLES[figureMeasureKey(m)]}`;

/** The measures the figure can switch to: those of its own method, and another method's when some row would keep a session with a value. */
export function offeredMeasures(figure: FigureDefinition, data: GraphData): FigureMeasure[] {
  const out: FigureMeasure[] = [];
  for (const method of PLOTTABLE_METHODS) {
    const measures = MEASURES_OF[method];
    if (method === figure.measure.method) {
      out.push(...measures);
      continue;
    }
    try {
      changeMeasure(figure, data, measures[0]);
      out.push(...measures);
    } catch {
      // No row would keep a session with a value under this method.
    }
  }
  return out;
}
