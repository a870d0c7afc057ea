// @vitest-environment node
// A teacher log's incidents as the results read them: tag names against the
// printed wording, order and groups, the filter's settings, the summary's
// counts and the wording of the lists.
import { beforeAll, describe, expect, test } from 'vitest';
import {
  absentInSettingLines,
  formCardRows,
  formWordsOf,
  groupIncidentsBySetting,
  homeLogOrder,
  incidentDateText,
  incidentsLine,
  incidentTimeText,
  indirectDataRow,
  logResultsDateLabel,
  noIncidentsSentence,
  overlapNote,
  settingChoices,
  sortIncidents,
  summaryBlocks,
  teacherLogCountText,
  teacherLogIncident,
  teacherReportProgress,
  whenLines,
} from './teacherLogResults';
import { fixtureEntries, fixtureLog, fixtureSnapshot } from './teacherLogResults.fixture';

beforeAll(() => {
  (globalThis as unknown as { process: { env: Record<string, string> } }).process.env.TZ = 'America/New_York';
});

const incidents = () => fixtureEntries.map((e) => teacherLogIncident(fixtureLog, fixtureSnapshot, e));
const byId = (id: string) => incidents().find((i) => i.id === id)!;

describe('an incident read against its form', () => {
  test.each([
    ['a form option that is a catalogue tag', 'e-4', 'antecedents', { id: 'task-direction-given', tag: 'Task/direction given', printed: 'Given a task, direction or question' }],
    ['a refined tag shows the umbrella the teacher ticked', 'e-1', 'consequences', { id: 'demand-lowered', tag: 'Demand lowered', printed: 'Work stopped, paused or was reduced' }],
    ['a written option has its own words both ways', 'e-3', 'antecedents', { id: 'custom-fire-drill', tag: '=Fire drill', printed: '=Fire drill' }],
    ['a catalogue tag with a null category', 'e-2', 'consequences', { id: 'behavior-ignored', tag: 'Behavior ignored', printed: 'No one responded to it' }],
  ] as const)('%s', (_name, id, side, expected) => {
    expect(byId(id)[side]).toEqual([expected]);
  });

  test('an unknown id stands for itself; behaviours follow the log order; blank texts are null', () => {
    const incident = teacherLogIncident(fixtureLog, fixtureSnapshot, {
      id: 'x',
      setting: 'gym',
      behaviorIds: ['b-hit', 'b-elope', 'b-gone'],
      antecedentCategories: ['mystery'],
      behavior: '   ',
      settingNote: '',
    });
    expect(incident).toMatchObject({ settingId: 'gym', settingLabel: null, subject: null, description: null, behaviors: ['Elopement', 'Hitting'] });
    expect(incident.antecedents).toEqual([{ id: 'mystery', tag: 'mystery', printed: 'mystery' }]);
    expect(byId('e-1')).toMatchObject({ settingLabel: 'Whole group', subject: 'Math', description: 'Ran to the door', time: '13:15' });
  });

  test('an added setting is found after the printed list', () => {
    expect(teacherLogIncident(fixtureLog, fixtureSnapshot, { setting: 'setting-custom-bus' }).settingLabel).toBe('Bus line');
  });

  test("the teacher's words replace tag names only for options the form showed under their own id", () => {
    const words = formWordsOf(fixtureSnapshot);
    expect(words.get('Task/direction given')).toBe('Given a task, direction or question');
    expect(words.get('Task ended or reduced')).toBe('Work stopped, paused or was reduced');
    expect(words.has('Demand lowered')).toBe(false);
  });
});

describe('order and groups', () => {
  test('by date, then by time; undated last, untimed last on its day', () => {
    expect(sortIncidents(incidents()).map((i) => i.id)).toEqual(['e-4', 'e-2', 'e-1', 'e-5', 'e-3']);
  });

  test('grouped by setting: most incidents first, no setting last', () => {
    const groups = groupIncidentsBySetting(incidents());
    expect(groups.map((g) => [g.heading, g.incidents.map((i) => i.id)])).toEqual([
      ['Whole group · 3 incidents', ['e-2', 'e-1', 'e-5']],
      ['Small group · 1 incident', ['e-4']],
      ['No setting · 1 incident', ['e-3']],
    ]);
  });

  test('a setting not on the form goes under "No setting"; the filter lists it by its key', () => {
    const odd = teacherLogIncident(fixtureLog, fixtureSnapshot, { id: 'o', setting: 'gym', behaviorIds: ['b-hit'] });
    const all = [...incidents(), odd];
    expect(groupIncidentsBySetting(all).at(-1)).toMatchObject({ heading: 'No setting · 2 incidents' });
    expect(settingChoices(all)).toEqual([
      { key: 'whole-group', label: 'Whole group', count: 3 },
      { key: 'small-group', label: 'Small group', count: 1 },
      { key: 'gym', label: 'gym', count: 1 },
    ]);
  });
});

describe('summary', () => {
  test('per behaviour: its count and its share of all incidents in view', () => {
    expect(summaryBlocks(['Elopement', 'Hitting'], incidents())).toEqual([
      { behavior: 'Elopement', count: 4, share: 'of 5 incidents (80%)' },
      { behavior: 'Hitting', count: 2, share: 'of 5 incidents (40%)' },
    ]);
    expect(summaryBlocks(['Elopement'], incidents().slice(0, 1))[0].share).toBe('of 1 incident (100%)');
    expect(summaryBlocks(['Elopement', 'Hitting'], [])[1]).toEqual({ behavior: 'Hitting', count: 0, share: 'of 0 incidents (0%)' });
  });

  test.each([
    [['e-1', 'e-2', 'e-3'], '3 incidents · 1 included more than one behavior'],
    [['e-1', 'e-3'], null],
  ])('overlap note of %j', (ids, note) => {
    expect(overlapNote(incidents().filter((i) => ids.includes(i.id)))).toBe(note);
  });

  test('behaviours with nothing in the chosen setting are named', () => {
    const small = incidents().filter((i) => i.settingId === 'small-group');
    expect(absentInSettingLines(['Elopement', 'Hitting'], small, 'Small group')).toEqual(['Hitting · no incidents in Small group']);
  });

  test.each([
    [{ dateRangeStart: '2025-10-07', dateRangeEnd: '2025-10-10' }, 'Ms Rivera reported no incidents for Oct 7 to 10.'],
    [{ dateRangeStart: null, dateRangeEnd: null }, 'Ms Rivera reported no incidents.'],
  ])('none reported: %j', (dates, sentence) => {
    expect(noIncidentsSentence({ ...fixtureLog, ...dates })).toBe(sentence);
  });
});

describe('wording of rows and header', () => {
  test.each([
    ['2025-10-07', 'Tue, Oct 7'],
    ['2025-11-03', 'Mon, Nov 3'],
    ['garbage', null],
    [null, null],
  ])('date %s reads %s', (date, text) => expect(incidentDateText(date)).toBe(text));

  test.each([
    ['13:15', '1:15 PM'],
    ['09:40', '9:40 AM'],
    ['00:05', '12:05 AM'],
    ['12:00', '12:00 PM'],
    ['24:00', null],
    ['', null],
  ])('time %s reads %s', (time, text) => expect(incidentTimeText(time)).toBe(text));

  test('the When cell: date and time, setting and subject (subject alone by setting), severity', () => {
    expect(whenLines(byId('e-1'), false)).toEqual(['Tue, Oct 7 1:15 PM', 'Whole group · Math']);
    expect(whenLines(byId('e-1'), true)).toEqual(['Tue, Oct 7 1:15 PM', 'Math']);
    expect(whenLines(byId('e-2'), false)).toEqual(['Tue, Oct 7 9:40 AM', 'Whole group', 'Severity: Moderate']);
    expect(whenLines(byId('e-3'), false)).toEqual(['10:00 AM']);
  });

  test.each([
    [1, 'date', '1 incident · by date'],
    [5, 'setting', '5 incidents · by setting'],
  ] as const)('%i incidents by %s', (n, g, text) => expect(incidentsLine(n, g)).toBe(text));

  test('header dates: the log range, each end falling back to incidents, else the day it was stored', () => {
    expect(logResultsDateLabel(fixtureLog, incidents())).toBe('Oct 6 to 10');
    const open = { ...fixtureLog, dateRangeStart: null, dateRangeEnd: '' };
    expect(logResultsDateLabel(open, incidents())).toBe('Oct 6 to 9');
    expect(logResultsDateLabel(open, [])).toBe('Oct 3');
    expect(logResultsDateLabel(open, null, { sessionId: 'log-1', count: 2, dateMin: '2025-10-28', dateMax: '2025-11-03', topSettingKey: null })).toBe('Oct 28 to Nov 3');
  });

  test('the form card of a printed form and of other paper', () => {
    expect(formCardRows(fixtureLog)).toEqual([
      { term: 'Teacher', value: 'Ms Rivera' },
      { term: 'Dates', value: 'Oct 6 to 10' },
      { term: 'Printed', value: 'Oct 3' },
      { term: 'Behaviors', value: 'Elopement, Hitting' },
    ]);
    const paper = { ...fixtureLog, sourceForm: 'other', authorRole: 'paraprofessional', dateRangeStart: null, dateRangeEnd: null };
    expect(formCardRows(paper)).toEqual([
      { term: 'Teacher', value: 'Ms Rivera, Paraprofessional' },
      { term: 'Form', value: 'Other paper' },
      { term: 'Behaviors', value: 'Elopement, Hitting' },
    ]);
  });
});

describe('list rows', () => {
  const counts = (count: number) => ({ sessionId: 'log-1', count, dateMin: '2025-10-07', dateMax: '2025-10-09', topSettingKey: null });
  test.each([
    [null, 0, 'out', 'With teacher', 'With teacher'],
    [null, 2, 'entering', '2 so far', '2 incidents so far'],
    ['entering', 1, 'entering', '1 so far', '1 incident so far'],
    ['finished', 1, 'finished', '1 incident', null],
    ['finished', 5, 'finished', '5 incidents', null],
    ['finished', 0, 'entering', '0 so far', '0 incidents so far'],
    ['none_reported', 0, 'none_reported', 'No incidents reported', null],
  ])('status %s with %i incidents: %s, "%s"', (roundStatus, n, state, status, progress) => {
    const row = indirectDataRow({ ...fixtureLog, roundStatus }, counts(n));
    expect(row).toMatchObject({ state, status, form: 'Corvane form', author: 'Ms Rivera', behaviors: 'Elopement, Hitting' });
    expect(teacherReportProgress(row.state, n)).toBe(progress);
  });

  test('dates from the incidents when the log has none, "—" when nothing is known; informant when unnamed', () => {
    const bare = { ...fixtureLog, roundStatus: null, dateRangeStart: null, dateRangeEnd: null, enteredAt: null, authorName: ' ', sourceForm: 'other' };
    expect(indirectDataRow(bare, counts(2))).toMatchObject({ dates: 'Oct 7 to 9', author: 'Informant', form: 'Other form' });
    expect(indirectDataRow(bare, undefined)).toMatchObject({ dates: '—', status: 'With teacher' });
  });

  test('the student header counts logs', () => {
    expect([teacherLogCountText(1), teacherLogCountText(3)]).toEqual(['1 teacher-collected log', '3 teacher-collected logs']);
  });

  test('home screen order: end date, else start date, else when stored, newest first', () => {
    const items = [
      { log: { id: 'a', dateRangeEnd: '2025-10-10' } },
      { log: { id: 'b', dateRangeStart: '2025-10-12' } },
      { log: { id: 'c', enteredAt: '2025-10-11T09:00:00Z' } },
      { log: { id: 'd' } },
    ];
    expect(homeLogOrder(items).map((i) => i.log.id)).toEqual(['b', 'c', 'a', 'd']);
  });
});
