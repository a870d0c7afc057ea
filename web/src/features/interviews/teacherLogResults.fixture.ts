// A printed teacher log with its form and incidents, small enough to read:
// two behaviours, two settings on the form plus one added, an umbrella
// consequence that one incident refined, and a written antecedent option.
import type { Row } from '../../data/runtime';
import type { TeacherFormSnapshot } from '../../domain/interviews/teacherFormSnapshot';

export const fixtureSnapshot: TeacherFormSnapshot = {
  version: 1,
  studentName: 'Avery Stone',
  teacherName: 'Ms Rivera',
  dateFrom: '2025-10-06',
  dateTo: '2025-10-10',
  returnBy: null,
  gradeRoom: '3',
  school: 'Hill',
  rowCount: 6,
  behaviors: [
    { id: 'b-elope', number: 1, name: 'Elopement' },
    { id: 'b-hit', number: 2, name: 'Hitting' },
  ],
  setting: [
    { id: 'whole-group', label: 'Whole group' },
    { id: 'small-group', label: 'Small group' },
  ],
  antecedents: [
    { id: 'task-direction-given', label: 'Given a task, direction or question' },
    { id: 'correction-given', label: 'An adult corrected work or behavior' },
  ],
  consequences: [
    { id: 'task-ended-or-reduced', label: 'Work stopped, paused or was reduced', category: 'escape' },
    { id: 'behavior-ignored', label: 'No one responded to it', category: null },
  ],
  added: {
    setting: [{ id: 'setting-custom-bus', label: 'Bus line' }],
    antecedents: [{ id: 'custom-fire-drill', label: '=Fire drill' }],
    consequences: [],
  },
  tagSetId: 'teacher-form',
};

export const fixtureLog: Row = {
  id: 'log-1',
  studentId: 'st-1',
  caseId: null,
  authorName: 'Ms Rivera',
  authorRole: '',
  sourceForm: 'corvane-form',
  sourceDocument: null,
  dateRangeStart: '2025-10-06',
  dateRangeEnd: '2025-10-10',
  enteredBy: 'self',
  enteredAt: '2025-10-03T15:30:00.000Z',
  behaviors: [
    { id: 'b-elope', name: 'Elopement', definition: 'Leaves the room' },
    { id: 'b-hit', name: 'Hitting', definition: 'Open hand to a person' },
  ],
  formSnapshot: fixtureSnapshot,
  roundStatus: 'finished',
};

const entry = (id: string, fields: Row): Row => ({
  id,
  sessionId: 'log-1',
  incidentDate: null,
  incidentTime: null,
  setting: null,
  settingNote: null,
  antecedentCategories: [],
  antecedentNote: null,
  behavior: '',
  severity: null,
  consequenceCategories: [],
  consequenceNote: null,
  behaviorIds: ['b-elope'],
  ...fields,
});

/** Five incidents: three in whole group, one in small group, one without a setting. */
export const fixtureEntries: Row[] = [
  entry('e-1', { incidentDate: '2025-10-07', incidentTime: '13:15', setting: 'whole-group', antecedentCategories: ['task-direction-given'], consequenceCategories: ['demand-lowered'], behavior: '  Ran to the door  ', settingNote: 'Math' }),
  entry('e-2', { incidentDate: '2025-10-07', incidentTime: '09:40', setting: 'whole-group', antecedentCategories: ['correction-given'], consequenceCategories: ['behavior-ignored'], behaviorIds: ['b-elope', 'b-hit'], severity: 'moderate' }),
  entry('e-3', { incidentDate: null, incidentTime: '10:00', setting: null, antecedentCategories: ['custom-fire-drill'], consequenceCategories: ['task-ended-or-reduced'], behaviorIds: ['b-hit'] }),
  entry('e-4', { incidentDate: '2025-10-06', incidentTime: null, setting: 'small-group', antecedentCategories: ['task-direction-given'], consequenceCategories: ['task-ended-or-reduced'], antecedentNote: 'Reading aloud' }),
  entry('e-5', { incidentDate: '2025-10-09', incidentTime: '08:05', setting: 'whole-group', antecedentCategories: ['task-direction-given'], consequenceCategories: ['behavior-ignored'] }),
];
