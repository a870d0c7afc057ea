// The teacher-log sections of the CSV export, from logs stored through the
// real repository over the in-memory backend.
import { beforeEach, describe, expect, test } from 'vitest';
import { memoryStorage } from '../../data/testing/memoryStorage';
import { buildTeacherLogCsvSections, csvQuoted, joinCsvSections, omittedLogsNotice, teacherLogCsvSection } from './teacherLogCsv';

beforeEach(() => localStorage.clear());

const snapshot = {
  version: 1, studentName: 'Ada Lovelace', teacherName: 'Ms T', dateFrom: null, dateTo: null, returnBy: null, gradeRoom: '', school: '', rowCount: 4,
  behaviors: [{ id: 'b1', number: 1, name: 'Hitting' }],
  setting: [{ id: 'whole-group', label: 'Whole group' }],
  antecedents: [{ id: 'told-no', label: 'Asked or reached for something; refused' }],
  consequences: [{ id: 'comfort-given', label: 'An adult comforted or reassured them', category: 'attention' }],
  added: { setting: [{ id: 'gym', label: 'Gym' }], antecedents: [], consequences: [] },
  tagSetId: 'teacher-form',
};

describe('csv fields', () => {
  test.each([
    ['plain', '"plain"'],
    ['say "hi"', '"say ""hi"""'],
    ['=SUM(A1)', `"'=SUM(A1)"`],
    ['+1', `"'+1"`],
    ['-x', `"'-x"`],
    ['@me', `"'@me"`],
    ['\tx', `"'\tx"`],
    ['\rx', `"'\rx"`],
    [null, '""'],
  ])('%j is written %s', (value, field) => {
    expect(csvQuoted(value)).toBe(field);
  });
});

describe('sections', () => {
  test('a printed log writes labels from its snapshot, then the catalogue, and no severity', async () => {
    const { storage } = memoryStorage();
    const repo = storage.indirectAbc;
    const id = await repo.createSession({ studentId: 'st1', authorName: 'Ms T', authorRole: '', sourceForm: 'corvane-form', enteredBy: 'self', enteredAt: '2025-10-06T15:00:00Z', behaviors: [{ id: 'b1', name: 'Hitting', definition: null }], formSnapshot: snapshot });
    const entry = { sessionId: id, studentId: 'st1', incidentTime: '09:15', severity: 'severe', behaviorIds: ['b1', 'gone'] };
    await repo.createEntry({ ...entry, incidentDate: '2025-10-08', setting: 'gym', settingNote: 'after lunch', antecedentCategories: ['told-no', 'denied-access', 'x-unknown'], antecedentNote: '', behavior: 'hit', consequenceCategories: ['comfort-given'], consequenceNote: 'said "ok"' });
    await repo.createEntry({ ...entry, incidentDate: '2025-10-07', setting: '', settingNote: '=SUM(A1)', antecedentCategories: [], behavior: '', consequenceCategories: [] });
    const log = (await repo.getSession(id))!;
    const section = teacherLogCsvSection(log, await repo.listEntriesForSession(id), 'Ada Lovelace');
    expect(section).toBe(
      [
        'Indirect ABC Log,"corvane-form"',
        'Student,"Ada Lovelace"',
        'Reported by,"Ms T"',
        '',
        'Date,Time,Setting,Antecedent,Behavior,Severity,Consequence',
        `"2025-10-07","09:15","'=SUM(A1)","","Hitting; gone","",""`,
        `"2025-10-08","09:15","Gym; after lunch","Asked or reached for something; refused; Denied access; x-unknown","Hitting; gone; hit","","An adult comforted or reassured them; said ""ok"""`,
        '',
      ].join('\n'),
    );
  });

  test('a paper log without a snapshot writes ids, the role key and the severity label or Not rated', () => {
    const log = { id: 'l', sourceForm: 'other', authorName: 'Mr U', authorRole: 'general-ed', formSnapshot: null, behaviors: [] };
    const base = { incidentDate: '2025-10-07', incidentTime: null, setting: 'math', antecedentCategories: ['told-no'], consequenceCategories: [], behaviorIds: ['b1'], behavior: 'hit' };
    const section = teacherLogCsvSection(log, [{ ...base, severity: 'moderate' }, { ...base, severity: null }], 'Ada')!;
    const lines = section.split('\n');
    expect(lines[2]).toBe('Reported by,"Mr U (general-ed)"');
    expect(lines[5]).toBe('"2025-10-07","","math","told-no","b1; hit","Moderate",""');
    expect(lines[6]).toBe('"2025-10-07","","math","told-no","b1; hit","Not rated",""');
    expect(teacherLogCsvSection(log, [], 'Ada')).toBeNull();
  });

  test('sections stand two empty lines apart; a log that fails to load is named', async () => {
    expect(joinCsvSections(['a\n', 'b\n\n', 'c'])).toBe('a\n\n\nb\n\n\nc\n');
    const logs = [
      { log: { id: 'ok', sourceForm: 'other', authorName: 'Mr U', authorRole: '' }, studentName: 'Ada' },
      { log: { id: 'bad', authorName: 'Ms T', dateRangeStart: null, dateRangeEnd: '2025-10-09', enteredAt: '2025-10-01T00:00:00Z' }, studentName: 'Ada' },
      { log: { id: 'bad', authorName: 'Ms V', enteredAt: '' }, studentName: 'Bo' },
    ];
    const result = await buildTeacherLogCsvSections(logs, async (id) => {
      if (id === 'bad') throw new Error('locked');
      return [{ incidentDate: '2025-10-07', behaviorIds: ['b1'] }];
    });
    expect(result.sections).toHaveLength(1);
    expect(omittedLogsNotice(result.omitted)).toBe('CSV exported with 2 indirect logs omitted: Ada · Ms T · 2025-10-09, Bo · Ms V · Undated log. Try the export again.');
    expect(omittedLogsNotice(result.omitted.slice(0, 1))).toBe('CSV exported with 1 indirect log omitted: Ada · Ms T · 2025-10-09. Try the export again.');
  });
});
