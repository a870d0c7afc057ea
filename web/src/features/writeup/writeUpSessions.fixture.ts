// An ABC session as the write-up drafting reads it.
type Row = Record<string, unknown>;

export const side = (text: string) => ({ tags: [], tagIds: [], text });

/** A 30-minute math lesson from 9:05 with four ABC entries, two notes and three activity periods. */
export function abcSession(overrides: Row = {}): Row {
  return {
    id: 'session-1',
    studentName: 'Sam Rivera',
    date: '2026-03-02T09:05:00',
    duration: 1800,
    context: 'Room 12 Math',
    sessionNotes: 'Calm start. Dr. Lee visited; left at 10. e.g. reading',
    activitySet: { activities: [{ id: 'math', label: 'Math', full: 'Math block' }, { id: 'transition', label: 'Transition' }] },
    activityLog: [
      { activity: 'math', text: null, startElapsed: 0, endElapsed: 900 },
      { activity: 'transition', text: null, startElapsed: 900, endElapsed: 1200 },
      { activity: 'other', text: '  Free reading ', startElapsed: 1200, endElapsed: null },
    ],
    abcEntries: [
      { id: 'e1', elapsed: 130, behaviors: ['Out of seat'], behaviorDescription: ' left desk, ran out into the hallway ', antecedent: side('asked to start worksheet'), consequence: side('') },
      { id: 'e2', elapsed: 610, behaviors: ['Out of seat', 'Calling out'], behaviorDescription: '', antecedent: side(''), consequence: side('teacher redirected') },
      { id: 'e3', elapsed: 1000, behaviors: ['Calling out'], behaviorDescription: '', antecedent: side('after about five minutes of waiting'), consequence: side('') },
      { elapsed: 1560, behaviors: ['Calling out'], behaviorDescription: 'shouted', antecedent: side(''), consequence: side('') },
    ],
    logEntries: [
      { text: 'walked back in from the hallway', elapsed: 60 },
      { text: '   ', elapsed: 70 },
      { text: 'Quiet work', elapsed: 420 },
    ],
    ...overrides,
  };
}
