// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  aloneWithCounts,
  aloneWithText,
  arrowShape,
  behaviorContingency,
  captionFor,
  captionText,
  combinedArrows,
  combinedContingency,
  defaultWording,
  diagramLayout,
  highlightFor,
  moreRowsLine,
  nodePorts,
  partAccessibleName,
  sideShowsBars,
  singleArrows,
  teacherWording,
  unpairedLine,
  type DiagramEntry,
} from './diagram';

const entry = (ants: string[], cons: string[], behaviors: string[] = ['Out of seat'], refined: { ant?: string[]; con?: string[] } = {}): DiagramEntry => ({
  antecedent: { tags: ants, ...(refined.ant ? { refinedTags: refined.ant } : {}) },
  consequence: { tags: cons, ...(refined.con ? { refinedTags: refined.con } : {}) },
  behaviors,
});

const rows = (list: { tag: string; count: number; pct: number }[]) => list.map(({ tag, count, pct }) => [tag, count, pct]);

describe('behaviorContingency', () => {
  const entries = [
    entry(['Task/direction given'], ['Task ended']),
    entry(['Task/direction given', 'Peer conflict'], ['Task ended', 'Peer laughed']),
    entry(['Peer conflict'], ['Peer laughed']),
    entry(['Told no'], []),
    entry(['Task/direction given'], ['Task ended'], ['Yelling']),
  ];

  it('counts each side once per entry, orders rows by count then first appearance, and fills cells from paired entries only', () => {
    const model = behaviorContingency(entries, 'Out of seat')!;
    expect(model.total).toBe(4);
    expect(rows(model.antecedents)).toEqual([
      ['Task/direction given', 2, 50],
      ['Peer conflict', 2, 50],
      ['Told no', 1, 25],
    ]);
    expect(rows(model.consequences)).toEqual([
      ['Task ended', 2, 50],
      ['Peer laughed', 2, 50],
    ]);
    expect(model.cells.get('Told no')).toBeUndefined();
    expect(model.cells.get('Task/direction given')!.get('Peer laughed')).toBe(1);
    expect(model.pathwayCoverage).toEqual({ paired: 3, unpaired: 1, total: 4 });
    // Chains keep first-appearance order among equal counts.
    expect(model.chains.map((c) => [c.antecedent, c.consequence, c.events, c.pct])).toEqual([
      ['Task/direction given', 'Task ended', 2, 50],
      ['Peer conflict', 'Peer laughed', 2, 50],
      ['Task/direction given', 'Peer laughed', 1, 25],
      ['Peer conflict', 'Task ended', 1, 25],
    ]);
  });

  it.each([
    ['a behaviour with no entries', entries, 'Hitting', null],
    ['entries without behaviours under the empty name', [entry(['A'], ['B'], [])], '', 1],
    ['a named behaviour does not take entries without behaviours', [entry(['A'], ['B'], [])], 'Out of seat', null],
  ])('%s', (_name, list, behavior, total) => {
    expect(behaviorContingency(list, behavior)?.total ?? null).toBe(total);
  });

  it('gives the refined umbrella row its parts, the unspecified part last, and folds the counting', () => {
    const model = behaviorContingency(
      [
        entry(['Task/direction given'], ['Break provided'], undefined, { con: ['Break provided'] }),
        entry(['Task/direction given'], ['Break provided'], undefined, { con: ['Break provided'] }),
        entry(['Peer conflict'], ['Demand lowered'], undefined, { con: ['Demand lowered'] }),
        entry(['Task/direction given'], ['Task ended or reduced']),
      ],
      'Out of seat',
    )!;
    expect(rows(model.consequences)).toEqual([['Task ended or reduced', 4, 100]]);
    const parts = model.consequences[0].parts!;
    expect(parts.map((p) => [p.tag, p.count, Object.fromEntries(p.eventsByOther)])).toEqual([
      ['Break provided', 2, { 'Task/direction given': 2 }],
      ['Demand lowered', 1, { 'Peer conflict': 1 }],
      [null, 1, { 'Task/direction given': 1 }],
    ]);
    expect(model.cells.get('Task/direction given')!.get('Task ended or reduced')).toBe(3);
    // A row with parts keeps its bars even at 100%.
    expect(sideShowsBars(model.consequences)).toBe(true);
  });

  it('gives no parts to an umbrella nobody refined, and joins several specific labels in sorted order', () => {
    const plain = behaviorContingency([entry(['A'], ['Task ended or reduced'])], 'Out of seat')!;
    expect(plain.consequences[0].parts).toBeUndefined();
    const both = behaviorContingency([entry(['A'], ['Task ended', 'Break provided'], undefined, { con: ['Task ended', 'Break provided'] })], 'Out of seat')!;
    expect(both.consequences[0].parts!.map((p) => p.tag)).toEqual(['Break provided + Task ended']);
  });
});

describe('rows shown', () => {
  it.each([
    [8, null],
    [10, '+ 2 more (see Pathways)'],
  ])('%i rows', (n, line) => expect(moreRowsLine(n)).toBe(line));

  it.each([
    ['every row at 100%', [{ pct: 100 }, { pct: 100 }], false],
    ['one row below', [{ pct: 100 }, { pct: 50 }], true],
  ])('bars with %s', (_n, list, expected) => expect(sideShowsBars(list)).toBe(expected));
});

describe('combinedContingency', () => {
  const entries = [
    entry(['A'], ['X'], ['Hit']),
    entry(['A'], ['Y'], ['Hit', 'Yell']),
    entry(['B'], ['X'], ['Yell']),
    entry(['B'], ['X'], ['Yell']),
    entry(['C'], [], ['Run']),
  ];

  it('sums rows over the union with a segment per behaviour, and takes chains from every set', () => {
    const combined = combinedContingency(entries, ['Hit', 'Yell'])!;
    expect(combined.totalEvents).toBe(4);
    expect(combined.behaviors.map((m) => [m.behavior, m.total])).toEqual([
      ['Hit', 2],
      ['Yell', 3],
    ]);
    expect(combined.antTags.map((r) => [r.tag, r.count, r.segments.map((s) => `${s.behavior}:${s.count}`)])).toEqual([
      ['A', 2, ['Hit:2', 'Yell:1']],
      ['B', 2, ['Yell:2']],
    ]);
    expect(combined.sets.map((s) => s.behaviors)).toEqual([['Hit'], ['Hit', 'Yell'], ['Yell']]);
    expect(combined.chains.map((c) => [c.antecedent, c.consequence, c.events, c.pct, c.behaviors.join('+')])).toEqual([
      ['B', 'X', 2, 50, 'Yell'],
      ['A', 'X', 1, 25, 'Hit'],
      ['A', 'Y', 1, 25, 'Hit+Yell'],
    ]);
    expect(combined.pathwayCoverage).toEqual({ paired: 4, unpaired: 0, total: 4 });
  });

  it('is null when no named behaviour has entries', () => {
    expect(combinedContingency(entries, ['Spit'])).toBeNull();
  });
});

describe('diagramLayout', () => {
  const many = (names: string[]) => names.map((n) => entry(['A'], ['B'], [n]));
  it.each([
    ['configured first, then others', many(['Zed', 'Hit']), ['Hit', 'Kick'], null, 'combined', { behaviorNames: ['Hit', 'Zed'], combinedAvailable: true, layout: 'combined', showToggle: true, isAll: true }],
    ['default separate', many(['Hit', 'Yell']), ['Hit', 'Yell'], null, null, { layout: 'separate', showToggle: true }],
    ['six behaviours cannot combine', many(['a', 'b', 'c', 'd', 'e', 'f']), [], null, 'combined', { combinedAvailable: false, layout: 'separate' }],
    ['five plus entries without behaviour', [...many(['a', 'b', 'c', 'd', 'e']), entry(['A'], ['B'], [])], [], null, 'combined', { combinedAvailable: false, behaviorNames: ['a', 'b', 'c', 'd', 'e', ''] }],
    ['one behaviour chosen has no toggle', many(['Hit', 'Yell']), ['Hit', 'Yell'], 'Hit', null, { isAll: false, showToggle: false }],
  ] as const)('%s', (_name, list, configured, active, chosen, expected) => {
    expect(diagramLayout(list, configured, active, chosen)).toMatchObject(expected);
  });
});

describe('aloneWithCounts', () => {
  it('counts alone and with, in behaviour order, and notes overlap', () => {
    const list = [entry([], [], ['Hit']), entry([], [], ['Hit', 'Yell']), entry([], [], ['Kick', 'Hit', 'Yell']), entry([], [], ['Yell'])];
    const counts = aloneWithCounts(list, 'Hit', ['Hit', 'Yell', 'Kick']);
    expect(counts).toEqual({ alone: 1, with: [{ behavior: 'Yell', count: 2 }, { behavior: 'Kick', count: 1 }], overlapping: true });
    expect(aloneWithText(counts, 'event')).toEqual({ line: '1 alone · 2 with Yell · 1 with Kick', note: 'An event can appear in several \u2018with\u2019 counts.' });
    expect(aloneWithText(aloneWithCounts([entry([], [], ['Hit'])], 'Hit', []), 'event')).toBeNull();
  });
});

describe('wording', () => {
  it.each([
    [{ paired: 4, unpaired: 1, total: 5 }, '1 of 5 events lacks a complete trigger and outcome pairing and is not included in Pathways.'],
    [{ paired: 3, unpaired: 2, total: 5 }, '2 of 5 events lack complete trigger and outcome pairings and are not included in Pathways.'],
    [{ paired: 5, unpaired: 0, total: 5 }, null],
  ])('unpaired line %#', (coverage, line) => expect(unpairedLine(coverage, 'event')).toBe(line));

  it('maps teacher-form words for rows without parts and for each piece of a combined part', () => {
    const words = teacherWording(new Map([['Told no', 'Was told no'], ['Lost access', 'Item taken away'], ['Denied access', 'Didn’t get something']]));
    expect(words.rowText('Told no', false)).toBe('Was told no');
    expect(words.rowText('Denied access', true)).toBe('Denied access');
    expect(words.partText('Denied access', 'Lost access + Told no')).toBe('Item taken away + Was told no');
    expect(words.partText('Denied access', null)).toBe('Didn’t get something');
    expect(defaultWording.partText('Denied access', null)).toBe('Not specified');
  });

  it('names a part button with what followed it, most first', () => {
    const model = behaviorContingency(
      [
        entry(['Told no'], ['Yelled back'], undefined, { ant: ['Told no'] }),
        entry(['Told no'], ['Ignored', 'Yelled back'], undefined, { ant: ['Told no'] }),
      ],
      'Out of seat',
    )!;
    const row = model.antecedents[0];
    expect(partAccessibleName('Told no', row.parts![0], row, 'antecedent')).toBe('Told no, 2 of 2, followed by Yelled back 2, Ignored 1');
  });
});

describe('highlighting and captions', () => {
  const single = behaviorContingency([entry(['A'], ['X']), entry(['B'], ['Y']), entry(['A'], ['Y'])], 'Out of seat')!;
  const combined = combinedContingency([entry(['A'], ['X'], ['Hit']), entry(['B'], ['Y'], ['Yell'])], ['Hit', 'Yell'])!;
  const lit = (h: ReturnType<typeof highlightFor>) => h && { a: [...h.antecedents].sort(), c: [...h.consequences].sort(), b: [...h.behaviors].sort() };

  it.each([
    ['single, antecedent', { kind: 'single', model: single }, { kind: 'row', side: 'antecedent', tag: 'B' }, { a: ['B'], c: ['Y'], b: [] }],
    ['single, consequence', { kind: 'single', model: single }, { kind: 'row', side: 'consequence', tag: 'Y' }, { a: ['A', 'B'], c: ['Y'], b: [] }],
    ['combined, antecedent', { kind: 'combined', model: combined }, { kind: 'row', side: 'antecedent', tag: 'A' }, { a: ['A'], c: ['X'], b: ['Hit'] }],
    ['combined, behaviour', { kind: 'combined', model: combined }, { kind: 'behavior', name: 'Yell' }, { a: ['B'], c: ['Y'], b: ['Yell'] }],
    ['nothing', { kind: 'single', model: single }, null, null],
  ] as const)('%s', (_name, diagram, hovered, expected) => {
    expect(lit(highlightFor(hovered as never, diagram as never))).toEqual(expected);
  });

  it.each([
    [{ kind: 'row', side: 'antecedent', tag: 'A' }, false, 'Outcomes that followed \u201cA\u201d, with event counts.'],
    [{ kind: 'row', side: 'consequence', tag: 'X' }, false, 'Triggers that led to \u201cX\u201d, with event counts.'],
    [{ kind: 'row', side: 'antecedent', tag: 'A' }, true, 'Pathways from \u201cA\u201d.'],
    [{ kind: 'row', side: 'consequence', tag: 'X' }, true, 'Pathways into \u201cX\u201d.'],
    [{ kind: 'part', side: 'consequence', row: 'Task ended or reduced', part: null }, true, 'Triggers that led to \u201cNot specified\u201d, with event counts.'],
    [{ kind: 'behavior', name: 'Hit' }, true, 'Hit · 1 event. Percentages of these events.'],
  ] as const)('caption %#', (hovered, isCombined, text) => {
    const caption = captionFor(hovered as never, isCombined, defaultWording, { antecedents: single.antecedents, consequences: single.consequences }, () => 1);
    expect(captionText(caption!)).toBe(text);
  });
});

describe('arrows', () => {
  const model = behaviorContingency([entry(['A'], ['X']), entry(['A'], ['X']), entry(['B'], ['Y']), entry(['A'], ['Y'])], 'Out of seat')!;
  const describeArrow = (a: ReturnType<typeof singleArrows>[number]) => {
    const end = (e: (typeof a)['from']) => (e.kind === 'behavior' ? `[${e.name}]` : e.tag);
    return `${end(a.from)}>${end(a.to)} w${a.width.toFixed(2)} o${a.opacity.toFixed(2)}${a.head ? '' : ' nohead'}${a.label ? ` "${a.label}"` : ''}`;
  };

  it('at rest draws every row arrow faint and the first chain strong and labelled', () => {
    expect(singleArrows(model, null).map(describeArrow)).toEqual([
      // Widths against the largest row (A, 3 entries), halved for faint arrows.
      'A>[Out of seat] w3.03 o0.26 nohead',
      'B>[Out of seat] w1.38 o0.26 nohead',
      '[Out of seat]>X w2.02 o0.26 nohead',
      '[Out of seat]>Y w2.02 o0.26 nohead',
      'A>[Out of seat] w5.50 o0.92 "2"',
      '[Out of seat]>X w5.50 o0.92 "2"',
    ]);
  });

  it('hovering an antecedent draws its arrow and a labelled arrow per consequence it was paired with', () => {
    expect(singleArrows(model, { kind: 'row', side: 'antecedent', tag: 'A' }).map(describeArrow)).toEqual([
      'A>[Out of seat] w5.50 o0.90',
      '[Out of seat]>X w5.50 o0.92 "2"',
      '[Out of seat]>Y w2.75 o0.92 "1"',
    ]);
  });

  it('a narrow diagram joins rows directly', () => {
    expect(singleArrows(model, { kind: 'row', side: 'consequence', tag: 'Y' }, true).map(describeArrow)).toEqual(['A>Y w2.75 o0.92 "1"', 'B>Y w2.75 o0.92 "1"']);
  });

  it('a combined diagram at rest is faint but for the first chain of each behaviour in it', () => {
    const combined = combinedContingency([entry(['A'], ['X'], ['Hit', 'Yell']), entry(['B'], ['Y'], ['Yell'])], ['Hit', 'Yell'])!;
    const strong = combinedArrows(combined, null).filter((a) => a.label !== null).map(describeArrow);
    expect(strong).toEqual(['A>[Hit] w5.50 o0.92 "1"', '[Hit]>X w5.50 o0.92 "1"', 'A>[Yell] w5.50 o0.92 "1"', '[Yell]>X w5.50 o0.92 "1"']);
  });

  it('shapes a curve with its head and puts the label beside the middle', () => {
    const shape = arrowShape({ x: 0, y: 0 }, { x: 108, y: 0 }, 4, true);
    expect(shape.path).toBe('M0 0C50 0 50 0 100 0');
    expect(shape.head).toEqual([{ x: 100, y: -4.5 }, { x: 108, y: 0 }, { x: 100, y: 4.5 }]);
    expect(shape.labelAt).toEqual({ x: 50, y: 16.5 });
  });

  it.each([
    [0, []],
    [1, [50]],
    [3, [9, 50, 91]],
  ])('%i ports on a node 100 high', (n, ys) => expect(nodePorts(n, 0, 100)).toEqual(ys));
});

describe('part highlighting in a combined diagram', () => {
  it('hovering a behaviour lights the parts it has and leaves the others dimmed', () => {
    const combined = combinedContingency(
      [entry(['A'], ['Break provided'], ['Hit'], { con: ['Break provided'] }), entry(['A'], ['Task ended'], ['Yell'], { con: ['Task ended'] })],
      ['Hit', 'Yell'],
    )!;
    const lit = highlightFor({ kind: 'behavior', name: 'Hit' }, { kind: 'combined', model: combined })!;
    expect([...lit.parts]).toEqual(['consequence|Task ended or reduced|Break provided']);
    const part = highlightFor({ kind: 'part', side: 'consequence', row: 'Task ended or reduced', part: 'Task ended' }, { kind: 'combined', model: combined })!;
    expect([[...part.behaviors], [...part.antecedents], [...part.consequences]]).toEqual([['Yell'], ['A'], ['Task ended or reduced']]);
  });
});

describe('behaviour sets of a combined diagram', () => {
  it('orders sets by where their first behaviour stands in the names, then fewer behaviours first', () => {
    const combined = combinedContingency([entry(['A'], ['X'], ['Yell', 'Hit']), entry(['A'], ['X'], ['Yell']), entry(['A'], ['X'], ['Hit'])], ['Hit', 'Yell'])!;
    expect(combined.sets.map((s) => s.behaviors.join('+'))).toEqual(['Hit', 'Yell', 'Yell+Hit']);
  });
});
