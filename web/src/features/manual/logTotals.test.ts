// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { initialSummaryForm, nameSuggestions, storedSummary, summaryErrors, summaryRow, withMethod, type SummaryForm, type SummaryRow } from './logTotals';

const rowOf = (name: string, value: string, unit: SummaryRow['unit'] = 'frequency'): SummaryRow => ({ ...summaryRow('FREQUENCY'), name, value, unit });
const valid: SummaryForm = { ...initialSummaryForm('2026-03-04'), durationMin: '30', method: 'FREQUENCY', rows: [rowOf('Hitting', '4')] };
const student = { id: 'stu-1', name: 'Sam Rivera' };

describe('Log totals checks', () => {
  it.each([
    [{}, []],
    [{ date: '' }, ['Date is required']],
    [{ durationMin: '' }, ['Session duration must be greater than 0']],
    [{ durationMin: 'abc' }, ['Session duration must be greater than 0']],
    [{ durationMin: '0' }, ['Session duration must be greater than 0']],
    [{ method: '' }, ['Recording method is required']],
    [{ rows: [] }, ['Add at least one behavior']],
    [{ rows: [rowOf('', '')] }, ['Behavior name is required', 'Value is required']],
    [{ rows: [rowOf('Hitting', 'lots')] }, ['Value must be a number']],
    [{ rows: [rowOf('On task', '101', 'percentage')] }, ['Percentage must be between 0 and 100']],
    [{ rows: [rowOf('On task', '100', 'percentage')] }, []],
    [{ rows: [rowOf('Hitting', '-1', 'frequency')] }, ['Value must be 0 or greater']],
    [{ rows: [rowOf('Hitting', '2'), rowOf('  hitting ', '3')] }, ['Duplicate behavior: "hitting"']],
    [{ date: '', method: '', rows: [] }, ['Date is required', 'Recording method is required', 'Add at least one behavior']],
  ] as [Partial<SummaryForm>, string[]][])('%j gives %j', (patch, errors) => expect(summaryErrors({ ...valid, ...patch })).toEqual(errors));

  it('a new method changes untouched units but keeps those picked by hand', () => {
    const form: SummaryForm = { ...valid, rows: [rowOf('A', '1'), { ...rowOf('B', '2', 'rate'), unitPicked: true }] };
    expect(withMethod(form, 'PARTIAL_INTERVAL').rows.map((r) => r.unit)).toEqual(['percentage', 'rate']);
    expect(withMethod(form, 'DURATION').rows.map((r) => r.unit)).toEqual(['duration', 'rate']);
    expect(summaryRow('MOMENTARY_TIME').unit).toBe('percentage');
    expect(summaryRow('').unit).toBe('frequency');
  });
});

describe('the stored summary', () => {
  it('without a start time stores 12:00 local and dateOnly', () => {
    const record = storedSummary(student, { ...valid, durationMin: '12.5', context: '', rows: [rowOf(' Hitting ', '4'), rowOf('On task', '85', 'percentage')] });
    expect(record).toMatchObject({
      sessionKind: 'manual-summary',
      method: 'FREQUENCY',
      studentId: 'stu-1',
      studentName: 'Sam Rivera',
      date: new Date(2026, 2, 4, 12, 0).toISOString(),
      dateOnly: true,
      duration: 750,
      sessionNotes: '',
      behaviors: [
        { name: 'Hitting', definition: '' },
        { name: 'On task', definition: '' },
      ],
      summaryData: {
        sessionDurationMin: 12.5,
        behaviors: [
          { name: 'Hitting', type: 'frequency', value: 4 },
          { name: 'On task', type: 'percentage', value: 85 },
        ],
      },
    });
  });

  it('with a start time stores that time and no dateOnly', () => {
    const record = storedSummary(student, { ...valid, start: '14:30', context: 'From the teacher’s tally' });
    expect(record.date).toBe(new Date(2026, 2, 4, 14, 30).toISOString());
    expect(record.dateOnly).toBeUndefined();
    expect(record.sessionNotes).toBe('From the teacher’s tally');
  });
});

describe('name suggestions', () => {
  it('groups, de-duplicates ignoring case, sorts and filters', () => {
    expect(nameSuggestions('ta', ['Talking out', 'talking out', 'Off task', 'Hitting'], ['Task refusal', 'Elopement', 'Off Task'])).toEqual({
      recorded: ['Off task', 'Talking out'],
      library: ['Off Task', 'Task refusal'],
    });
  });
});
