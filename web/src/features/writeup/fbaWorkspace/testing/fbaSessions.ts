// ABC sessions of a case with two target behaviours, as the student's sessions
// hold them: "Out of seat" mostly ends with the task removed, "Calling out"
// mostly draws peers' reactions.
type Row = Record<string, unknown>;

const side = (tags: string[], text = '') => ({ tags, tagIds: [], text });

function entry(behavior: string, consequence: string, i: number): Row {
  return {
    id: `${behavior}-${i}`,
    elapsed: 60 * i,
    behaviors: [behavior],
    behaviorDescription: behavior === 'Out of seat' ? 'walked to the window' : 'shouted across the room',
    antecedent: side(['Demand placed'], 'worksheet handed out'),
    consequence: side([consequence], ''),
  };
}

/** Two math sessions: Out of seat 6 × task ended and 2 × peer reaction; Calling out 5 × peer reaction and 1 × task ended. */
export function fbaSessions(): Row[] {
  const outOfSeat = [...Array(6).fill('Task ended'), 'Peer attention/reaction', 'Peer attention/reaction'];
  const callingOut = [...Array(5).fill('Peer attention/reaction'), 'Task ended'];
  const entries = [...outOfSeat.map((c, i) => entry('Out of seat', c, i)), ...callingOut.map((c, i) => entry('Calling out', c, i + 8))];
  return [
    { id: 'abc-1', method: 'ABC', date: '2026-03-02T09:05:00', context: 'Math', abcEntries: entries.slice(0, 7) },
    { id: 'abc-2', method: 'ABC', date: '2026-03-03T09:05:00', context: 'Math', abcEntries: entries.slice(7) },
    { id: 'dur-1', method: 'DURATION', date: '2026-03-04T09:05:00', context: 'Reading' },
  ];
}

export const TARGETS = ['Out of seat', 'Calling out'];
