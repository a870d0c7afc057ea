// A printed form's snapshot for tests: the built-in lists, a named student and
// as many behaviours and rows as a case asks for.
import type { TeacherFormSnapshot } from '../../domain/interviews/teacherFormSnapshot';

const BEHAVIORS = [
  { id: 'def-calling-out', name: 'Calling out', definition: 'Speaks to the teacher or class without being called on, loud enough to be heard across the room.' },
  { id: 'def-out-of-seat', name: 'Out of seat', definition: 'Leaves the assigned seat without permission for more than 3 seconds.' },
  { id: 'def-elopement', name: 'Leaving the room', definition: 'Goes through the classroom door without permission.' },
  { id: 'def-tearing', name: 'Tearing work', definition: 'Rips or crumples a worksheet or book page.' },
  { id: 'def-hitting', name: 'Hitting', definition: 'Strikes another person with an open or closed hand.' },
];

export function formSnapshotFixture(overrides: { rowCount?: number; behaviors?: number } & Partial<Omit<TeacherFormSnapshot, 'behaviors'>> = {}): TeacherFormSnapshot {
  const { rowCount = 8, behaviors = 2, ...rest } = overrides;
  return {
    version: 1,
    studentName: 'Jordan Avery',
    teacherName: 'Ms. Rivera',
    dateFrom: '2025-10-20',
    dateTo: '2025-10-24',
    returnBy: '2025-10-27',
    gradeRoom: '3',
    school: 'Lincoln Elementary',
    rowCount,
    behaviors: BEHAVIORS.slice(0, behaviors).map((b, i) => ({ ...b, number: i + 1 })),
    setting: [
      { id: 'whole-group', label: 'Whole group' },
      { id: 'small-group', label: 'Small group' },
      { id: 'independent', label: 'Independent work' },
      { id: 'transition', label: 'Transition' },
      { id: 'recess-lunch', label: 'Recess / lunch' },
    ],
    antecedents: [
      { id: 'task-direction-given', label: 'Given a task, direction or question' },
      { id: 'told-no', label: 'Asked or reached for something; refused' },
      { id: 'asked-to-wait', label: 'Told they could have it later' },
      { id: 'lost-access', label: 'Something they had was taken or ended' },
      { id: 'correction-given', label: 'An adult corrected work or behavior' },
      { id: 'adult-attention-diverted', label: 'An adult turned away or to others' },
      { id: 'peer-interaction', label: 'A peer said or did something to them' },
      { id: 'no-clear-trigger', label: 'I saw no change just before' },
    ],
    consequences: [
      { id: 'corrective-attention', label: 'An adult corrected or redirected them', category: 'attention' },
      { id: 'comfort-given', label: 'An adult comforted or reassured them', category: 'attention' },
      { id: 'help-given', label: 'An adult helped; work still required', category: 'attention' },
      { id: 'peer-attention-reaction', label: 'Peers reacted: laughed, spoke, joined in', category: 'attention' },
      { id: 'task-ended-or-reduced', label: 'Work stopped, paused or was reduced', category: 'escape' },
      { id: 'removed-from-group-room', label: 'Sent out or moved away from the group', category: 'escape' },
      { id: 'item-activity-obtained', label: 'Received an item or activity', category: 'tangible' },
      { id: 'behavior-ignored', label: 'No one responded to it' },
    ],
    added: { setting: [], antecedents: [], consequences: [] },
    tagSetId: 'teacher-form',
    ...rest,
  };
}
