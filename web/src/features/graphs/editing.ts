// The edits a practitioner makes on a drafted figure: phase lines, phase
// names and roles, sessions left out, behaviours added and moved, rows split
// by setting, another measure, sessions recorded since, labels. Each is a
// pure function from a figure (and the sessions and interventions it reads)
// to a new figure that is checked before it is handed back, or an error that
// says why the edit cannot be made.
import {
  DEFAULT_OVERLAYS, figureDesign, graphConditionKey, nextLineId, nextPhaseId, nextRowId, phaseLabel, removeParticipant as withoutParticipant,
  rehome as filedUnder, type FigureAnnotation, type FigureDefinition, type FigureLine, type FigureMeasure, type FigurePhase, type FigureRow,
  type Marker, type PhaseOverlays, MAX_LINES_PER_ROW,
} from './figure';
import {
  behaviorKey, behaviorsLabel, buildRow, byDate, caseFilePhases, finishFigure, followCaseFile, hasValueFor, isPlottable, limitToSetting,
  namesBehavior, phaseIndexOn, plottedDays, rowCaseFileSetting, rowPhasesFromCaseFile, rowSessions, sessionDay, sessionFitsRow,
  sessionMethod, sessionValue as sessionValueOf, settingKey, settingsDisagree, type GraphData, type GraphSession, behaviorSpellings,
} from './drafting';
import type { InterventionLike } from '../../domain/results/resultsRecord';

// Lookups

function findRow(figure: FigureDefinition, rowId: string): FigureRow {
  const row = figure.tiers.find((r) => r.id === rowId);
  if (!row) throw new Error(`no row ${rowId}`);
  return row;
}

function findLine(figure: FigureDefinition, lineId: string): { row: FigureRow; line: FigureLine } {
  for (const row of figure.tiers) {
    const line = row.lines.find((l) => l.id === lineId);
    if (line) return { row, line };
  }
  throw new Error(`no line ${lineId}`);
}

const replaceRow = (figure: FigureDefinition, row: FigureRow): FigureDefinition => ({
  ...figure,
  tiers: figure.tiers.map((r) => (r.id === row.id ? row : r)),
});

const replaceLine = (row: FigureRow, line: FigureLine): FigureRow => ({ ...row, lines: row.lines.map((l) => (l.id === line.id ? line : l)) });

const interventionsOf = (data: GraphData, studentId: string) => data.interventions[studentId] ?? [];

/** Labels whose session is no longer on their line are dropped. */
function keepAnchoredLabels(figure: FigureDefinition): FigureDefinition {
  const onLine = new Map<string, Set<string>>();
  for (const row of figure.tiers) for (const line of row.lines) onLine.set(line.id, new Set([...line.sessionIds, ...line.excludedSessionIds]));
  return { ...figure, annotations: figure.annotations.filter((a) => onLine.get(a.anchor.lineId)?.has(a.anchor.sessionId) ?? false) };
}

// Phase lines

/** Moves the line that starts a phase to another date; every phase keeps at least one plotted session. */
export function moveLine(figure: FigureDefinition, data: GraphData, rowId: string, phaseIndex: number, date: string): FigureDefinition {
  const row = findRow(figure, rowId);
  if (phaseIndex <= 0) throw new Error('the first phase has no line to move');
  const phase = row.phases[phaseIndex];
  if (!phase) throw new Error(`row ${rowId} has no phase ${phaseIndex + 1}`);
  const days = plottedDays(row, data);
  const previousStart = row.phases[phaseIndex - 1].startDate;
  const nextStart = row.phases[phaseIndex + 1]?.startDate ?? null;
  const firstOfPrevious = days.find((d) => previousStart === null || d >= previousStart);
  const lastBeforeNext = [...days].reverse().find((d) => nextStart === null || d < nextStart);
  const allowed = firstOfPrevious !== undefined && lastBeforeNext !== undefined && date > firstOfPrevious && date <= lastBeforeNext;
  if (!allowed) throw new Error(`a line on ${date} would leave a phase of row ${rowId} with no plotted session`);
  const phases = row.phases.map((p, i) => (i === phaseIndex ? { ...p, startDate: date } : p));
  return finishFigure(replaceRow(figure, { ...row, phases, linesOwned: true }));
}

/** Adds an intervention phase line at a date inside the row's plotted dates. */
export function addLine(figure: FigureDefinition, data: GraphData, rowId: string, date: string): FigureDefinition {
  const row = findRow(figure, rowId);
  if (row.phases.some((p) => p.startDate === date)) throw new Error(`row ${rowId} already has a line on ${date}`);
  const days = plottedDays(row, data);
  if (days.length === 0 || !(date > days[0]) || date > days[days.length - 1]) {
    throw new Error(`a line on ${date} is outside row ${rowId}'s plotted dates`);
  }
  const split = phaseIndexOn(row.phases, date);
  const id = nextPhaseId(row);
  const added: FigurePhase = {
    id,
    role: 'intervention',
    conditionKey: graphConditionKey(id),
    sourceLabel: 'Intervention',
    startDate: date,
    overlays: { ...row.phases[split].overlays },
  };
  const phases = [...row.phases.slice(0, split + 1), added, ...row.phases.slice(split + 1)];
  return finishFigure(replaceRow(figure, { ...row, phases, linesOwned: true }));
}

const sameCondition = (a: FigurePhase | undefined, b: FigurePhase | undefined) =>
  a !== undefined && b !== undefined && a.role === b.role && a.conditionKey === b.conditionKey;

/** Removes a phase line; when the phases on both sides are one condition they merge. */
export function removeLine(figure: FigureDefinition, rowId: string, phaseIndex: number): FigureDefinition {
  const row = findRow(figure, rowId);
  if (phaseIndex <= 0) throw new Error('the first phase has no line to remove');
  if (!row.phases[phaseIndex]) throw new Error(`row ${rowId} has no phase ${phaseIndex + 1}`);
  const merge = sameCondition(row.phases[phaseIndex - 1], row.phases[phaseIndex + 1]);
  const phases = row.phases.filter((_, i) => i !== phaseIndex && !(merge && i === phaseIndex + 1));
  return finishFigure(replaceRow(figure, { ...row, phases, linesOwned: true }));
}

/** Names the phase at one position of each given row; a phase made on the graph named like another intervention joins it. */
export function renamePhase(figure: FigureDefinition, rowIds: readonly string[], phaseIndex: number, text: string): FigureDefinition {
  const typed = text.trim();
  let next = figure;
  for (const rowId of rowIds) {
    const row = findRow(next, rowId);
    const phase = row.phases[phaseIndex];
    if (!phase) continue;
    let renamed: FigurePhase;
    const joined = phase.conditionKey.startsWith('graph:')
      ? row.phases.find((p, i) => i !== phaseIndex && p.role === 'intervention' && phaseLabel(p).trim().toLowerCase() === typed.toLowerCase())
      : undefined;
    if (joined) {
      renamed = { ...phase, conditionKey: joined.conditionKey, sourceLabel: joined.sourceLabel };
      const override = typed === phaseLabel(joined) ? joined.labelOverride : typed;
      if (override === undefined || override === joined.sourceLabel) delete renamed.labelOverride;
      else renamed.labelOverride = override;
    } else {
      renamed = { ...phase };
      if (typed === '' || typed === phase.sourceLabel) delete renamed.labelOverride;
      else renamed.labelOverride = typed;
    }
    next = replaceRow(next, { ...row, phases: row.phases.map((p, i) => (i === phaseIndex ? renamed : p)) });
  }
  return finishFigure(next);
}

const ROLE_DEFAULT_LABEL = { baseline: 'Baseline', intervention: 'Intervention' } as const;

/** Turns the phase at one position of each given row into a baseline or an intervention. */
export function setPhaseRole(
  figure: FigureDefinition,
  data: GraphData,
  rowIds: readonly string[],
  phaseIndex: number,
  role: 'baseline' | 'intervention',
): FigureDefinition {
  let next = figure;
  for (const rowId of rowIds) {
    const row = findRow(next, rowId);
    const phase = row.phases[phaseIndex];
    if (!phase || phase.role === role) continue;
    const oldDefault = ROLE_DEFAULT_LABEL[phase.role];
    const changed: FigurePhase = { ...phase, role };
    if (role === 'baseline') {
      changed.conditionKey = 'baseline';
    } else {
      const caseFile = caseFilePhases(interventionsOf(data, row.studentId), rowCaseFileSetting(row, data));
      const day = phase.startDate ?? plottedDays(row, data)[0];
      const condition =
        phase.startDate === null ? (day !== undefined ? caseFile[phaseIndexOn(caseFile, day)] : undefined) : caseFile.find((p) => p.startDate === day);
      const usable =
        condition !== undefined && condition.role === 'intervention' && !row.phases.some((p, i) => i !== phaseIndex && p.conditionKey === condition.conditionKey);
      if (usable) {
        changed.conditionKey = condition.conditionKey;
        if (phase.sourceLabel === oldDefault) changed.sourceLabel = condition.label;
      } else {
        changed.conditionKey = graphConditionKey(phase.id);
      }
    }
    if (changed.sourceLabel === oldDefault) changed.sourceLabel = ROLE_DEFAULT_LABEL[role];
    if (changed.labelOverride === oldDefault) changed.labelOverride = ROLE_DEFAULT_LABEL[role];
    next = replaceRow(next, { ...row, linesOwned: true, phases: row.phases.map((p, i) => (i === phaseIndex ? changed : p)) });
  }
  return finishFigure(next);
}

/** Switches a phase's trend, mean, PND/PEM and path-break overlays. */
export function setOverlays(figure: FigureDefinition, rowId: string, phaseIndex: number, overlays: Partial<PhaseOverlays>): FigureDefinition {
  const row = findRow(figure, rowId);
  if (!row.phases[phaseIndex]) throw new Error(`row ${rowId} has no phase ${phaseIndex + 1}`);
  const phases = row.phases.map((p, i) => (i === phaseIndex ? { ...p, overlays: { ...DEFAULT_OVERLAYS, ...p.overlays, ...overlays } } : p));
  return finishFigure(replaceRow(figure, { ...row, phases }));
}

/** The row's phases from the Case File again; the row follows the Case File from now on. */
export function restoreCaseFilePhases(figure: FigureDefinition, data: GraphData, rowId: string): { figure: FigureDefinition; limited: string[] } {
  const row = findRow(figure, rowId);
  const { row: reread, limited } = rereadRow({ ...row, linesOwned: false }, data);
  return { figure: finishFigure(keepAnchoredLabels(replaceRow(figure, reread))), limited: limited ? [reread.displayLabel] : [] };
}

// Sessions of a line

export function excludeSession(figure: FigureDefinition, lineId: string, sessionId: string): FigureDefinition {
  const { row, line } = findLine(figure, lineId);
  if (!line.sessionIds.includes(sessionId)) throw new Error(`session ${sessionId} is not on line ${lineId}`);
  const changed = { ...line, sessionIds: line.sessionIds.filter((id) => id !== sessionId), excludedSessionIds: [...line.excludedSessionIds, sessionId] };
  return finishFigure(replaceRow(figure, replaceLine(row, changed)));
}

export function includeSession(figure: FigureDefinition, data: GraphData, lineId: string, sessionId: string): FigureDefinition {
  const { row, line } = findLine(figure, lineId);
  if (!line.excludedSessionIds.includes(sessionId)) throw new Error(`session ${sessionId} is not left off line ${lineId}`);
  const changed = { ...line, sessionIds: inDateOrder([...line.sessionIds, sessionId], data), excludedSessionIds: line.excludedSessionIds.filter((id) => id !== sessionId) };
  return finishFigure(replaceRow(figure, replaceLine(row, changed)));
}

/** Ids in the date order of their sessions; ids of sessions no longer stored keep their place at the end. */
function inDateOrder(ids: readonly string[], data: GraphData): string[] {
  const known = new Map(data.sessions.map((s) => [s.id, s]));
  const present = byDate(ids.map((id) => known.get(id)).filter((s): s is GraphSession => s !== undefined)).map((s) => s.id);
  return [...new Set([...present, ...ids.filter((id) => !known.has(id))])];
}

// Behaviours

/** The sessions a figure's method offers for one student's behaviour. */
const behaviorSessions = (figure: FigureDefinition, data: GraphData, studentId: string, behavior: string): GraphSession[] =>
  byDate(data.sessions.filter((s) => s.studentId === studentId && isPlottable(s) && sessionMethod(s) === figure.measure.method && namesBehavior(s, behavior)));

const spellingOf = (data: GraphData, studentId: string, behavior: string): string =>
  behaviorSpellings(data.sessions.filter((s) => s.studentId === studentId)).get(behaviorKey(behavior)) ?? behavior.trim();

const singleStudent = (figure: FigureDefinition) => new Set(figure.tiers.map((r) => r.studentId)).size === 1;

/** A row's label after its lines changed: its setting, or its behaviours in a one-student figure. */
function relabel(figure: FigureDefinition, row: FigureRow): FigureRow {
  if (settingKey(row.context) !== '' || !singleStudent(figure)) return row;
  return { ...row, displayLabel: behaviorsLabel(row) };
}

export type BehaviorPlace = { rowId: string } | 'newRow';

/** Adds a behaviour of the filing student as a line of a row or as a new row at the bottom. */
export function addBehavior(
  figure: FigureDefinition,
  data: GraphData,
  behavior: string,
  place: BehaviorPlace,
  marker?: Marker,
): FigureDefinition {
  const studentId = figure.filingStudentId;
  const name = spellingOf(data, studentId, behavior);
  const sessions = behaviorSessions(figure, data, studentId, name);
  const method = figure.measure.method;
  if (place === 'newRow') {
    const settings = new Set(figure.tiers.map((r) => settingKey(r.context)));
    const shared = settings.size === 1 && !settings.has('') ? figure.tiers[0].context : undefined;
    let chosen: { sessions: GraphSession[]; setting: string | undefined };
    const inShared = shared !== undefined ? sessions.filter((s) => settingKey(s.context) === settingKey(shared)) : [];
    if (shared !== undefined && inShared.length > 0) {
      chosen = { sessions: inShared, setting: inShared.length === sessions.length ? undefined : shared };
    } else {
      chosen = limitToSetting(sessions, name, interventionsOf(data, studentId));
    }
    if (!chosen.sessions.some((s) => hasValueFor(s, name))) throw new Error(`no plotted values for ${method} "${name}" to add a row from`);
    const row = buildRow({ rowId: nextRowId(figure), lineId: nextLineId(figure), studentId, behavior: name, setting: chosen.setting, sessions: chosen.sessions, marker }, data);
    return finishFigure({ ...figure, tiers: [...figure.tiers, row] });
  }
  const row = figure.tiers.find((r) => r.id === place.rowId);
  const fitting = row ? sessions.filter((s) => sessionFitsRow(row, s, data)) : [];
  if (!row || row.studentId !== studentId || row.lines.length >= MAX_LINES_PER_ROW || !fitting.some((s) => hasValueFor(s, name))) {
    throw new Error(`${method} "${name}" cannot join row ${place.rowId}: it is full or has no plotted value there`);
  }
  const line: FigureLine = { id: nextLineId(figure), behaviorName: name, sessionIds: fitting.map((s) => s.id), excludedSessionIds: [], goal: null, direction: 'decrease' };
  if (marker !== undefined) line.marker = marker;
  const grown = relabel(figure, followCaseFile({ ...row, lines: [...row.lines, line] }, data));
  return finishFigure(replaceRow(figure, grown));
}

/** Removes a line; a row left without lines goes with it. The figure's last line stays. */
export function removeBehavior(figure: FigureDefinition, data: GraphData, lineId: string): FigureDefinition {
  const { row } = findLine(figure, lineId);
  if (figure.tiers.reduce((n, r) => n + r.lines.length, 0) <= 1) throw new Error(`line ${lineId} is the figure's only line`);
  const lines = row.lines.filter((l) => l.id !== lineId);
  const tiers = lines.length === 0 ? figure.tiers.filter((r) => r.id !== row.id) : figure.tiers.map((r) => (r.id === row.id ? relabel(figure, followCaseFile({ ...r, lines }, data)) : r));
  return finishFigure(keepAnchoredLabels({ ...figure, tiers }));
}

/** Moves a line into another row of the same student, or alone onto a new row just below ('own'). */
export function moveLineToRow(figure: FigureDefinition, data: GraphData, lineId: string, target: string | 'own'): FigureDefinition {
  const { row: source, line } = findLine(figure, lineId);
  const remaining = source.lines.filter((l) => l.id !== lineId);
  const sourceAfter = (f: FigureDefinition): FigureRow[] =>
    remaining.length === 0 ? [] : [relabel(f, followCaseFile({ ...source, lines: remaining }, data))];

  if (target === 'own') {
    const rowId = nextRowId(figure);
    if (remaining.length === 0) throw new Error(`line ${lineId} cannot join row ${rowId}`);
    const own: FigureRow = {
      ...source,
      id: rowId,
      displayLabel: line.behaviorName,
      lines: [line],
      phases: source.phases.map((p, i) => {
        const id = `${rowId}-p${i + 1}`;
        return { ...p, id, conditionKey: p.conditionKey.startsWith('graph:') ? graphConditionKey(id) : p.conditionKey };
      }),
    };
    const tiers = figure.tiers.flatMap((r) => (r.id === source.id ? [...sourceAfter(figure), relabel(figure, own)] : [r]));
    return finishFigure({ ...figure, tiers });
  }

  const dest = figure.tiers.find((r) => r.id === target);
  const refuse = () => new Error(`line ${lineId} cannot join row ${target}`);
  if (!dest || dest.id === source.id || dest.studentId !== source.studentId || dest.lines.length >= MAX_LINES_PER_ROW) throw refuse();
  if (dest.lines.some((l) => behaviorKey(l.behaviorName) === behaviorKey(line.behaviorName))) throw refuse();
  const byId = new Map(data.sessions.map((s) => [s.id, s]));
  const fits = (id: string) => {
    const s = byId.get(id);
    return s !== undefined && sessionFitsRow(dest, s, data);
  };
  const moved: FigureLine = { ...line, sessionIds: line.sessionIds.filter(fits), excludedSessionIds: line.excludedSessionIds.filter(fits) };
  if (moved.sessionIds.length === 0) throw refuse();
  if (moved.marker !== undefined && dest.lines.some((l) => l.marker === moved.marker)) delete moved.marker;
  const grown = relabel(figure, followCaseFile({ ...dest, lines: [...dest.lines, moved] }, data));
  const tiers = figure.tiers.flatMap((r) => (r.id === source.id ? sourceAfter(figure) : r.id === dest.id ? [grown] : [r]));
  return finishFigure(keepAnchoredLabels({ ...figure, tiers }));
}

// Splitting a row by setting

export interface SettingSplit {
  setting: string;
  sessionCount: number;
}

function splitGroups(figure: FigureDefinition, data: GraphData, row: FigureRow) {
  const byId = new Map(data.sessions.map((s) => [s.id, s]));
  const held = new Set(figure.tiers.flatMap((r) => r.lines.flatMap((l) => [...l.sessionIds, ...l.excludedSessionIds])));
  const groups = new Map<string, { setting: string; perLine: Map<string, { included: GraphSession[]; excluded: GraphSession[] }> }>();
  for (const line of row.lines) {
    const rowsWithBehavior = figure.tiers.filter((r) => r.studentId === row.studentId && r.lines.some((l) => behaviorKey(l.behaviorName) === behaviorKey(line.behaviorName)));
    const extra = behaviorSessions(figure, data, row.studentId, line.behaviorName).filter(
      (s) => !held.has(s.id) && !rowsWithBehavior.some((r) => sessionFitsRow(r, s, data)),
    );
    const included = [...line.sessionIds.map((id) => byId.get(id)).filter((s): s is GraphSession => s !== undefined), ...extra];
    const excluded = line.excludedSessionIds.map((id) => byId.get(id)).filter((s): s is GraphSession => s !== undefined);
    for (const [kind, list] of [['included', included], ['excluded', excluded]] as const) {
      for (const s of byDate(list)) {
        const key = settingKey(s.context);
        const group = groups.get(key) ?? { setting: s.context.trim(), perLine: new Map() };
        const entry = group.perLine.get(line.id) ?? { included: [], excluded: [] };
        entry[kind].push(s);
        group.perLine.set(line.id, entry);
        groups.set(key, group);
      }
    }
  }
  return [...groups.values()].filter((g) => [...g.perLine.values()].some((e) => e.included.length > 0));
}

/** The settings a row would be split into, with their session counts; fewer than two: no split. */
export function rowSettingSplits(figure: FigureDefinition, data: GraphData, rowId: string): SettingSplit[] {
  return splitGroups(figure, data, findRow(figure, rowId)).map((g) => ({
    setting: g.setting,
    sessionCount: new Set([...g.perLine.values()].flatMap((e) => e.included.map((s) => s.id))).size,
  }));
}

/** One row per setting of the row's sessions, ordered by their first intervention. */
export function splitRowBySetting(figure: FigureDefinition, data: GraphData, rowId: string): FigureDefinition {
  const row = findRow(figure, rowId);
  const groups = splitGroups(figure, data, row);
  if (groups.length < 2) throw new Error(`row ${rowId} has sessions in only one setting`);
  const ownSetting = settingKey(rowCaseFileSetting(row, data));
  const copies = groups.map((g) => {
    const lines = row.lines.flatMap((l) => {
      const entry = g.perLine.get(l.id);
      if (!entry || entry.included.length === 0) return [];
      return [{ ...l, sessionIds: entry.included.map((s) => s.id), excludedSessionIds: entry.excluded.map((s) => s.id) }];
    });
    const copy: FigureRow = { ...row, context: g.setting, lines };
    const keep = row.linesOwned || settingKey(g.setting) === ownSetting;
    const phases = keep ? row.phases : rowPhasesFromCaseFile({ ...copy, phases: row.phases }, data);
    const earliest = Math.min(...lines.flatMap((l) => l.sessionIds).map((id) => Date.parse(sessionDay(data.sessions.find((s) => s.id === id)!) || '9999-12-31')));
    return { copy: { ...copy, phases }, firstIntervention: phases.find((p) => p.role === 'intervention')?.startDate ?? null, earliest };
  });
  copies.sort((a, b) => {
    if (a.firstIntervention !== b.firstIntervention) {
      if (a.firstIntervention === null) return 1;
      if (b.firstIntervention === null) return -1;
      return a.firstIntervention < b.firstIntervention ? -1 : 1;
    }
    return a.earliest - b.earliest;
  });
  const rest = figure.tiers.filter((r) => r.id !== row.id);
  const lineMoves = new Map<string, Map<string, string>>(); // session id -> old line id -> new line id
  const made: FigureRow[] = [];
  copies.forEach(({ copy }, k) => {
    const id = `${row.id}-${k + 1}`;
    const lines: FigureLine[] = [];
    for (const l of copy.lines) {
      const newId = k === 0 ? l.id : nextLineId({ id: figure.id, lastExport: figure.lastExport, tiers: [...rest, ...made, { ...copy, lines }] });
      for (const s of [...l.sessionIds, ...l.excludedSessionIds]) {
        const moves = lineMoves.get(s) ?? new Map<string, string>();
        moves.set(l.id, newId);
        lineMoves.set(s, moves);
      }
      lines.push({ ...l, id: newId });
    }
    const phases = copy.phases === row.phases ? row.phases : copy.phases.map((p, i) => ({ ...p, id: `${id}-p${i + 1}` }));
    made.push({ ...copy, id, lines, phases });
  });
  const at = figure.tiers.findIndex((r) => r.id === row.id);
  const tiers = [...figure.tiers.slice(0, at), ...made, ...figure.tiers.slice(at + 1)];
  const annotations: FigureAnnotation[] = figure.annotations.map((a) => {
    const moved = lineMoves.get(a.anchor.sessionId)?.get(a.anchor.lineId);
    return moved ? { ...a, anchor: { ...a.anchor, lineId: moved } } : a;
  });
  return finishFigure(keepAnchoredLabels({ ...figure, tiers, annotations }));
}

// Re-reading sessions and interventions

/** One row brought up to date with the sessions and the Case File; whether it was limited to one setting. */
function rereadRow(row: FigureRow, data: GraphData): { row: FigureRow; limited: boolean } {
  const byId = new Map(data.sessions.map((s) => [s.id, s]));
  let next = row;
  let limited = false;
  if (settingKey(row.context) !== '') {
    const inSetting = (id: string) => {
      const s = byId.get(id);
      return s === undefined || settingKey(s.context) === settingKey(row.context);
    };
    next = { ...row, lines: row.lines.map((l) => ({ ...l, sessionIds: l.sessionIds.filter(inSetting), excludedSessionIds: l.excludedSessionIds.filter(inSetting) })) };
  } else if (!row.linesOwned) {
    const sessions = rowSessions(row, data, true);
    if (settingsDisagree(sessions, data.interventions[row.studentId])) {
      const behavior = row.lines[0].behaviorName;
      const { setting } = limitToSetting(sessions, behavior, data.interventions[row.studentId]);
      const keep = (id: string) => {
        const s = byId.get(id);
        return s === undefined || settingKey(s.context) === settingKey(setting);
      };
      next = {
        ...row,
        context: setting,
        lines: row.lines.map((l) => ({ ...l, sessionIds: l.sessionIds.filter(keep), excludedSessionIds: l.excludedSessionIds.filter(keep) })),
      };
      limited = true;
    }
  }
  return { row: followCaseFile(next, data), limited };
}

export const LIMITED_TEXT = (rows: readonly string[]) => `Limited to one setting per row to keep phases in order: ${rows.join(', ')}.`;
export const REMOVED_TEXT = (behaviors: readonly string[]) =>
  `Removed from the graph because the method or measure no longer matches: ${behaviors.join(', ')}.`;

/** The figure after its sessions or interventions changed: rows narrowed to one setting where phases disagree, phases rebuilt. */
export function refreshFigure(figure: FigureDefinition, data: GraphData): { figure: FigureDefinition; limited: string[] } {
  const limited: string[] = [];
  const tiers = figure.tiers.map((row) => {
    const result = rereadRow(row, data);
    if (result.limited) limited.push(row.displayLabel);
    return result.row;
  });
  return { figure: finishFigure(keepAnchoredLabels({ ...figure, tiers })), limited };
}

// Another method or measure

/** The figure plotting another measure; lines with nothing to show under it are dropped and named. */
export function changeMeasure(
  figure: FigureDefinition,
  data: GraphData,
  measure: FigureMeasure,
): { figure: FigureDefinition; removed: string[]; limited: string[] } {
  if (measure.method === figure.measure.method) return { figure: finishFigure({ ...figure, measure }), removed: [], limited: [] };
  const next = { ...figure, measure };
  const removed: string[] = [];
  const limited: string[] = [];
  const tiers: FigureRow[] = [];
  for (const row of figure.tiers) {
    const ivs = interventionsOf(data, row.studentId);
    const otherSettings = (behavior: string) =>
      new Set(
        figure.tiers
          .filter((r) => r !== row && r.studentId === row.studentId && settingKey(r.context) !== '' && r.lines.some((l) => behaviorKey(l.behaviorName) === behaviorKey(behavior)))
          .map((r) => settingKey(r.context)),
      );
    const candidates = (behavior: string) => behaviorSessions(next, data, row.studentId, behavior).filter((s) => !otherSettings(behavior).has(settingKey(s.context)));
    let working: FigureRow = row;
    if (settingKey(row.context) !== '') {
      const shares = figure.tiers.some((r) => r !== row && r.lines.some((l) => row.lines.some((m) => behaviorKey(m.behaviorName) === behaviorKey(l.behaviorName))) && settingKey(r.context) === settingKey(row.context));
      const valueThere = row.lines.some((l) => candidates(l.behaviorName).some((s) => settingKey(s.context) === settingKey(row.context) && hasValueFor(s, l.behaviorName)));
      if (!shares && !valueThere) {
        working = { ...row };
        delete working.context;
      }
    }
    let lines = working.lines.map((l) => {
      const sessions = settingKey(working.context) !== '' ? candidates(l.behaviorName).filter((s) => settingKey(s.context) === settingKey(working.context)) : candidates(l.behaviorName);
      return { line: l, sessions };
    });
    if (settingKey(working.context) === '') {
      const all = lines.flatMap((e) => e.sessions);
      if (settingsDisagree(all, ivs)) {
        const { setting } = limitToSetting(all, lines[0]?.line.behaviorName ?? '', ivs);
        working = { ...working, context: setting };
        lines = lines.map((e) => ({ ...e, sessions: e.sessions.filter((s) => settingKey(s.context) === settingKey(setting)) }));
        limited.push(row.displayLabel);
      }
    }
    const kept = lines.filter((e) => {
      const ok = e.sessions.some((s) => hasValueFor(s, e.line.behaviorName));
      if (!ok) removed.push(e.line.behaviorName);
      return ok;
    });
    if (kept.length === 0) continue;
    const excludedBefore = (l: FigureLine) => new Set(l.excludedSessionIds);
    const newLines = kept.map(({ line, sessions }) => ({
      ...line,
      sessionIds: sessions.filter((s) => !excludedBefore(line).has(s.id)).map((s) => s.id),
      excludedSessionIds: sessions.filter((s) => excludedBefore(line).has(s.id)).map((s) => s.id),
    }));
    tiers.push(followCaseFile({ ...working, lines: newLines }, data));
  }
  if (tiers.length === 0) throw new Error(`no row has plotted values for ${measure.method}`);
  const result = { ...next, tiers: tiers.map((r) => relabel({ ...next, tiers }, r)) };
  return { figure: finishFigure(keepAnchoredLabels(result)), removed: [...new Set(removed)], limited };
}

// Sessions recorded since

export interface NewSession {
  session: GraphSession;
  lineIds: string[];
}

/** Sessions that could join the figure's lines and are neither plotted, left out nor dismissed. */
export function newSessions(figure: FigureDefinition, data: GraphData): NewSession[] {
  const dismissed = new Set(figure.dismissedNewSessionIds);
  const onPair = new Map<string, Set<string>>();
  for (const row of figure.tiers) {
    for (const line of row.lines) {
      const key = `${row.studentId}\u0000${behaviorKey(line.behaviorName)}`;
      const set = onPair.get(key) ?? new Set<string>();
      for (const id of [...line.sessionIds, ...line.excludedSessionIds]) set.add(id);
      onPair.set(key, set);
    }
  }
  const found = new Map<string, NewSession>();
  for (const s of byDate(data.sessions)) {
    if (dismissed.has(s.id) || !isPlottable(s) || sessionMethod(s) !== figure.measure.method) continue;
    for (const row of figure.tiers) {
      if (row.studentId !== s.studentId || !sessionFitsRow(row, s, data)) continue;
      for (const line of row.lines) {
        if (!namesBehavior(s, line.behaviorName)) continue;
        if (onPair.get(`${row.studentId}\u0000${behaviorKey(line.behaviorName)}`)?.has(s.id)) continue;
        const entry = found.get(s.id) ?? { session: s, lineIds: [] };
        entry.lineIds.push(line.id);
        found.set(s.id, entry);
      }
    }
  }
  return [...found.values()];
}

export function addNewSessions(figure: FigureDefinition, data: GraphData, sessionIds: readonly string[]): FigureDefinition {
  const available = new Map(newSessions(figure, data).map((n) => [n.session.id, n]));
  const joining = new Map<string, string[]>();
  for (const id of sessionIds) {
    const entry = available.get(id);
    if (!entry) throw new Error(`addNewSessions: "${id}" is not a new session of this graph`);
    for (const lineId of entry.lineIds) joining.set(lineId, [...(joining.get(lineId) ?? []), id]);
  }
  const tiers = figure.tiers.map((row) => {
    const lines = row.lines.map((l) => (joining.has(l.id) ? { ...l, sessionIds: inDateOrder([...l.sessionIds, ...joining.get(l.id)!], data) } : l));
    return followCaseFile({ ...row, lines }, data);
  });
  return finishFigure({ ...figure, tiers });
}

export function dismissNewSessions(figure: FigureDefinition, sessionIds: readonly string[]): FigureDefinition {
  return finishFigure({ ...figure, dismissedNewSessionIds: [...new Set([...figure.dismissedNewSessionIds, ...sessionIds])] });
}

const sessionsWord = (n: number) => (n === 1 ? 'session' : 'sessions');
export const newSessionsBarText = (n: number, lastExportDate: string) => `${n} new ${sessionsWord(n)} since ${lastExportDate}`;
export const includeNewSessionsQuestion = (n: number) => `Include ${n} new ${sessionsWord(n)} in this export?`;
export const includeNewSessionsButton = (n: number) => `Include ${n} ${sessionsWord(n)}`;

// Export snapshot

interface PlottedPoint {
  rowId: string;
  lineId: string;
  sessionId: string;
  value: number | null;
  phase: { role: 'baseline' | 'intervention'; index: number; fromEnd: number; startDate: string | null };
}

function plottedPoints(figure: FigureDefinition, data: GraphData): PlottedPoint[] {
  const byId = new Map(data.sessions.map((s) => [s.id, s]));
  const points: PlottedPoint[] = [];
  for (const row of figure.tiers) {
    for (const line of row.lines) {
      for (const id of line.sessionIds) {
        const s = byId.get(id);
        if (!s) continue;
        const index = phaseIndexOn(row.phases, sessionDay(s));
        const phase = row.phases[index];
        points.push({
          rowId: row.id,
          lineId: line.id,
          sessionId: id,
          value: sessionMethod(s) === figure.measure.method ? (sessionValueOf(s, line.behaviorName, figure.measure)) : null,
          phase: { role: phase.role, index, fromEnd: row.phases.length - 1 - index, startDate: phase.startDate },
        });
      }
    }
  }
  return points;
}


/** The figure remembering what it showed at an export. */
export function recordExport(figure: FigureDefinition, data: GraphData, at: string): FigureDefinition {
  const points = plottedPoints(figure, data).map(({ rowId: _row, ...point }) => point);
  return finishFigure({ ...figure, lastExport: { at, points } });
}

export interface ExportChanges {
  added: number;
  corrected: number;
  removed: number;
}

/** What changed since the last export, in distinct sessions. */
export function changesSinceExport(figure: FigureDefinition, data: GraphData): ExportChanges {
  const snapshot = figure.lastExport;
  if (!snapshot) return { added: 0, corrected: 0, removed: 0 };
  const now = plottedPoints(figure, data);
  const key = (p: { lineId: string; sessionId: string }) => `${p.lineId}\u0000${p.sessionId}`;
  const old = new Map(snapshot.points.map((p) => [key(p), p]));
  const current = new Map(now.map((p) => [key(p), p]));
  const rowOfLine = new Map(figure.tiers.flatMap((r) => r.lines.map((l) => [l.id, r] as const)));
  const added = new Set<string>();
  const removed = new Set<string>();
  const corrected = new Set<string>();
  for (const p of now) if (!old.has(key(p))) added.add(p.sessionId);
  for (const p of snapshot.points) if (!current.has(key(p))) removed.add(p.sessionId);
  for (const p of now) {
    const before = old.get(key(p));
    if (!before) continue;
    const valueChanged = before.value === null || p.value === null ? before.value !== p.value : Math.abs(before.value - p.value) > 1e-9;
    const row = rowOfLine.get(p.lineId);
    if (valueChanged || !row || !samePhase(before.phase, p.phase, row, snapshot.points, now)) corrected.add(p.sessionId);
  }
  return { added: added.size, corrected: corrected.size, removed: removed.size };
}

function samePhase(
  before: PlottedPoint['phase'],
  after: PlottedPoint['phase'],
  row: FigureRow,
  snapshotPoints: readonly { lineId: string; sessionId: string; phase: PlottedPoint['phase'] }[],
  now: readonly PlottedPoint[],
): boolean {
  if (before.role !== after.role) return false;
  if (before.index !== after.index && before.fromEnd !== after.fromEnd) return false;
  if (before.startDate === after.startDate || before.index === after.index) return true;
  const rowLines = new Set(row.lines.map((l) => l.id));
  const rowSnapshot = snapshotPoints.filter((p) => rowLines.has(p.lineId));
  if (before.startDate === null) {
    const stayed = rowSnapshot.some((p) => p.phase.index === 0 && now.some((q) => q.lineId === p.lineId && q.sessionId === p.sessionId && q.phase.index === 0));
    return !stayed;
  }
  if (after.startDate !== null && rowSnapshot.some((p) => p.phase.startDate === after.startDate)) return false;
  return !row.phases.some((p) => p.role === before.role && p.startDate === before.startDate);
}

export function changesSinceExportText(changes: ExportChanges): string | null {
  const parts = [
    changes.added ? `${changes.added} ${sessionsWord(changes.added)} added` : '',
    changes.corrected ? `${changes.corrected} ${sessionsWord(changes.corrected)} corrected` : '',
    changes.removed ? `${changes.removed} ${sessionsWord(changes.removed)} removed` : '',
  ].filter((p) => p !== '');
  return parts.length ? `Since your last export: ${parts.join(' · ')}` : null;
}

// Labels

function findLabel(figure: FigureDefinition, id: string): FigureAnnotation {
  const label = figure.annotations.find((a) => a.id === id);
  if (!label) throw new Error(`no label ${id}`);
  return label;
}

const replaceLabel = (figure: FigureDefinition, label: FigureAnnotation) =>
  finishFigure({ ...figure, annotations: figure.annotations.map((a) => (a.id === label.id ? label : a)) });

/** A new label at a point of a line; its id is the figure id, "-a" and the first free number. */
export function addLabel(figure: FigureDefinition, lineId: string, sessionId: string, text: string): FigureDefinition {
  const { line } = findLine(figure, lineId);
  if (!line.sessionIds.includes(sessionId) && !line.excludedSessionIds.includes(sessionId)) throw new Error(`session ${sessionId} is not on line ${lineId}`);
  const taken = new Set(figure.annotations.map((a) => a.id));
  let n = figure.annotations.length + 1;
  while (taken.has(`${figure.id}-a${n}`)) n += 1;
  return finishFigure({ ...figure, annotations: [...figure.annotations, { id: `${figure.id}-a${n}`, text: text.trim(), anchor: { lineId, sessionId } }] });
}

export const editLabelText = (figure: FigureDefinition, id: string, text: string) => replaceLabel(figure, { ...findLabel(figure, id), text: text.trim() });
export const moveLabel = (figure: FigureDefinition, id: string, place: { dx: number; dy: number }) => replaceLabel(figure, { ...findLabel(figure, id), place });
export const setLabelArrow = (figure: FigureDefinition, id: string, arrow: boolean) => replaceLabel(figure, { ...findLabel(figure, id), arrow });
export function removeLabel(figure: FigureDefinition, id: string): FigureDefinition {
  findLabel(figure, id);
  return finishFigure({ ...figure, annotations: figure.annotations.filter((a) => a.id !== id) });
}
export function moveLineLabel(figure: FigureDefinition, lineId: string, place: { dx: number; dy: number }): FigureDefinition {
  const { row, line } = findLine(figure, lineId);
  return finishFigure(replaceRow(figure, replaceLine(row, { ...line, labelPlace: place })));
}

// Participants

/** The figure without a participant's rows, labels, snapshot points and dismissed sessions; null when no row is left. */
export function removeParticipant(figure: FigureDefinition, studentId: string, sessions: { id: string; studentId: string }[]): FigureDefinition | null {
  const remaining = withoutParticipant(figure, studentId, sessions);
  return remaining ? finishFigure(remaining) : null;
}

export const rehome = (figure: FigureDefinition, studentId: string): FigureDefinition => finishFigure(filedUnder(figure, studentId));


// Case File proposals

export type CaseFileProposal =
  | { kind: 'add'; phase: string; startDate: string; context: string }
  | { kind: 'move'; interventionId: string; phase: string; fromDate: string; toDate: string; context: string }
  | { kind: 'end'; interventionId: string; phase: string; endDate: string; context: string };

interface StoredIntervention {
  id: string;
  phase: string;
  startDate: string | null;
  endDate: string | null;
  context: string;
}

const asStored = (i: InterventionLike, k: number): StoredIntervention => {
  const raw = i as InterventionLike & { id?: unknown };
  const text = (v: unknown) => (typeof v === 'string' && v !== '' ? v : null);
  return { id: typeof raw.id === 'string' ? raw.id : `#${k}`, phase: String(i.phase ?? ''), startDate: text(i.startDate), endDate: text(i.endDate), context: text(i.context) ?? '' };
};

const dayBefore = (day: string): string => {
  const [y, m, d] = day.split('-').map(Number);
  const date = new Date(y, m - 1, d - 1);
  return `${date.getFullYear()}-${String(date.getMonth() + 1).padStart(2, '0')}-${String(date.getDate()).padStart(2, '0')}`;
};

/** The intervention in force on a day for a setting: own setting first, then those for every setting; the latest start wins. */
function interventionInForce(all: readonly StoredIntervention[], day: string, setting: string): StoredIntervention | undefined {
  const inForce = all.filter((i) => i.startDate !== null && i.startDate <= day && (i.endDate === null || i.endDate >= day));
  const own = settingKey(setting);
  let candidates = own !== '' ? inForce.filter((i) => settingKey(i.context) === own) : [];
  if (candidates.length === 0) candidates = inForce.filter((i) => settingKey(i.context) === '');
  return candidates.reduce<StoredIntervention | undefined>((best, c) => (!best || (c.startDate as string) > (best.startDate as string) ? c : best), undefined);
}

/** Roles and start dates equal, condition keys one to one; runs of baselines count once. */
function reproduces(wanted: readonly FigurePhase[], got: readonly FigurePhase[]): boolean {
  const squeeze = (phases: readonly FigurePhase[]) =>
    phases.filter((p, i) => !(i > 0 && p.role === 'baseline' && phases[i - 1].role === 'baseline'));
  const a = squeeze(wanted);
  const b = squeeze(got);
  if (a.length !== b.length) return false;
  const forward = new Map<string, string>();
  const backward = new Map<string, string>();
  return a.every((p, i) => {
    const q = b[i];
    if (p.role !== q.role || p.startDate !== q.startDate) return false;
    if ((forward.get(p.conditionKey) ?? q.conditionKey) !== q.conditionKey) return false;
    if ((backward.get(q.conditionKey) ?? p.conditionKey) !== p.conditionKey) return false;
    forward.set(p.conditionKey, q.conditionKey);
    backward.set(q.conditionKey, p.conditionKey);
    return true;
  });
}

function applyProposals(all: readonly StoredIntervention[], proposals: readonly CaseFileProposal[]): StoredIntervention[] {
  let next = all.map((i) => ({ ...i }));
  proposals.forEach((p, k) => {
    if (p.kind === 'add') next.push({ id: `proposed-${k}`, phase: p.phase, startDate: p.startDate, endDate: null, context: p.context });
    if (p.kind === 'move') next = next.map((i) => (i.id === p.interventionId ? { ...i, startDate: p.toDate } : i));
    if (p.kind === 'end') next = next.map((i) => (i.id === p.interventionId ? { ...i, endDate: p.endDate } : i));
  });
  return next;
}

/** Whether a row's phase lines differ from those its Case File gives ("Moved on this graph"). */
export function rowDiffersFromCaseFile(figure: FigureDefinition, data: GraphData, rowId: string): boolean {
  const row = findRow(figure, rowId);
  return !reproduces(row.phases, rowPhasesFromCaseFile({ ...row, linesOwned: false }, data));
}

/**
 * The changes to the student's interventions that would give the row the
 * phase lines it has on the graph; empty when it already has them, null when
 * no set of changes reproduces them (the change must stay on the graph).
 */
export function caseFileProposals(figure: FigureDefinition, data: GraphData, rowId: string): CaseFileProposal[] | null {
  const row = findRow(figure, rowId);
  const multi = figure.tiers.length > 1;
  if (multi && (settingKey(row.context) === '' || figureDesign(figure).across !== 'settings')) return null;
  if (!rowDiffersFromCaseFile(figure, data, rowId)) return [];
  const setting = rowCaseFileSetting(row, data);
  const all = (data.interventions[row.studentId] ?? []).map(asStored);
  const caseFile = caseFilePhases(all as unknown as InterventionLike[], setting);
  const proposals: CaseFileProposal[] = [];
  const occurrence = new Map<string, number>();
  const counterpart = (phase: FigurePhase) => {
    const n = occurrence.get(phase.conditionKey) ?? 0;
    occurrence.set(phase.conditionKey, n + 1);
    return caseFile.filter((c) => c.conditionKey === phase.conditionKey && c.startDate !== null)[n];
  };
  for (const phase of row.phases) {
    if (phase.startDate === null) continue;
    const start = phase.startDate;
    const match = phase.conditionKey.startsWith('graph:') ? undefined : counterpart(phase);
    if (phase.role === 'intervention') {
      if (!match) {
        proposals.push({ kind: 'add', phase: phaseLabel(phase).trim(), startDate: start, context: setting.trim() });
      } else if (match.startDate !== start) {
        const moved = interventionInForce(all, match.startDate as string, setting);
        if (!moved) return null;
        proposals.push({ kind: 'move', interventionId: moved.id, phase: moved.phase, fromDate: match.startDate as string, toDate: start, context: moved.context });
      }
      continue;
    }
    if (match && match.startDate === start) continue;
    const explicit = match ? interventionInForce(all, match.startDate as string, setting) : undefined;
    if (match && explicit && explicit.phase.trim().toLowerCase() === 'baseline' && explicit.startDate === match.startDate) {
      proposals.push({ kind: 'move', interventionId: explicit.id, phase: explicit.phase, fromDate: match.startDate as string, toDate: start, context: explicit.context });
      const before = interventionInForce(all, dayBefore(match.startDate as string), setting);
      if (start > (match.startDate as string) && before && before.endDate === dayBefore(match.startDate as string)) {
        proposals.push({ kind: 'end', interventionId: before.id, phase: before.phase, endDate: dayBefore(start), context: before.context });
      }
      continue;
    }
    const cut = interventionInForce(all, start, setting);
    if (cut && cut.phase.trim().toLowerCase() !== 'baseline') {
      proposals.push({ kind: 'end', interventionId: cut.id, phase: cut.phase, endDate: dayBefore(start), context: cut.context });
    }
  }
  // In a figure of several rows an intervention of another setting (or of every setting) would move the other rows too.
  const touched = proposals.flatMap((p) => (p.kind === 'add' ? [] : all.filter((i) => i.id === p.interventionId)));
  if (multi && touched.some((i) => settingKey(i.context) !== settingKey(row.context))) return null;
  const after = applyProposals(all, proposals) as unknown as InterventionLike[];
  const rebuilt = rowPhasesFromCaseFile({ ...row, linesOwned: false }, { ...data, interventions: { ...data.interventions, [row.studentId]: after } });
  return reproduces(row.phases, rebuilt) ? proposals : null;
}

/** How the intervention editor words one proposed change. */
export function proposalText(proposal: CaseFileProposal): string {
  if (proposal.kind === 'add') return `Add ${proposal.phase}, starting ${proposal.startDate}`;
  if (proposal.kind === 'move') return `Move the start of ${proposal.phase} from ${proposal.fromDate} to ${proposal.toDate}`;
  return `End ${proposal.phase} on ${proposal.endDate}`;
}
