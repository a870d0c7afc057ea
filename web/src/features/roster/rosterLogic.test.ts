// @vitest-environment node
import { describe, expect, test, vi } from 'vitest';

// A zone with clock changes, set before the date formats are made.
vi.hoisted(() => {
  (globalThis as unknown as { process: { env: Record<string, string> } }).process.env.TZ = 'America/New_York';
});
import type { Student } from '../../data/records/roster';
import type { VisibleListInput } from './rosterLogic';
import {
  archiveConfirmation,
  bulkDeletionText,
  changedDetails,
  clickStudent,
  deletionReportText,
  gradeLabel,
  relativeDateLabel,
  schoolOptions,
  summarizeStudents,
  validateDetails,
  validateGroupName,
  visibleStudents,
  type ClickKind,
  type Selection,
  type SortMode,
} from './rosterLogic';

const student = (id: string, name: string, extra: Partial<Student> = {}): Student =>
  ({ id, name, school: null, teacher: null, grade: null, notes: null, pronouns: null, groupId: null, groupOrder: null, createdAt: '', updatedAt: '', archivedAt: null, fbaWriteUp: null, compareWriteUp: null, ...extra }) as Student;

const roster = [
  student('z', 'Zoë Adams', { school: 'North', createdAt: '2026-01-03 00:00:00', groupId: 'g1' }),
  student('e', 'Émile Brun', { school: 'south', createdAt: '2026-01-01 00:00:00' }),
  student('a', 'adam Cole', { school: 'North', createdAt: '2026-01-02 00:00:00', groupId: 'g1' }),
  student('o', 'Olu Diaz', { school: 'Éast', createdAt: '' }),
];
const summaries = {
  z: { count: 2, lastObserved: null, lastObservedMs: 2000, lastMethod: null, methods: [] },
  a: { count: 5, lastObserved: null, lastObservedMs: 1000, lastMethod: null, methods: [] },
  e: { count: 2, lastObserved: null, lastObservedMs: 3000, lastMethod: null, methods: [] },
};
const names = (list: Student[]) => list.map((s) => s.id).join('');
const base: Omit<VisibleListInput, 'sort'> = { students: roster, summaries, view: 'table', reversed: false, search: '', school: null, groupId: null };

describe('the visible list', () => {
  test.each<[string, Partial<VisibleListInput> & { sort: SortMode }, string]>([
    ['by name, accents and case ignored', { sort: 'name' }, 'aeoz'],
    ['by date added, missing first', { sort: 'created' }, 'oeaz'],
    ['by school, accents ignored', { sort: 'school' }, 'ozae'],
    ['by sessions, ties by name', { sort: 'sessions' }, 'aezo'],
    ['by recent, never observed last', { sort: 'recent' }, 'ezao'],
    ['never observed students in name order', { sort: 'recent', students: roster.filter((s) => s.id === 'o' || s.id === 'a') , summaries: {} }, 'ao'],
    ['reversed table', { sort: 'name', reversed: true }, 'zoea'],
    ['reversed cards ignore the flag', { sort: 'name', reversed: true, view: 'cards' }, 'aeoz'],
    ['pinned student stays first when reversed', { sort: 'name', reversed: true, pinnedId: 'o' }, 'ozea'],
    ['search in the school, any case', { sort: 'name', search: 'SOUTH' }, 'e'],
    ['search in the name', { sort: 'name', search: ' zo ' }, 'z'],
    ['search part of a name', { sort: 'name', search: 'ole' }, 'a'],
    ['school filter ignores case', { sort: 'name', school: 'north' }, 'az'],
    ['group scope', { sort: 'name', groupId: 'g1' }, 'az'],
    ['group scope with search', { sort: 'name', groupId: 'g1', search: 'zo' }, 'z'],
  ])('%s', (_what, input, expected) => {
    expect(names(visibleStudents({ ...base, ...input }))).toBe(expected);
  });

  test('Émile sorts before Zoë', () => {
    const list = visibleStudents({ ...base, students: [student('1', 'Zoë'), student('2', 'Émile')], sort: 'name' });
    expect(list.map((s) => s.name)).toEqual(['Émile', 'Zoë']);
  });

  test('school options keep the first spelling, trimmed and in collation order', () => {
    expect(schoolOptions([{ school: ' North ' }, { school: 'north' }, { school: '' }, { school: 'Éast' }, { school: null }, { school: 'zed' }])).toEqual(['Éast', 'North', 'zed']);
  });
});

describe('selection', () => {
  const visible = ['a', 'b', 'c', 'd', 'e'];
  const sel = (ids: string[], anchor: string | null): Selection => ({ ids, anchor });
  test.each<[string, Selection, string, ClickKind, Selection | 'open']>([
    ['plain click with nothing selected opens', sel([], null), 'c', 'plain', 'open'],
    ['shift without an anchor adds only the student', sel([], null), 'c', 'shift', sel(['c'], 'c')],
    ['second shift selects the range', sel(['b'], 'b'), 'd', 'shift', sel(['b', 'c', 'd'], 'd')],
    ['shift upwards keeps visible order', sel(['d'], 'd'), 'b', 'shift', sel(['b', 'c', 'd'], 'b')],
    ['shift adds to what is selected', sel(['a', 'e'], 'e'), 'd', 'shift', sel(['a', 'd', 'e'], 'd')],
    ['ctrl toggles on', sel([], null), 'b', 'toggle', sel(['b'], 'b')],
    ['ctrl toggles off', sel(['b', 'c'], 'c'), 'b', 'toggle', sel(['c'], 'b')],
    ['plain click while selecting toggles', sel(['a'], 'a'), 'e', 'plain', sel(['a', 'e'], 'e')],
  ])('%s', (_what, selection, id, kind, expected) => {
    expect(clickStudent(selection, visible, id, kind)).toEqual(expected);
  });
});

describe('relative dates', () => {
  const now = new Date(2026, 5, 15, 10, 30);
  const daysBefore = (n: number, hour = 9) => new Date(2026, 5, 15 - n, hour);
  test.each<[number, string]>([
    [0, 'Today'],
    [1, 'Yesterday'],
    [2, '2 days ago'],
    [6, '6 days ago'],
    [7, '1 week ago'],
    [13, '1 week ago'],
    [14, '2 weeks ago'],
    [29, '4 weeks ago'],
    [30, 'May 16'],
  ])('%i days back reads %s', (days, label) => {
    expect(relativeDateLabel(daysBefore(days), now)).toBe(label);
  });
  test('a date ahead reads as its day', () => {
    expect(relativeDateLabel(new Date(2026, 5, 20), now)).toBe('Jun 20');
  });
  test('late yesterday is yesterday even a few hours ago', () => {
    expect(relativeDateLabel(new Date(2026, 5, 14, 23, 50), new Date(2026, 5, 15, 0, 10))).toBe('Yesterday');
  });

  // Across the spring and autumn clock changes a calendar day has 23 or 25
  // hours; the labels still count calendar days.
  test.each<[string, Date, Date, string]>([
    ['7 days across spring forward', new Date(2026, 2, 5, 0, 30), new Date(2026, 2, 12, 0, 45), '1 week ago'],
    ['6 days across spring forward', new Date(2026, 2, 6, 0, 30), new Date(2026, 2, 12, 0, 10), '6 days ago'],
    ['1 day across fall back', new Date(2026, 9, 31, 23, 30), new Date(2026, 10, 1, 23, 0), 'Yesterday'],
    ['30 days across fall back', new Date(2026, 9, 10, 0, 0), new Date(2026, 10, 9, 0, 0), 'Oct 10'],
    ['29 days across fall back', new Date(2026, 9, 11, 0, 0), new Date(2026, 10, 9, 0, 0), '4 weeks ago'],
  ])('%s', (_what, date, at, label) => {
    expect(relativeDateLabel(date, at)).toBe(label);
  });
});

test('the grouped read gives every student a summary', () => {
  const now = new Date(2026, 5, 15, 12);
  const summary = summarizeStudents(
    [
      { studentId: 's1', count: 3, lastDate: new Date(2026, 5, 15, 9).toISOString(), lastMethod: 'ABC', methods: ['ABC', 'MOMENTARY_TIME_SAMPLING', 'MOMENTARY_TIME'] },
      { studentId: 's2', count: 1, lastDate: 'not a date', lastMethod: 'NOPE', methods: ['NOPE'] },
      { studentId: 's3', count: 2, lastDate: '2026-06-01', lastMethod: 'WHOLE_INTERVAL', methods: ['WHOLE_INTERVAL'] },
      { studentId: '', count: 9, lastDate: '2026-06-01', lastMethod: 'ABC', methods: ['ABC'] },
    ],
    now,
  );
  expect(summary.s1).toMatchObject({ count: 3, lastObserved: 'Today', lastMethod: 'ABC', methods: ['ABC', 'MOMENTARY_TIME'] });
  expect(summary.s2).toMatchObject({ count: 1, lastObserved: null, lastObservedMs: null, lastMethod: null, methods: [] });
  expect(summary.s3).toMatchObject({ count: 2, lastObserved: '2 weeks ago', lastObservedMs: new Date(2026, 5, 1).getTime() });
  expect(Object.keys(summary).sort()).toEqual(['s1', 's2', 's3']);
});

test.each<[string, string]>([
  ['1', '1st'],
  ['2', '2nd'],
  ['3', '3rd'],
  ['4', '4th'],
  ['11', '11th'],
  ['12', '12th'],
  ['13', '13th'],
  ['K', 'K'],
  ['', '—'],
])('grade %s shows as %s', (grade, label) => expect(gradeLabel(grade)).toBe(label));

describe('texts built from counts', () => {
  const none = { sessions: 0, interventions: 0, portraits: 0, plannedObservations: 0, interviews: 0, indirectAbcEntries: 0, studentDefinitions: 0 };
  test.each<[string, Partial<typeof none>, string]>([
    ['nothing else', {}, 'Deleted Ada.'],
    ['one of a kind', { sessions: 1 }, 'Deleted Ada: 1 session removed.'],
    ['several kinds', { sessions: 3, interviews: 1, indirectAbcEntries: 2, studentDefinitions: 4 }, 'Deleted Ada: 3 sessions, 1 interview, 2 indirect ABC records removed.'],
  ])('deletion report: %s', (_what, counts, text) => expect(deletionReportText('Ada', { ...none, ...counts })).toBe(text));

  test('a failed deletion beside one that worked', () => {
    expect(bulkDeletionText([{ name: 'Ada', counts: { ...none, sessions: 2 } }], 1)).toBe("Deleted Ada: 2 sessions removed. Couldn't delete 1 student.");
    expect(bulkDeletionText([{ name: 'A', counts: none }, { name: 'B', counts: none }], 0)).toBe('Deleted 2 students.');
  });

  test.each<[string[], number[], string, string]>([
    [['Ada'], [0], 'Archive student?', 'Ada and all their sessions will be archived. You can restore them later.'],
    [['Ada', 'Bo'], [0, 0], 'Archive 2 students?', '2 students and all their sessions will be archived. You can restore them later.'],
    [['Ada'], [2], 'Archive with outstanding field work?', 'This student has 2 observations still out on the phone or not yet reviewed. Archiving hides them from the roster. You can un-archive to process them.'],
    [['A', 'B', 'C'], [0, 1, 0], 'Archive with outstanding field work?', '1 of the 3 selected students has observations still out on the phone, marked lost, or not yet reviewed. Archiving hides all 3 students from the roster. You can restore them from Archived to review those observations.'],
  ])('archive confirmation for %j', (names, outstanding, title, message) => {
    expect(archiveConfirmation(names, outstanding)).toMatchObject({ title, message });
  });
});

describe('validation', () => {
  test.each<[string, string | null]>([
    ['Reading', null],
    ['   ', 'Group name is required'],
    ['x'.repeat(100), null],
    ['x'.repeat(101), 'Group name must be ≤100 characters'],
  ])('group name %j', (name, error) => expect(validateGroupName(name)).toBe(error));

  const details = { name: 'Ada Byron', pronouns: '', grade: '', school: '', teacher: '' };
  test.each<[string, Partial<typeof details>, string[] | null, Record<string, string>]>([
    ['valid', {}, ['Bo'], {}],
    ['blank name', { name: '  ' }, [], { name: 'Name is required' }],
    ['long name', { name: 'x'.repeat(201) }, [], { name: 'Name must be ≤200 characters' }],
    ['another student in capitals', { name: ' ADA BYRON ' }, ['ada byron'], { name: 'A student with this name already exists' }],
    ['list unreadable passes', {}, null, {}],
    ['long teacher and grade', { teacher: 't'.repeat(201), grade: 'g'.repeat(51) }, [], { teacher: 'Teacher must be ≤200 characters', grade: 'Grade must be ≤50 characters' }],
    ['unknown pronouns', { pronouns: 'xe/xem' }, [], { pronouns: 'Choose one of the listed pronouns' }],
  ])('details: %s', (_what, change, others, errors) => {
    expect(validateDetails({ ...details, ...change }, others)).toEqual(errors);
  });

  test('only changed fields are sent; cleared pronouns go as null', () => {
    const record = { name: 'Ada', pronouns: 'she/her/her', grade: '3', school: 'North', teacher: 'Ms. K' };
    expect(changedDetails({ ...record, teacher: 'Mr. J' }, record)).toEqual({ teacher: 'Mr. J' });
    expect(changedDetails({ ...record, pronouns: '' }, record)).toEqual({ pronouns: null });
    expect(changedDetails({ ...record, name: ' Ada ', school: 'North ' }, record)).toEqual({});
  });
});
