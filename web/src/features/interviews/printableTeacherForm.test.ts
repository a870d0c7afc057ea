// @vitest-environment node
// The printable form's own rules: default dates, the export gate, the stored
// log, and the wording of the list editor and the footer.
import { describe, expect, it } from 'vitest';
import {
  canExport,
  defaultTeacherFormDates,
  emptyCategoryText,
  listRoomText,
  overLimitStatus,
  pageCountText,
  printedTeacherLog,
  ROW_COUNT_CHOICES,
  type ExportGate,
} from './printableTeacherForm';
import { formSnapshotFixture } from './teacherFormFixtures';
import type { FormLists, FormOption } from './teacherFormLists';

const options = (n: number, prefix = 'o'): FormOption[] => Array.from({ length: n }, (_, i) => ({ id: `${prefix}${i}`, label: `Option ${i}` }));
const lists = (setting: number, antecedents: number, consequences: number): FormLists => ({
  setting: options(setting, 's'),
  antecedents: options(antecedents, 'a'),
  consequences: options(consequences, 'c'),
});

describe('default dates', () => {
  it.each([
    // 2025-10-06 is a Monday.
    { today: new Date(2025, 9, 6), weekday: 'Monday', from: '2025-10-13', to: '2025-10-17', returnBy: '2025-10-20' },
    { today: new Date(2025, 9, 5), weekday: 'Sunday', from: '2025-10-06', to: '2025-10-10', returnBy: '2025-10-13' },
    { today: new Date(2025, 9, 4), weekday: 'Saturday', from: '2025-10-06', to: '2025-10-10', returnBy: '2025-10-13' },
    { today: new Date(2025, 9, 8, 23, 59), weekday: 'Wednesday', from: '2025-10-13', to: '2025-10-17', returnBy: '2025-10-20' },
    { today: new Date(2025, 11, 29), weekday: 'Monday at the year end', from: '2026-01-05', to: '2026-01-09', returnBy: '2026-01-12' },
  ])('opened on a $weekday: $from to $to, back $returnBy', ({ today, from, to, returnBy }) => {
    expect(defaultTeacherFormDates(today)).toEqual({ from, to, returnBy });
  });
});

describe('"Export PDF"', () => {
  const ready: ExportGate = {
    reprint: false,
    storedLoaded: false,
    teacherName: 'Ms. Rivera',
    tickedCount: 1,
    listsLoaded: true,
    lists: lists(5, 8, 8),
    exporting: false,
    retryPending: false,
    endedWithMessage: false,
  };
  it.each<[string, Partial<ExportGate>, boolean]>([
    ['a new form ready to print', {}, true],
    ['a blank teacher name', { teacherName: '   ' }, false],
    ['no behaviour ticked', { tickedCount: 0 }, false],
    ['lists still loading', { listsLoaded: false, lists: null }, false],
    ['nine antecedents', { lists: lists(5, 9, 8) }, false],
    ['seven settings', { lists: lists(7, 8, 8) }, false],
    ['an export running', { exporting: true }, false],
    ['a Retry pending', { retryPending: true }, false],
    ['an export ended with a saved file and a message', { endedWithMessage: true }, false],
    ['a reprint whose form has loaded', { reprint: true, storedLoaded: true, teacherName: '', tickedCount: 0, lists: null }, true],
    ['a reprint still loading', { reprint: true, storedLoaded: false }, false],
    ['a reprint while exporting', { reprint: true, storedLoaded: true, exporting: true }, false],
  ])('%s: %s', (_, change, enabled) => expect(canExport({ ...ready, ...change })).toBe(enabled));
});

describe('wording', () => {
  it('names each list over its limit in the footer', () => {
    expect(overLimitStatus(lists(5, 9, 8))).toBe('Antecedents has 1 too many');
    expect(overLimitStatus(lists(8, 8, 10))).toBe('Setting has 2 too many · Consequences has 2 too many');
    expect(overLimitStatus(lists(6, 8, 8))).toBe('');
  });
  it.each([
    ['antecedents', 9, 'Remove 1 to fit the form'],
    ['antecedents', 8, 'Form is full'],
    ['antecedents', 7, '1 line free'],
    ['setting', 3, '3 lines free'],
  ] as const)('%s with %i options: %s', (list, count, text) => expect(listRoomText(list, count)).toBe(text));
  it('words an empty category with its article', () => {
    expect(emptyCategoryText('Escape')).toBe("Nothing on the form. The teacher can't record an Escape response.");
    expect(emptyCategoryText('Tangible')).toBe("Nothing on the form. The teacher can't record a Tangible response.");
    expect(emptyCategoryText(null)).toBe("Nothing on the form. The teacher can't record that nothing followed.");
  });
  it('offers one to eight log pages', () => {
    expect(ROW_COUNT_CHOICES.map((c) => [c.rows, c.label])).toEqual([
      [2, '1 page, 2 incidents'],
      [4, '2 pages, 4 incidents'],
      [6, '3 pages, 6 incidents'],
      [8, '4 pages, 8 incidents'],
      [10, '5 pages, 10 incidents'],
      [12, '6 pages, 12 incidents'],
      [14, '7 pages, 14 incidents'],
      [16, '8 pages, 16 incidents'],
    ]);
    expect([pageCountText(1), pageCountText(5)]).toEqual(['1 page', '5 pages']);
  });
});

describe('the stored log of a printed form', () => {
  it('waits with the teacher: printed source, no status, the snapshot and its behaviours', () => {
    const snapshot = formSnapshotFixture({ behaviors: 2 });
    expect(printedTeacherLog('log-1', 'student-1', snapshot, '2025-10-06T15:30:00.000Z')).toEqual({
      id: 'log-1',
      studentId: 'student-1',
      caseId: null,
      authorName: 'Ms. Rivera',
      authorRole: '',
      sourceForm: 'corvane-form',
      dateRangeStart: '2025-10-20',
      dateRangeEnd: '2025-10-24',
      enteredBy: 'self',
      enteredAt: '2025-10-06T15:30:00.000Z',
      behaviors: snapshot.behaviors.map((b) => ({ id: b.id, name: b.name, definition: b.definition })),
      formSnapshot: snapshot,
      roundStatus: null,
    });
  });
});
