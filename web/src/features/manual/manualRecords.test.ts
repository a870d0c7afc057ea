// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { formatAxisTime, formatEntryTime, parseEntryTime, sessionSpan, timeHint } from './entryTime';
import {
  abcSaveHint,
  abcSession,
  addTag,
  arrangeRows,
  blankRow,
  defaultHeader,
  headerHint,
  manualMethod,
  narrativeSession,
  replaceTag,
  storedRecord,
  type StagedRow,
} from './manualRecords';

const student = { id: 'stu-1', name: 'Sam Rivera' };
const header = { ...defaultHeader(new Date(2026, 2, 4)), start: '09:00', durationMin: '20', setting: '' };
const row = (elapsed: number, patch: Partial<StagedRow> = {}): StagedRow => ({ ...blankRow(elapsed), ...patch });
const side = (tags: string[], text = '') => ({ tags, text });

describe('times on the sheet', () => {
  it.each([
    ['into', '', 4505, '75:05'],
    ['clock', '', 65, '1:05'],
    ['clock', '9:5', 65, '1:05'],
    ['clock', '23:50', 900, '0:05:00'],
    ['clock', '09:05', 30, '9:05:30'],
  ] as const)('%s with start %j shows %i s as %s', (mode, start, elapsed, text) => expect(formatEntryTime(elapsed, mode, start)).toBe(text));

  it('drops a trailing :00 on the clock axis only', () => {
    expect(formatAxisTime(60, 'clock', '9:05')).toBe('9:06');
    expect(formatAxisTime(60, 'into', '9:05')).toBe('1:00');
  });

  it.each([
    ['into', '', null, '21:00', 1260],
    ['into', '', null, '1:60', null],
    ['into', '', 1200, '21:00', null],
    ['into', '', 1200, '20:00', 1200],
    ['clock', '23:50', null, '0:05:00', 900],
    ['clock', '23:50', null, '23:55', 300],
    ['clock', '9:00', null, '24:00', null],
    ['clock', '9:00', null, '9:10:60', null],
    ['clock', '9:00', 600, '9:11', null],
  ] as const)('%s (start %j, duration %s) reads %j as %s', (mode, start, duration, text, seconds) => expect(parseEntryTime(text, mode, start, duration)).toBe(seconds));

  it('hints at the expected form and the session’s bounds', () => {
    expect(timeHint('into', '', 1200)).toBe('m:ss into the session, up to 20:00');
    expect(timeHint('clock', '9:05', 1800)).toBe('h:mm:ss clock time, 9:05:00 to 9:35:00');
    expect(timeHint('clock', '', null)).toBe('m:ss into the session');
  });

  it.each([
    ['9:05', 1800, '9:05–9:35 AM'],
    ['11:45', 1800, '11:45 AM–12:15 PM'],
    ['13:00', 600, '1:00–1:10 PM'],
    ['', 600, null],
  ])('span from %s for %i s is %s', (start, duration, span) => expect(sessionSpan(start, duration)).toBe(span));
});

describe('methods and header', () => {
  it('maps the keys and refuses others', () => {
    expect(['abc', 'narrative', 'partial', 'whole', 'momentary'].map((k) => manualMethod(k).method)).toEqual(['ABC', 'ANECDOTAL', 'PARTIAL_INTERVAL', 'WHOLE_INTERVAL', 'MOMENTARY_TIME']);
    expect(() => manualMethod('frequency')).toThrow('Unknown manual entry method: frequency');
  });

  it.each([
    [{ date: '' }, 'abc', 'Add a date to save'],
    [{ durationMin: '' }, 'abc', 'Add a duration to save'],
    [{ durationMin: '0' }, 'narrative', 'Add a duration to save'],
    [{ durationMin: '' }, 'interval', null],
    [{}, 'abc', null],
  ] as const)('header %j for %s hints %s', (patch, kind, hint) => expect(headerHint({ ...header, ...patch }, kind)).toBe(hint));
});

describe('ABC rows', () => {
  it('keeps filled rows in time order with one blank row last, timed 30 s after the latest and capped at the end', () => {
    const rows = arrangeRows([row(600, { behaviors: ['Hit'] }), row(120, { antecedent: side(['Demand']) }), row(0)], 1200, false);
    expect(rows.map((r) => r.elapsed)).toEqual([120, 600, 630]);
    expect(arrangeRows([row(1190, { behaviors: ['Hit'] }), row(0)], 1200, false).at(-1)!.elapsed).toBe(1200);
    expect(arrangeRows([row(10, { behaviors: ['Hit'] }), row(500)], null, true).at(-1)!.elapsed).toBe(500);
    const filledBlank = arrangeRows([row(30, { behaviorDescription: 'yelled' })], null, false);
    expect(filledBlank).toHaveLength(2);
    expect(filledBlank[1].elapsed).toBe(60);
  });

  it.each([
    [[row(60, { antecedent: side(['Demand']) }), row(0)], 1200, 'Add a behavior to every entry to save'],
    [[row(1260, { behaviors: ['Hit'] }), row(0)], 1200, 'Move entries past the session’s end to save'],
    [[row(1260, { behaviors: ['Hit'] }), row(0)], null, null],
    [[row(0)], 1200, null],
  ] as [StagedRow[], number | null, string | null][])('hint %#', (rows, duration, hint) => expect(abcSaveHint(rows, duration)).toBe(hint));

  it.each([
    [['Demand'], 'No clear trigger', 'antecedent', ['No clear trigger']],
    [['No clear trigger'], 'Demand', 'antecedent', ['Demand']],
    [['Demand'], 'Demand', 'antecedent', ['Demand']],
    [['Praise'], 'No consequence observed', 'consequence', ['No consequence observed']],
  ] as const)('adding to %j the tag %s gives %j', (tags, label, part, after) => expect(addTag(tags, label, part)).toEqual(after));

  it('replacing with a tag already on the side does nothing', () => {
    expect(replaceTag(['Demand', 'Transition'], 0, 'Transition', 'antecedent')).toEqual(['Demand', 'Transition']);
    expect(replaceTag(['Demand', 'Transition'], 0, 'Alone', 'antecedent')).toEqual(['Alone', 'Transition']);
  });

  it('stores filled rows as manual entries with the behaviour order of first appearance', () => {
    const rows = [
      row(300, { id: 'b', behaviors: [' Yell ', 'Hit', 'yell'], behaviorDefinitionIds: ['d-yell', null, 'other'], consequence: side(['Attention'], 'told to stop') }),
      row(60, { id: 'a', behaviors: ['Hit'], behaviorDefinitionIds: ['d-hit'], antecedent: side(['Demand'], 'math page'), behaviorDescription: 'hit desk' }),
      row(330, { id: 'blank' }),
    ];
    const base = { antecedents: [{ id: 'demand', label: 'Demand' }], consequences: [{ id: 'attention', label: 'Attention', category: 'attention' }] };
    const other = { antecedents: [{ id: 'alone', label: 'Alone' }, { id: 'demand', label: 'Demand' }], consequences: [] };
    const withAlone = rows.map((r) => (r.id === 'a' ? { ...r, antecedent: side(['Demand', 'Alone'], 'math page') } : r));
    const record = storedRecord(abcSession(student, { header, sessionNotes: ' tired ', notes: [], noteDraft: '', rows: withAlone, base, library: [base, other] }));
    const start = new Date(2026, 2, 4, 9, 0).getTime();
    expect(record).toMatchObject({
      method: 'ABC',
      source: 'manual',
      sessionKind: 'recorded',
      duration: 1200,
      behaviors: [{ name: 'Hit' }, { name: 'Yell' }],
      peerEnabled: false,
      peerEveryN: null,
      sessionNotes: 'tired',
      context: null,
      abcTags: { antecedents: [{ id: 'demand', label: 'Demand' }, { id: 'alone', label: 'Alone' }], consequences: base.consequences },
    });
    expect(record.abcEntries).toEqual([
      {
        id: 'a',
        elapsed: 60,
        timestamp: start + 60000,
        antecedent: { tags: ['Demand', 'Alone'], text: 'math page' },
        consequence: { tags: [], text: '' },
        behaviors: ['Hit'],
        behaviorDefinitionIds: ['d-hit'],
        behaviorDescription: 'hit desk',
        _source: 'manual',
        _isDraft: false,
      },
      {
        id: 'b',
        elapsed: 300,
        timestamp: start + 300000,
        antecedent: { tags: [], text: '' },
        consequence: { tags: ['Attention'], text: 'told to stop' },
        behaviors: ['Hit', 'Yell'],
        behaviorDefinitionIds: [null, 'd-yell'],
        behaviorDescription: '',
        _source: 'manual',
        _isDraft: false,
      },
    ]);
    const withoutLibrary = storedRecord(abcSession(student, { header, sessionNotes: '', notes: [], noteDraft: '', rows, base: null, library: null }));
    expect(withoutLibrary.abcTags).toBeUndefined();
  });
});

describe('anecdotal observations', () => {
  it('stores the observations and a draft being typed, untimed, with the date at 12:00 without a start', () => {
    const record = storedRecord(
      narrativeSession(student, { header: { ...header, start: '', setting: 'Recess' }, sessionNotes: '', observations: [{ id: 'o1', text: 'Played alone', tags: ['social'] }], draft: 'Joined tag' }),
    );
    expect(record).toMatchObject({ method: 'ANECDOTAL', source: 'manual', sessionKind: 'recorded', behaviors: [], dateOnly: true, context: 'Recess', duration: 1200 });
    expect(record.date).toBe(new Date(2026, 2, 4, 12, 0).toISOString());
    expect(record.narrativeEntries).toEqual([
      { id: 'o1', text: 'Played alone', tags: ['social'], role: 'primary', elapsed: null, interval: null, timestamp: null },
      { id: 'anecdotal-draft', text: 'Joined tag', tags: [], role: 'primary', elapsed: null, interval: null, timestamp: null },
    ]);
  });
});
