// @vitest-environment node
import { describe, expect, test } from 'vitest';
import { draftFigure, type GraphData } from './drafting';
import {
  addBehavior, addLabel, caseFileProposals, proposalText, addLine, addNewSessions, changeMeasure, changesSinceExport, changesSinceExportText, dismissNewSessions, editLabelText,
  excludeSession, includeSession, moveLine, moveLineToRow, newSessions, recordExport, refreshFigure, removeBehavior, removeLabel, removeLine,
  rehome, removeParticipant, renamePhase, restoreCaseFilePhases, rowSettingSplits, setOverlays, setPhaseRole, splitRowBySetting,
} from './editing';
import { parseFigureDefinition, type FigureDefinition } from './figure';
import { entry, graphData, intervention, type SessionSpec } from './graphFixtures';

const DAYS = ['2025-03-01', '2025-03-03', '2025-03-05', '2025-03-07', '2025-03-09', '2025-03-11'];
const series = (prefix: string, spec: SessionSpec = {}) => DAYS.map((day, i) => entry(`${prefix}${i + 1}`, day, spec));

function draft(data: GraphData, extra: Parameters<typeof draftFigure>[1] extends infer R ? Partial<R> : never = {}): FigureDefinition {
  const result = draftFigure(data, { figureId: 'f', studentId: 's1', now: '2025-04-01T00:00:00Z', ...extra });
  if (!result.ok) throw new Error(result.reason);
  return result.figure;
}
/** Every edit hands back a figure that could be stored as it is. */
const valid = (figure: FigureDefinition) => {
  expect(parseFigureDefinition(figure)).toEqual(figure);
  return figure;
};
const phaseShape = (figure: FigureDefinition, row = 0) =>
  figure.tiers[row].phases.map((p) => `${p.id} ${p.role} ${p.conditionKey} ${p.labelOverride ?? p.sourceLabel} ${p.startDate ?? '-'}`);

// Hitting, six sessions; CICO from 5 March.
const data = graphData(series('h'), [intervention('CICO', '2025-03-05')]);
const ab = draft(data);

describe('phase lines', () => {
  test.each([
    ['to the day after the first plotted date', '2025-03-02', null],
    ['to the last plotted date', '2025-03-11', null],
    ['onto the first plotted date', '2025-03-01', 'a line on 2025-03-01 would leave a phase of row f-t1 with no plotted session'],
    ['past the last plotted date', '2025-03-12', 'a line on 2025-03-12 would leave a phase of row f-t1 with no plotted session'],
  ])('moving the intervention line %s', (_name, date, refusal) => {
    if (refusal) {
      expect(() => moveLine(ab, data, 'f-t1', 1, date)).toThrow(refusal);
      return;
    }
    const moved = valid(moveLine(ab, data, 'f-t1', 1, date));
    expect(moved.tiers[0].phases[1].startDate).toBe(date);
    expect(moved.tiers[0].linesOwned).toBe(true);
  });

  test('a line cannot move past its neighbours', () => {
    const abc = addLine(ab, data, 'f-t1', '2025-03-09');
    // Phase 2 runs 5–8 March; its line may go from 2 March up to 7 March (the last plotted date before 9 March).
    expect(valid(moveLine(abc, data, 'f-t1', 1, '2025-03-07')).tiers[0].phases[1].startDate).toBe('2025-03-07');
    expect(() => moveLine(abc, data, 'f-t1', 1, '2025-03-08')).toThrow('a line on 2025-03-08 would leave');
    // Phase 3's line may not move onto the first plotted date of phase 2 (5 March).
    expect(() => moveLine(abc, data, 'f-t1', 2, '2025-03-05')).toThrow('a line on 2025-03-05 would leave');
    expect(valid(moveLine(abc, data, 'f-t1', 2, '2025-03-06')).tiers[0].phases[2].startDate).toBe('2025-03-06');
  });

  test.each([
    ['on the first plotted date', '2025-03-01', 'a line on 2025-03-01 is outside row f-t1\'s plotted dates'],
    ['after the last plotted date', '2025-03-12', 'a line on 2025-03-12 is outside row f-t1\'s plotted dates'],
    ['where a line already is', '2025-03-05', 'row f-t1 already has a line on 2025-03-05'],
  ])('adding a line %s is refused', (_name, date, message) => {
    expect(() => addLine(ab, data, 'f-t1', date)).toThrow(message);
  });

  test('a line on the last plotted date is added as a graph-made intervention with the overlays of the phase it splits', () => {
    const withMean = setOverlays(ab, 'f-t1', 1, { mean: true });
    const added = valid(addLine(withMean, data, 'f-t1', '2025-03-11'));
    expect(phaseShape(added)).toEqual([
      'f-t1-p1 baseline baseline Baseline -', 'f-t1-p2 intervention label:cico CICO 2025-03-05', 'f-t1-p3 intervention graph:f-t1-p3 Intervention 2025-03-11',
    ]);
    expect(added.tiers[0].phases[2].overlays).toEqual({ trend: false, mean: true, pndPem: false, pathBreak: true });
    expect(added.tiers[0].linesOwned).toBe(true);
    expect(added.name).toBe('Hitting A-B-C');
    // A line added before another phase goes in date order and takes the next free number.
    const early = valid(addLine(added, data, 'f-t1', '2025-03-03'));
    expect(early.tiers[0].phases.map((p) => p.id)).toEqual(['f-t1-p1', 'f-t1-p4', 'f-t1-p2', 'f-t1-p3']);
  });

  test('removing the line between baseline, intervention and baseline leaves one baseline phase', () => {
    const withdrawal = graphData(series('h'), [intervention('X', '2025-03-05', '2025-03-08')]);
    const figure = draft(withdrawal);
    expect(phaseShape(figure)).toEqual(['f-t1-p1 baseline baseline Baseline -', 'f-t1-p2 intervention label:x X 2025-03-05', 'f-t1-p3 baseline baseline Baseline 2025-03-09']);
    const removed = valid(removeLine(figure, 'f-t1', 1));
    expect(phaseShape(removed)).toEqual(['f-t1-p1 baseline baseline Baseline -']);
    expect(removed.tiers[0].linesOwned).toBe(true);
    // Removing the last line merges nothing.
    expect(phaseShape(removeLine(figure, 'f-t1', 2))).toEqual(['f-t1-p1 baseline baseline Baseline -', 'f-t1-p2 intervention label:x X 2025-03-05']);
  });

  test.each([
    ['move', () => moveLine(ab, data, 'f-t1', 0, '2025-03-03'), 'the first phase has no line to move'],
    ['remove', () => removeLine(ab, 'f-t1', 0), 'the first phase has no line to remove'],
  ])('the first phase has no line to %s', (_name, edit, message) => {
    expect(edit).toThrow(message);
  });
});

describe('phase names and roles', () => {
  const withGraphPhase = addLine(ab, data, 'f-t1', '2025-03-09');

  test.each([
    ['a graph-made phase named like another intervention joins its condition', 2, 'cico ', 'f-t1-p3 intervention label:cico cico 2025-03-09', undefined],
    ['… and keeps no override when the name is the same', 2, 'CICO', 'f-t1-p3 intervention label:cico CICO 2025-03-09', undefined],
    ['a graph-made phase with a new name keeps its own condition', 2, 'Token board', 'f-t1-p3 intervention graph:f-t1-p3 Token board 2025-03-09', 'Token board'],
    ['a Case File phase gets an override', 1, 'Check-in', 'f-t1-p2 intervention label:cico Check-in 2025-03-05', 'Check-in'],
    ['an empty name clears the override', 1, '  ', 'f-t1-p2 intervention label:cico CICO 2025-03-05', undefined],
  ])('%s', (_name, index, text, shape, override) => {
    const renamed = valid(renamePhase(withGraphPhase, ['f-t1'], index, text));
    expect(phaseShape(renamed)[index]).toBe(shape);
    if (override !== undefined) expect(renamed.tiers[0].phases[index].labelOverride).toBe(override);
  });

  test('renaming a joined phase turns A-B-C into A-B-B', () => {
    expect(renamePhase(withGraphPhase, ['f-t1'], 2, 'CICO').name).toBe('Hitting A-B-B');
  });

  test.each([
    ['a Case File intervention to baseline keeps its name', ab, 1, 'baseline', 'f-t1-p2 baseline baseline CICO 2025-03-05'],
    ['a graph-made intervention to baseline takes the baseline default', withGraphPhase, 2, 'baseline', 'f-t1-p3 baseline baseline Baseline 2025-03-09'],
    ['the first baseline to intervention: no Case File intervention on the first plotted date', ab, 0, 'intervention', 'f-t1-p1 intervention graph:f-t1-p1 Intervention -'],
  ] as const)('%s', (_name, figure, index, role, shape) => {
    const changed = valid(setPhaseRole(figure, data, ['f-t1'], index, role));
    expect(phaseShape(changed)[index]).toBe(shape);
    expect(changed.tiers[0].linesOwned).toBe(true);
  });

  test('a baseline that starts with a Case File intervention takes its condition when no other phase uses it', () => {
    const back = setPhaseRole(ab, data, ['f-t1'], 1, 'baseline');
    expect(phaseShape(valid(setPhaseRole(back, data, ['f-t1'], 1, 'intervention')))[1]).toBe('f-t1-p2 intervention label:cico CICO 2025-03-05');
  });
});

describe('sessions of a line', () => {
  test('a session is left out and taken back in date order', () => {
    const out = valid(excludeSession(ab, 'f-l1', 'h3'));
    expect(out.tiers[0].lines[0]).toMatchObject({ sessionIds: ['h1', 'h2', 'h4', 'h5', 'h6'], excludedSessionIds: ['h3'] });
    expect(valid(includeSession(out, data, 'f-l1', 'h3')).tiers[0].lines[0]).toMatchObject({ sessionIds: ['h1', 'h2', 'h3', 'h4', 'h5', 'h6'], excludedSessionIds: [] });
  });

  test.each([
    ['leaving out a session not on the line', () => excludeSession(ab, 'f-l1', 'zz'), 'session zz is not on line f-l1'],
    ['taking in a session not left out', () => includeSession(ab, data, 'f-l1', 'h1'), 'session h1 is not left off line f-l1'],
    ['an unknown line', () => excludeSession(ab, 'nope', 'h1'), 'no line nope'],
  ])('%s is refused', (_name, edit, message) => {
    expect(edit).toThrow(message);
  });
});

describe('behaviours', () => {
  const both = graphData([...series('h'), ...series('y', { behavior: 'yelling' })], [intervention('CICO', '2025-03-05')]);
  const start = draft(both, { behavior: 'Hitting' });

  test('as a new row at the bottom', () => {
    const added = valid(addBehavior(start, both, 'Yelling', 'newRow', 'square'));
    expect(added.tiers.map((r) => [r.id, r.displayLabel, r.lines.map((l) => `${l.id}:${l.behaviorName}:${l.marker ?? ''}`)])).toEqual([
      ['f-t1', 'Hitting', ['f-l1:Hitting:']], ['f-t2', 'yelling', ['f-l2:yelling:square']],
    ]);
    expect(added.tiers[1].lines[0].sessionIds).toEqual(['y1', 'y2', 'y3', 'y4', 'y5', 'y6']);
    expect(phaseShape(added, 1)).toEqual(['f-t2-p1 baseline baseline Baseline -', 'f-t2-p2 intervention label:cico CICO 2025-03-05']);
    expect(added.name).toBe('Hitting, yelling, A-B, 2 behaviors');
  });

  test('into an existing row; the row is labelled by its behaviours', () => {
    const added = valid(addBehavior(start, both, 'yelling', { rowId: 'f-t1' }));
    expect(added.tiers).toHaveLength(1);
    expect(added.tiers[0].displayLabel).toBe('Hitting and yelling');
    expect(added.tiers[0].lines[1]).toEqual({ id: 'f-l2', behaviorName: 'yelling', sessionIds: ['y1', 'y2', 'y3', 'y4', 'y5', 'y6'], excludedSessionIds: [], goal: null, direction: 'decrease' });
  });

  test.each([
    ['a behaviour without values as a row', 'Biting', 'newRow' as const, undefined, 'no plotted values for PARTIAL_INTERVAL "Biting" to add a row from'],
    ['a behaviour without values into a row', 'Biting', { rowId: 'f-t1' }, undefined, 'PARTIAL_INTERVAL "Biting" cannot join row f-t1: it is full or has no plotted value there'],
    ['a marker the row already uses', 'Yelling', { rowId: 'f-t1' }, 'circle' as const, 'marker circle is used twice on row f-t1'],
  ])('adding %s is refused', (_name, behavior, place, marker, message) => {
    const marked = { ...start, tiers: [{ ...start.tiers[0], lines: [{ ...start.tiers[0].lines[0], marker: 'circle' as const }] }] };
    expect(() => addBehavior(marked, both, behavior, place, marker)).toThrow(message);
  });

  test('a full row takes no more lines', () => {
    const eight = graphData(
      Array.from({ length: 9 }, (_, b) => series(`b${b}-`, { behavior: `B${b}` })).flat(),
      [],
    );
    let figure = draft(eight, { behavior: 'B0' });
    for (let b = 1; b < 8; b += 1) figure = addBehavior(figure, eight, `B${b}`, { rowId: 'f-t1' });
    expect(valid(figure).tiers[0].lines).toHaveLength(8);
    expect(() => addBehavior(figure, eight, 'B8', { rowId: 'f-t1' })).toThrow('PARTIAL_INTERVAL "B8" cannot join row f-t1: it is full or has no plotted value there');
  });

  test('a line moves onto its own row below and back; a row left without lines goes', () => {
    const together = addBehavior(start, both, 'Yelling', { rowId: 'f-t1' });
    const moved = valid(moveLineToRow(addLine(together, both, 'f-t1', '2025-03-09'), both, 'f-l2', 'own'));
    expect(moved.tiers.map((r) => [r.id, r.lines.map((l) => l.id)])).toEqual([['f-t1', ['f-l1']], ['f-t2', ['f-l2']]]);
    expect(phaseShape(moved, 1)).toEqual([
      'f-t2-p1 baseline baseline Baseline -', 'f-t2-p2 intervention label:cico CICO 2025-03-05', 'f-t2-p3 intervention graph:f-t2-p3 Intervention 2025-03-09',
    ]);
    const back = valid(moveLineToRow(moved, both, 'f-l2', 'f-t1'));
    expect(back.tiers.map((r) => [r.id, r.lines.map((l) => l.id)])).toEqual([['f-t1', ['f-l1', 'f-l2']]]);
    expect(() => moveLineToRow(start, both, 'f-l1', 'own')).toThrow('line f-l1 cannot join row f-t2');
    // A row that already shows the behaviour does not take it twice.
    const twice = addBehavior(moved, both, 'Yelling', { rowId: 'f-t1' });
    expect(() => moveLineToRow(twice, both, 'f-l2', 'f-t1')).toThrow('line f-l2 cannot join row f-t1');
  });

  test('removing a line drops its labels and its emptied row; the last line stays', () => {
    const two = addLabel(addBehavior(start, both, 'Yelling', 'newRow'), 'f-l2', 'y2', 'Sub teacher');
    const removed = valid(removeBehavior(two, both, 'f-l2'));
    expect(removed.tiers.map((r) => r.id)).toEqual(['f-t1']);
    expect(removed.annotations).toEqual([]);
    expect(() => removeBehavior(start, both, 'f-l1')).toThrow("line f-l1 is the figure's only line");
  });
});

describe('settings', () => {
  const twoSettings = graphData(
    [...series('m', { context: 'Math' }), entry('r1', '2025-03-02', { context: 'Reading' }), entry('r2', '2025-03-04', { context: 'Reading' }), entry('r3', '2025-03-08', { context: 'Reading' })],
    [intervention('CICO', '2025-03-05', null, 'Math'), intervention('Token board', '2025-03-06', null, 'Reading')],
  );

  test('a row splits into one row per setting, the earlier intervention first', () => {
    const figure = draft(twoSettings, { setting: 'Reading' });
    expect(rowSettingSplits(figure, twoSettings, 'f-t1')).toEqual([{ setting: 'Math', sessionCount: 6 }, { setting: 'Reading', sessionCount: 3 }]);
    const split = valid(splitRowBySetting(addLabel(figure, 'f-l1', 'r2', 'Fire drill'), twoSettings, 'f-t1'));
    expect(split.tiers.map((r) => [r.id, r.context, r.lines.map((l) => `${l.id}:${l.sessionIds.join(',')}`)])).toEqual([
      ['f-t1-1', 'Math', ['f-l1:m1,m2,m3,m4,m5,m6']],
      ['f-t1-2', 'Reading', ['f-l2:r1,r2,r3']],
    ]);
    expect(phaseShape(split, 0).map((p) => p.split(' ').slice(1).join(' '))).toEqual(['baseline baseline Baseline -', 'intervention label:cico CICO 2025-03-05']);
    expect(phaseShape(split, 1).map((p) => p.split(' ').slice(1).join(' '))).toEqual(['baseline baseline Baseline -', 'intervention label:token board Token board 2025-03-06']);
    // The label moves with its session to the copy that holds it.
    expect(split.annotations[0].anchor).toEqual({ lineId: 'f-l2', sessionId: 'r2' });
    expect(split.name).toBe('Hitting, multiple baseline across settings');
  });

  test('a row with sessions in one setting does not split', () => {
    const one = graphData(series('h', { context: 'Math' }));
    expect(() => splitRowBySetting(draft(one), one, 'f-t1')).toThrow('row f-t1 has sessions in only one setting');
  });

  test('re-reading narrows a row that now mixes settings with different phases', () => {
    const figure = draft(graphData(series('m', { context: 'Math' }), [intervention('CICO', '2025-03-05', null, 'Math')]));
    const more = graphData([...series('m', { context: 'Math' }), entry('r1', '2025-03-02', { context: 'Reading' })], twoSettings.interventions.s1 as never);
    // A reading session joined the unlimited row (by an edit of the Case File, say); re-reading limits it again.
    const mixed = { ...figure, tiers: [{ ...figure.tiers[0], lines: [{ ...figure.tiers[0].lines[0], sessionIds: [...figure.tiers[0].lines[0].sessionIds, 'r1'] }] }] };
    const { figure: reread, limited } = refreshFigure(mixed, more);
    expect(limited).toEqual(['Hitting']);
    expect(reread.tiers[0]).toMatchObject({ context: 'Math', displayLabel: 'Math' });
    expect(valid(reread).tiers[0].lines[0].sessionIds).toEqual(['m1', 'm2', 'm3', 'm4', 'm5', 'm6']);
  });

  test('restoring Case File phases undoes the phase-line edits', () => {
    const edited = moveLine(ab, data, 'f-t1', 1, '2025-03-09');
    const { figure: restored } = restoreCaseFilePhases(edited, data, 'f-t1');
    expect(valid(restored).tiers[0]).toMatchObject({ linesOwned: false, phases: ab.tiers[0].phases });
  });
});

describe('measure', () => {
  const mixed = graphData([...series('h'), ...series('y', { behavior: 'Yelling' }), ...series('hf', { method: 'FREQUENCY', hits: 3 })]);
  const figure = addBehavior(draft(mixed, { behavior: 'Hitting', measure: { method: 'PARTIAL_INTERVAL', measure: 'percentIntervals' } }), mixed, 'Yelling', 'newRow');

  test('another method keeps the lines that have values under it and names the rest', () => {
    const { figure: changed, removed, limited } = changeMeasure(figure, mixed, { method: 'FREQUENCY', measure: 'ratePerMinute' });
    expect(removed).toEqual(['Yelling']);
    expect(limited).toEqual([]);
    expect(valid(changed).tiers.map((r) => r.lines.map((l) => l.sessionIds))).toEqual([[['hf1', 'hf2', 'hf3', 'hf4', 'hf5', 'hf6']]]);
    expect(changed.measure).toEqual({ method: 'FREQUENCY', measure: 'ratePerMinute' });
  });

  test('a method no row has values for is refused; the same method only changes the measure', () => {
    expect(() => changeMeasure(figure, mixed, { method: 'DURATION', measure: 'pct' })).toThrow('no row has plotted values for DURATION');
    const timed = { ...figure, measure: { method: 'DURATION', measure: 'pct' } as const };
    expect(changeMeasure(timed, mixed, { method: 'DURATION', measure: 'total' }).figure.tiers).toEqual(timed.tiers);
  });
});

describe('sessions recorded since', () => {
  const later = graphData([...series('h'), entry('h7', '2025-03-13'), entry('y1', '2025-03-13', { behavior: 'Yelling' }), entry('o1', '2025-03-13', { studentId: 's2' })], [intervention('CICO', '2025-03-05')]);

  test('offered, added in date order and dismissed once', () => {
    expect(newSessions(ab, later).map((n) => [n.session.id, n.lineIds])).toEqual([['h7', ['f-l1']]]);
    const added = valid(addNewSessions(ab, later, ['h7']));
    expect(added.tiers[0].lines[0].sessionIds).toEqual(['h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'h7']);
    expect(newSessions(added, later)).toEqual([]);
    expect(() => addNewSessions(ab, later, ['y1'])).toThrow('addNewSessions: "y1" is not a new session of this graph');
    const dismissed = valid(dismissNewSessions(dismissNewSessions(ab, ['h7']), ['h7']));
    expect(dismissed.dismissedNewSessionIds).toEqual(['h7']);
    expect(newSessions(dismissed, later)).toEqual([]);
  });

  test('a left-out session is not new', () => {
    const out = excludeSession(ab, 'f-l1', 'h6');
    expect(newSessions(out, data)).toEqual([]);
  });
});

describe('changes since the last export', () => {
  // Two of five intervals: 40 %.
  const fortyData = graphData(DAYS.map((day, i) => entry(`h${i + 1}`, day, { hits: 2, of: 5 })), [intervention('CICO', '2025-03-05')]);
  const exported = recordExport(draft(fortyData), fortyData, '2025-04-02T10:00:00Z');
  const withSnapshotValue = (value: number) => ({
    ...exported,
    lastExport: { ...exported.lastExport!, points: exported.lastExport!.points.map((p) => (p.sessionId === 'h1' ? { ...p, value } : p)) },
  });

  test('the snapshot holds every plotted point with its phase', () => {
    expect(valid(exported).lastExport?.points[2]).toEqual({
      lineId: 'f-l1', sessionId: 'h3', value: 40, phase: { role: 'intervention', index: 1, fromEnd: 0, startDate: '2025-03-05' },
    });
  });

  test.each([
    ['nothing changed', exported, fortyData, { added: 0, corrected: 0, removed: 0 }],
    ['a value changed by less than 1e-9', withSnapshotValue(40.0000000001), fortyData, { added: 0, corrected: 0, removed: 0 }],
    ['a value changed from 41', withSnapshotValue(41), fortyData, { added: 0, corrected: 1, removed: 0 }],
    ['a plotted session deleted', exported, graphData(fortyData.sessions.filter((s) => s.id !== 'h2'), [intervention('CICO', '2025-03-05')]), { added: 0, corrected: 0, removed: 1 }],
    ['a session moved into the next phase', moveLine(exported, fortyData, 'f-t1', 1, '2025-03-03'), fortyData, { added: 0, corrected: 1, removed: 0 }],
  ])('%s', (_name, figure, now, expected) => {
    expect(changesSinceExport(figure, now)).toEqual(expected);
  });

  test.each([
    [{ added: 1, corrected: 0, removed: 2 }, 'Since your last export: 1 session added · 2 sessions removed'],
    [{ added: 0, corrected: 0, removed: 0 }, null],
  ])('the bar text of %o', (changes, text) => {
    expect(changesSinceExportText(changes)).toBe(text);
  });
});

describe('labels', () => {
  test('added at a point, edited and removed', () => {
    const labelled = valid(addLabel(ab, 'f-l1', 'h2', ' Sub teacher '));
    expect(labelled.annotations).toEqual([{ id: 'f-a1', text: 'Sub teacher', anchor: { lineId: 'f-l1', sessionId: 'h2' } }]);
    expect(valid(editLabelText(labelled, 'f-a1', 'Fire drill')).annotations[0].text).toBe('Fire drill');
    expect(valid(removeLabel(labelled, 'f-a1')).annotations).toEqual([]);
    expect(() => removeLabel(ab, 'f-a1')).toThrow('no label f-a1');
    expect(() => addLabel(ab, 'f-l9', 'h2', 'x')).toThrow('no line f-l9');
  });
});

describe('participants', () => {
  test.each([
    ['removing', () => removeParticipant(ab, 's9', []), 'removeParticipant: "s9" is not a participant in this figure (participants: s1)'],
    ['re-filing', () => rehome(ab, 's9'), 'rehome: "s9" is not a participant in this figure (participants: s1)'],
    ['removing from a figure without participants', () => removeParticipant({ ...ab, participantStudentIds: [] }, 's1', []), 'removeParticipant: "s1" is not a participant in this figure (participants: none)'],
  ])('%s a student who is no participant is refused', (_what, edit, message) => {
    expect(edit).toThrow(message);
  });

  test('removing the only participant leaves no figure; re-filing under a participant keeps the rest', () => {
    expect(removeParticipant(ab, 's1', [])).toBeNull();
    expect(valid(rehome(ab, 's1')).filingStudentId).toBe('s1');
  });
});

describe('Case File proposals', () => {
  const withdrawal = graphData(series('h'), [intervention('X', '2025-03-05', '2025-03-08')]);
  const explicitReturn = graphData(series('h'), [intervention('X', '2025-03-05', '2025-03-08'), intervention('Baseline', '2025-03-09')]);
  test.each([
    ['a row that still follows the Case File', ab, data, []],
    ['a moved intervention line', moveLine(ab, data, 'f-t1', 1, '2025-03-03'), data,
      [{ kind: 'move', interventionId: 'cico@2025-03-05', phase: 'CICO', fromDate: '2025-03-05', toDate: '2025-03-03', context: '' }]],
    ['a line added on the graph', addLine(ab, data, 'f-t1', '2025-03-09'), data, [{ kind: 'add', phase: 'Intervention', startDate: '2025-03-09', context: '' }]],
    ['a return to baseline made on the graph', setPhaseRole(addLine(ab, data, 'f-t1', '2025-03-09'), data, ['f-t1'], 2, 'baseline'), data,
      [{ kind: 'end', interventionId: 'cico@2025-03-05', phase: 'CICO', endDate: '2025-03-08' }]],
    ['a later explicit return to baseline: the baseline moves and the intervention before it ends later',
      moveLine(draft(explicitReturn), explicitReturn, 'f-t1', 2, '2025-03-11'), explicitReturn, [
        { kind: 'move', interventionId: 'baseline@2025-03-09', phase: 'Baseline', fromDate: '2025-03-09', toDate: '2025-03-11' },
        { kind: 'end', interventionId: 'x@2025-03-05', phase: 'X', endDate: '2025-03-10' },
      ]],
    ['a removed intervention (no change of the Case File gives it)', removeLine(draft(withdrawal), 'f-t1', 1), withdrawal, null],
  ])('%s', (_name, figure, now, expected) => {
    const proposals = caseFileProposals(figure, now, 'f-t1');
    if (expected === null || expected.length === 0) expect(proposals).toEqual(expected);
    else expect(proposals).toMatchObject(expected);
  });

  test('rows of behaviours in one figure cannot change the shared Case File', () => {
    const both = graphData([...series('h'), ...series('y', { behavior: 'Yelling' })], [intervention('CICO', '2025-03-05')]);
    const two = addBehavior(draft(both, { behavior: 'Hitting' }), both, 'Yelling', 'newRow');
    expect(caseFileProposals(moveLine(two, both, 'f-t1', 1, '2025-03-03'), both, 'f-t1')).toBeNull();
  });

  test.each([
    [{ kind: 'add', phase: 'CICO', startDate: '2025-03-05', context: '' }, 'Add CICO, starting 2025-03-05'],
    [{ kind: 'move', interventionId: 'i', phase: 'CICO', fromDate: '2025-03-05', toDate: '2025-03-03', context: '' }, 'Move the start of CICO from 2025-03-05 to 2025-03-03'],
    [{ kind: 'end', interventionId: 'i', phase: 'CICO', endDate: '2025-03-08', context: '' }, 'End CICO on 2025-03-08'],
  ] as const)('%o reads %s', (proposal, text) => {
    expect(proposalText(proposal)).toBe(text);
  });
});
