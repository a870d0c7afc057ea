// The fictional caseload of demo mode: who the students are, what was seen in
// each session, and the words of the notes, plans and teacher logs. Nothing
// here is a real person; the shapes are those the screens read back.

export interface Behavior {
  name: string;
  definition: string;
}

export interface Span {
  activity: 'independent' | 'transition' | 'large-group' | 'small-group' | 'free-choice' | 'unstructured' | 'other';
  text: string | null;
  startElapsed: number;
  endElapsed: number | null;
}

export interface Note {
  text: string;
  tags: string[];
  elapsed?: number;
}

export interface AbcFixture {
  behaviors: string[];
  behaviorDescription: string;
  antecedent: { tags: string[]; text: string };
  consequence: { tags: string[]; text: string; refinedTags?: string[] };
  activity: string | null;
}

/** A case student's session as the fixture table gives it, before it is timed. */
export interface CaseSession {
  date: string;
  hour: number;
  minute: number;
  method: 'FREQUENCY' | 'MOMENTARY_TIME' | 'WHOLE_INTERVAL' | 'ABC' | 'DURATION' | 'LATENCY';
  behaviors: Behavior[];
  duration: number;
  observationDuration: number;
  intervalSec: number | null;
  intervalCount: number | null;
  sessionNotes: string;
  phase?: string;
  context: string;
  peerEnabled: boolean;
  peerEveryN: number | null;
  activities: Span[];
  notes: Note[];
  data?: boolean[][];
  frequencyEvents?: { behaviorIndex: number; elapsed: number; subject: 'target' | 'peer' }[];
  abcEntries?: (AbcFixture & { elapsed: number; id?: string })[];
  durationEntries?: { behaviorIndex: number; startElapsed: number; endElapsed: number }[];
  latencyEntries?: { trialNumber: number; promptElapsed: number; responseElapsed: number | null; promptDetail: string }[];
  latencyStimulus?: string;
}

export interface CaseStudent {
  key: 'case_0012' | 'case_0070' | 'case_0062' | 'case_0229' | 'case_0050';
  name: string;
  grade: string;
  school: string;
  pronouns: string;
  teacher: string;
  notes: string;
}

export const SCHOOL = 'Demo Elementary';

// ------------------------------------------------------------------ the escape case

export const ESCAPE_STUDENT = {
  name: 'Jordan Avery',
  grade: '3',
  school: SCHOOL,
  teacher: 'Ms. Alvarez',
  pronouns: 'he/him/his',
  notes:
    'Referred for leaving his seat and drifting off task during written work. Functional behavior assessment under way: teacher log returned, ABC observations in reading and math, hypothesis of escape from demands being tested.',
};

export const ESCAPE_BEHAVIORS: Behavior[] = [
  { name: 'Off-task', definition: 'Eyes or hands away from the assigned task for 3 seconds or more, not counting brief glances at the teacher or materials.' },
  { name: 'Out-of-seat', definition: 'Any part of the body leaves the seat without permission, or the student stands or walks away from the assigned area.' },
];

const [OFF, OUT] = ESCAPE_BEHAVIORS.map((b) => b.name);

/** The escape case's ABC entries carry the wall-clock minute and second they were taken at (the session starts 09:00). */
export interface EscapeAbc extends AbcFixture {
  at: string;
}

export const ESCAPE_ABC_FIRST: EscapeAbc[] = [
  { at: '09:04:10', behaviors: [OFF], behaviorDescription: 'Looked at the window and tapped his pencil while directions were read.', antecedent: { tags: ['Group instruction'], text: 'Whole-class directions for the reading response.' }, consequence: { tags: ['Redirected'], text: 'Teacher said his name and pointed to the page.', refinedTags: ['Verbal redirect'] }, activity: 'large-group' },
  { at: '09:07:45', behaviors: [OFF], behaviorDescription: 'Put his head down on the worksheet.', antecedent: { tags: ['Task demand'], text: 'Worksheet handed out: ten written answers.' }, consequence: { tags: ['Task removed'], text: 'Aide took the worksheet and offered a break card.', refinedTags: ['Demand removed'] }, activity: 'independent' },
  { at: '09:11:30', behaviors: [OUT], behaviorDescription: 'Walked to the pencil sharpener and stayed there.', antecedent: { tags: ['Task demand'], text: 'Asked to write the first answer.' }, consequence: { tags: ['Task delayed'], text: 'Sharpened pencils for two minutes before returning.', refinedTags: ['Demand delayed'] }, activity: 'independent' },
  { at: '09:15:05', behaviors: [OFF], behaviorDescription: 'Drew on the margin instead of writing.', antecedent: { tags: ['Task demand'], text: 'Prompted to finish question three.' }, consequence: { tags: ['Ignored'], text: 'No response from adults.' }, activity: 'independent' },
  { at: '09:18:40', behaviors: [OUT], behaviorDescription: 'Left his seat to get a drink.', antecedent: { tags: ['Correction'], text: 'Teacher pointed out a spelling error.' }, consequence: { tags: ['Task removed'], text: 'Allowed to stay at the water fountain; worksheet put away.', refinedTags: ['Demand removed'] }, activity: 'independent' },
  { at: '09:24:20', behaviors: [OFF], behaviorDescription: 'Talked to a peer about recess.', antecedent: { tags: ['Group instruction'], text: 'Small group began a shared reading.' }, consequence: { tags: ['Peer attention'], text: 'Peer laughed and answered.', refinedTags: ['Peer laughed'] }, activity: 'small-group' },
];

export const ESCAPE_ABC_SECOND: EscapeAbc[] = [
  { at: '09:05:20', behaviors: [OFF], behaviorDescription: 'Flipped through a library book during math directions.', antecedent: { tags: ['Group instruction'], text: 'Teacher modelled two-digit subtraction at the board.' }, consequence: { tags: ['Redirected'], text: 'Teacher tapped his desk.', refinedTags: ['Gesture redirect'] }, activity: 'large-group' },
  { at: '09:09:50', behaviors: [OFF, OUT], behaviorDescription: 'Got up and wandered to the reading corner.', antecedent: { tags: ['Task demand'], text: 'Practice page of twelve problems handed out.' }, consequence: { tags: ['Task removed'], text: 'Aide let him read in the corner until the timer.', refinedTags: ['Demand removed'] }, activity: 'independent' },
  { at: '09:14:15', behaviors: [OFF], behaviorDescription: 'Erased the same answer over and over.', antecedent: { tags: ['Task demand'], text: 'Asked to show his work.' }, consequence: { tags: ['Help given'], text: 'Aide wrote the first step for him.', refinedTags: ['Demand reduced'] }, activity: 'independent' },
  { at: '09:19:30', behaviors: [OUT, OFF], behaviorDescription: 'Left the table to sharpen a pencil, then looked out the door.', antecedent: { tags: ['Correction'], text: 'Told that two answers needed fixing.' }, consequence: { tags: ['Task delayed'], text: 'Returned after three minutes; the correction was dropped.', refinedTags: ['Demand delayed'] }, activity: 'independent' },
  { at: '09:26:00', behaviors: [OFF], behaviorDescription: 'Hummed and rocked his chair during the small-group game.', antecedent: { tags: ['Group instruction'], text: 'Small-group fact fluency game.' }, consequence: { tags: ['Ignored'], text: 'Game went on without comment.' }, activity: 'small-group' },
];

export const ESCAPE_ABC_NOTES: [Note[], Note[]] = [
  [
    { text: 'Calm and engaged during the read-aloud.', tags: ['engaged'] },
    { text: 'Every escape came within a minute of a written demand.', tags: ['pattern'] },
    { text: 'Worked for six minutes once the answers were shortened to single words.', tags: ['pattern', 'accommodation'] },
  ],
  [
    { text: 'Settled quickly after arrival; breakfast eaten.', tags: ['setting event'] },
    { text: 'Needed three prompts to begin the practice page.', tags: ['pattern'] },
    { text: 'Joined the small-group game willingly.', tags: ['engaged'] },
  ],
];

export const ESCAPE_WRITE_UP = [
  'Jordan was observed during a 30-minute reading block in his third-grade classroom. The block moved from whole-class directions to independent written work and ended in a small reading group.',
  'Six episodes of off-task or out-of-seat behavior were recorded. Five of them followed a written demand or a correction of written work, and four ended with the demand removed or delayed.',
  'During the read-aloud and the small group, where no writing was asked of him, Jordan stayed on task for most of the time and joined in when called on.',
  'These observations are consistent with a hypothesis that the behaviors are maintained by escape from written tasks. A second observation in math is planned to test whether the pattern holds across subjects.',
];

/** Sixty intervals of 15 s: "." scores neither behaviour, "o" off-task only, "S" both. */
export const ESCAPE_INTERVAL_PATTERN = '..o..oo.S...o..o.ooS...o.o..oS.o...oo..S.o..o.o..oo.S..o....';

export const ESCAPE_INTERVAL_NOTES: string[] = [
  'Reading probe begins; materials on desk.',
  'Looks around the room while peers read.',
  'Teacher prompt to follow with finger.',
  'Out of seat to the window.',
  'Returns after a gesture prompt.',
  'Reads two lines aloud with support.',
  'Independent passage handed out.',
  'Head down on the desk.',
  'Aide offers a highlighter; begins again.',
  'Stands and walks to the sink.',
  'Back in seat; asks for a break.',
  'Probe ends; passage half finished.',
];

export const ESCAPE_NARRATIVE: { elapsed: number; text: string }[] = [
  { elapsed: 30, text: 'Arrives from the bus line and hangs up his backpack without prompting.' },
  { elapsed: 120, text: 'Sits at his desk and talks quietly with a neighbor about a video game.' },
  { elapsed: 210, text: 'Follows the morning routine: lunch choice, then the warm-up sheet.' },
  { elapsed: 300, text: 'Looks at the warm-up for about a minute, then pushes it aside.' },
  { elapsed: 390, text: 'Asks to sharpen his pencil; walks the long way around the room.' },
  { elapsed: 480, text: 'Teacher reminds the class of the timer; he returns to his seat.' },
  { elapsed: 570, text: 'Writes his name and the date, then stops.' },
  { elapsed: 660, text: 'Raises his hand to ask whether the sheet counts for a grade.' },
  { elapsed: 750, text: 'Completes one of five items after the aide reads it to him.' },
  { elapsed: 870, text: 'Leaves his seat to look at the class fish tank.' },
  { elapsed: 990, text: 'Redirected by name; returns and sits sideways in his chair.' },
  { elapsed: 1110, text: 'Joins the morning meeting circle and answers a question about the weekend.' },
];

// ------------------------------------------------------------------ the case students

export const CASE_STUDENTS: CaseStudent[] = [
  { key: 'case_0012', name: 'Mia Chen', grade: '2', school: SCHOOL, pronouns: 'she/her/hers', teacher: 'Mr. Okafor', notes: 'Calls out answers and comments during lessons. Frequency counts compared with a classroom peer.' },
  { key: 'case_0070', name: 'Leo Park', grade: '4', school: SCHOOL, pronouns: 'he/him/his', teacher: 'Ms. Lindqvist', notes: 'Off task during math practice. Token board started after a baseline of momentary time samples with peer comparison.' },
  { key: 'case_0062', name: 'Ava Rossi', grade: '1', school: SCHOOL, pronouns: 'she/her/hers', teacher: 'Ms. Duarte', notes: 'Grabs materials from peers during centers. Whole-interval and ABC data collected.' },
  { key: 'case_0229', name: 'Sam Ortiz', grade: '5', school: SCHOOL, pronouns: 'they/them/theirs', teacher: 'Mr. Haddad', notes: 'Long episodes of crying and refusal after recess. Duration recorded across three afternoons.' },
  { key: 'case_0050', name: 'Noah Singh', grade: '3', school: SCHOOL, pronouns: 'he/him/his', teacher: 'Ms. Alvarez', notes: 'Slow to start after directions. Latency from direction to first step recorded.' },
];

const CALLING_OUT: Behavior = { name: 'Calling out', definition: 'Speaks an answer or comment aloud without being called on, loud enough for the teacher to hear.' };
const LEO_OFF_TASK: Behavior = { name: 'Off-task', definition: 'Not looking at or working on the assigned math task at the moment of the sample.' };
const GRABBING: Behavior = { name: 'Grabbing materials', definition: 'Takes an object from a peer’s hands or workspace without asking.' };
const CRYING: Behavior = { name: 'Crying', definition: 'Audible crying or sobbing lasting at least 5 seconds.' };
const REFUSAL: Behavior = { name: 'Task refusal', definition: 'Says no, pushes materials away or puts head down after a direction, for at least 10 seconds.' };
const START_WORK: Behavior = { name: 'Starts work', definition: 'Makes the first step of the directed task: pencil on paper, materials opened or moves to the named place.' };

const span = (activity: Span['activity'], startElapsed: number, endElapsed: number | null, text: string | null = null): Span => ({
  activity,
  text,
  startElapsed,
  endElapsed,
});

/** Target events at the given seconds and peer events at others, behaviour 0. */
const frequencyEvents = (target: number[], peer: number[]) => [
  ...target.map((elapsed) => ({ behaviorIndex: 0, elapsed, subject: 'target' as const })),
  ...peer.map((elapsed) => ({ behaviorIndex: 0, elapsed, subject: 'peer' as const })),
].sort((a, b) => a.elapsed - b.elapsed);

const frequencySession = (date: string, hour: number, duration: number, context: string, target: number[], peer: number[], note: string, tags: string[]): CaseSession => ({
  date,
  hour,
  minute: 0,
  method: 'FREQUENCY',
  behaviors: [CALLING_OUT],
  duration,
  observationDuration: duration,
  intervalSec: null,
  intervalCount: null,
  sessionNotes: `Calling out during ${context.toLowerCase()}; a same-gender peer counted for comparison.`,
  context,
  peerEnabled: true,
  peerEveryN: null,
  activities: [span('large-group', 0, Math.round(duration / 2)), span('independent', Math.round(duration / 2), duration)],
  notes: [{ text: note, tags, elapsed: Math.round(duration / 3) }],
  frequencyEvents: frequencyEvents(target, peer),
});

/** One momentary-time-sampling session of Leo: 30 samples of 20 s from a "0"/"1" pattern. */
export const momentarySession = (date: string, pattern: string, phase: string, notes: [string, string]): CaseSession => ({
  date,
  hour: 10,
  minute: 15,
  method: 'MOMENTARY_TIME',
  behaviors: [LEO_OFF_TASK],
  duration: 600,
  observationDuration: 600,
  intervalSec: 20,
  intervalCount: 30,
  sessionNotes: phase === 'Baseline' ? 'Math practice, no token board.' : 'Math practice with the token board on his desk.',
  phase,
  context: 'Math',
  peerEnabled: true,
  peerEveryN: 4,
  activities: [span('large-group', 0, 180), span('other', 180, 420, 'teacher-led examples'), span('independent', 420, 600)],
  notes: [
    { text: notes[0], tags: ['observation'], elapsed: 150 },
    { text: notes[1], tags: ['observation'], elapsed: 480 },
  ],
  data: [...pattern].map((c) => [c === '1']),
});

/** The eight built sessions of Leo, after the four of the fixture table. */
export const LEO_BUILT: [date: string, pattern: string, phase: string, notes: [string, string]][] = [
  ['2025-10-06', '101101110110101110111011010110', 'Baseline', ['Off task for most of the examples.', 'Doodled on the worksheet.']],
  ['2025-10-09', '110111011011101101110110111010', 'Baseline', ['Looked at the clock repeatedly.', 'Started two problems, then stopped.']],
  ['2025-10-14', '011101101111011010111101101101', 'Baseline', ['Talked with a neighbor during examples.', 'Asked to go to the nurse.']],
  ['2025-10-17', '111011010110111011011101011011', 'Baseline', ['Head down during independent work.', 'Returned to task after a prompt.']],
  ['2025-10-21', '010010100100010100100010010001', 'Token board', ['Checked the token board after each problem.', 'Earned the first reward at minute 8.']],
  ['2025-10-27', '001000100100001000100100001000', 'Token board', ['Asked how many tokens were left.', 'Finished the practice page.']],
  ['2025-11-03', '000100010000100001000100000100', 'Token board', ['Worked steadily through the examples.', 'Helped a peer with a problem.']],
  ['2025-11-07', '000010000100000100000010000100', 'Token board', ['Fully engaged for the first ten samples.', 'Chose extra computer time as his reward.']],
];

const wholeIntervalSession = (date: string, pattern: string, note: string): CaseSession => ({
  date,
  hour: 9,
  minute: 30,
  method: 'WHOLE_INTERVAL',
  behaviors: [GRABBING],
  duration: 900,
  observationDuration: 900,
  intervalSec: 30,
  intervalCount: 30,
  sessionNotes: 'Literacy centers, whole-interval recording.',
  context: 'Literacy centers',
  peerEnabled: false,
  peerEveryN: null,
  activities: [span('free-choice', 0, 420), span('transition', 420, 480), span('small-group', 480, 900)],
  notes: [{ text: note, tags: ['centers'], elapsed: 300 }],
  data: [...pattern].map((c) => [c === '1']),
});

const avaAbc = (elapsed: number, antecedent: string, behavior: string, consequence: string, aTag: string, cTag: string): AbcFixture & { elapsed: number } => ({
  elapsed,
  behaviors: [GRABBING.name],
  behaviorDescription: behavior,
  antecedent: { tags: [aTag], text: antecedent },
  consequence: { tags: [cTag], text: consequence },
  activity: 'free-choice',
});

const avaAbcSession = (date: string, entries: (AbcFixture & { elapsed: number })[], note: string): CaseSession => ({
  date,
  hour: 9,
  minute: 30,
  method: 'ABC',
  behaviors: [GRABBING],
  duration: 900,
  observationDuration: 900,
  intervalSec: null,
  intervalCount: entries.length,
  sessionNotes: 'Literacy centers, narrative ABC.',
  context: 'Literacy centers',
  peerEnabled: false,
  peerEveryN: null,
  activities: [span('free-choice', 0, 900)],
  notes: [{ text: note, tags: ['centers'], elapsed: 450 }],
  abcEntries: entries,
});

const durationSession = (date: string, entries: CaseSession['durationEntries'], note: string): CaseSession => ({
  date,
  hour: 12,
  minute: 45,
  method: 'DURATION',
  behaviors: [CRYING, REFUSAL],
  duration: 1800,
  observationDuration: 1800,
  intervalSec: null,
  intervalCount: null,
  sessionNotes: 'Afternoon return from recess into writing.',
  context: 'Writing',
  peerEnabled: false,
  peerEveryN: null,
  activities: [span('transition', 0, 300), span('independent', 300, 1500), span('unstructured', 1500, 1800)],
  notes: [{ text: note, tags: ['after recess'], elapsed: 600 }],
  durationEntries: entries,
});

const LATENCY_STIMULUS = 'An adult finishes a direction';

const latencySession = (date: string, trials: CaseSession['latencyEntries'], note: string): CaseSession => ({
  date,
  hour: 13,
  minute: 20,
  method: 'LATENCY',
  behaviors: [START_WORK],
  duration: 600,
  observationDuration: 600,
  intervalSec: null,
  intervalCount: null,
  sessionNotes: 'Three directions given during writing.',
  context: 'Writing',
  peerEnabled: false,
  peerEveryN: null,
  activities: [span('large-group', 0, 240), span('independent', 240, 600)],
  notes: [{ text: note, tags: ['latency'], elapsed: 300 }],
  latencyEntries: trials,
  latencyStimulus: LATENCY_STIMULUS,
});

/** The fixture sessions of each case student, in fixture order. */
export const CASE_SESSIONS: Record<CaseStudent['key'], CaseSession[]> = {
  case_0012: [
    frequencySession('2025-10-07', 9, 1500, 'Reading', [60, 180, 240, 410, 600, 720, 905, 1130, 1380], [800], 'Most call-outs came during the read-aloud questions.', ['pattern']),
    frequencySession('2025-10-14', 9, 1500, 'Reading', [45, 130, 200, 330, 470, 610, 700, 860, 990, 1120, 1250, 1400], [300, 1000], 'Substitute teacher today.', ['setting event']),
    frequencySession('2025-10-21', 13, 900, 'Science', [30, 95, 170, 260, 340, 420, 530, 640, 720, 850], [500], 'Hands-on lab; excited calling out about the results.', ['engaged']),
    frequencySession('2025-10-28', 13, 900, 'Science', [20, 80, 150, 210, 300, 370, 440, 520, 610, 700, 780, 860], [430], 'Raised her hand twice before calling out.', ['replacement behavior']),
  ],
  case_0070: [
    momentarySession('2025-09-22', '110110111011011101101110111011', 'Baseline', ['First observation; new seat near the door.', 'Off task during most independent samples.']),
    momentarySession('2025-09-24', '101110110111011011101101110110', 'Baseline', ['Pencil tapping through the examples.', 'Left the practice page blank.']),
    momentarySession('2025-09-29', '111011011010111011010111011101', 'Baseline', ['Asked for help once.', 'Completed three of twelve problems.']),
    momentarySession('2025-10-01', '110101110111010110111011010111', 'Baseline', ['Looked at a peer’s game under the desk.', 'Redirected twice by the teacher.']),
  ],
  case_0062: [
    wholeIntervalSession('2025-10-08', '111011110111101111011101111011', 'Grabbed a marker from a peer at the writing table.'),
    wholeIntervalSession('2025-10-15', '111101111110111101111110111111', 'Shared the puzzle after a reminder.'),
    avaAbcSession('2025-10-22', [
      avaAbc(60, 'Peer picked up the last red crayon.', 'Pulled the crayon out of the peer’s hand.', 'Peer gave it up; no adult response.', 'Item taken by peer', 'Item obtained'),
      avaAbc(190, 'Waiting for a turn at the listening center.', 'Took the headphones from the peer.', 'Teacher returned them to the peer.', 'Waiting', 'Item removed'),
      avaAbc(330, 'Peer building with magnetic tiles.', 'Grabbed two tiles from the peer’s tower.', 'Peer cried; Ava kept the tiles.', 'Peer has preferred item', 'Item obtained'),
      avaAbc(480, 'Told centers would end in two minutes.', 'Grabbed the book basket.', 'Allowed to keep one book.', 'Transition warning', 'Item obtained'),
      avaAbc(620, 'Peer using the pointer at the word wall.', 'Snatched the pointer.', 'Teacher prompted her to ask; she asked and got a turn.', 'Peer has preferred item', 'Prompted to ask'),
      avaAbc(780, 'Small group handed out new workbooks.', 'Took a peer’s workbook that had stickers.', 'Teacher traded it back.', 'New materials', 'Item removed'),
    ], 'Most grabbing aimed at items a peer was using.'),
    avaAbcSession('2025-10-29', [
      avaAbc(45, 'Peer holding the class stuffed animal.', 'Pulled the animal away.', 'Peer let go; Ava hugged it.', 'Peer has preferred item', 'Item obtained'),
      avaAbc(170, 'Waiting at the sink.', 'Took the soap from the peer ahead.', 'Aide said wait; she waited.', 'Waiting', 'Prompted to wait'),
      avaAbc(300, 'Peer drawing with glitter pens.', 'Grabbed a glitter pen.', 'Peer complained; teacher gave her another pen.', 'Peer has preferred item', 'Item obtained'),
      avaAbc(450, 'Center rotation bell rang.', 'Grabbed the game board before leaving.', 'Teacher removed the board.', 'Transition warning', 'Item removed'),
      avaAbc(610, 'Peer reading a dinosaur book.', 'Reached for the book and pulled.', 'Peer kept it; Ava was given a similar book.', 'Peer has preferred item', 'Item obtained'),
      avaAbc(820, 'Clean-up started.', 'Took blocks from the bin a peer was filling.', 'Prompted to help instead; she helped.', 'Transition warning', 'Prompted to ask'),
    ], 'Fewer grabs after the visual “ask first” card was shown.'),
  ],
  case_0229: [
    durationSession('2025-10-09', [
      { behaviorIndex: 0, startElapsed: 40, endElapsed: 310 },
      { behaviorIndex: 1, startElapsed: 320, endElapsed: 700 },
      { behaviorIndex: 0, startElapsed: 820, endElapsed: 960 },
      { behaviorIndex: 1, startElapsed: 1100, endElapsed: 1390 },
    ], 'Recess ended with a lost game of four square.'),
    durationSession('2025-10-16', [
      { behaviorIndex: 0, startElapsed: 60, endElapsed: 240 },
      { behaviorIndex: 1, startElapsed: 250, endElapsed: 520 },
      { behaviorIndex: 1, startElapsed: 900, endElapsed: 1080 },
    ], 'Calm-down corner offered at 4 minutes.'),
    durationSession('2025-10-23', [
      { behaviorIndex: 0, startElapsed: 30, endElapsed: 150 },
      { behaviorIndex: 1, startElapsed: 160, endElapsed: 330 },
      { behaviorIndex: 0, startElapsed: 700, endElapsed: 760 },
      { behaviorIndex: 1, startElapsed: 770, endElapsed: 940 },
      { behaviorIndex: 1, startElapsed: 1400, endElapsed: 1520 },
    ], 'Used the break card once, without prompting.'),
  ],
  case_0050: [
    latencySession('2025-10-10', [
      { trialNumber: 1, promptElapsed: 30, responseElapsed: 145, promptDetail: 'Take out your journal.' },
      { trialNumber: 2, promptElapsed: 260, responseElapsed: 420, promptDetail: 'Write the date at the top.' },
      { trialNumber: 3, promptElapsed: 470, responseElapsed: null, promptDetail: 'Start your first sentence.' },
    ], 'Waited for the aide before each step.'),
    latencySession('2025-10-17', [
      { trialNumber: 1, promptElapsed: 20, responseElapsed: 110, promptDetail: 'Open your writing folder.' },
      { trialNumber: 2, promptElapsed: 240, responseElapsed: 350, promptDetail: 'Pick a topic from the list.' },
      { trialNumber: 3, promptElapsed: 430, responseElapsed: 560, promptDetail: 'Draw your plan in the boxes.' },
    ], 'Started faster when the direction was also written on the board.'),
    latencySession('2025-10-24', [
      { trialNumber: 1, promptElapsed: 25, responseElapsed: 70, promptDetail: 'Take out a pencil.' },
      { trialNumber: 2, promptElapsed: 200, responseElapsed: 265, promptDetail: 'Read the prompt with your partner.' },
      { trialNumber: 3, promptElapsed: 400, responseElapsed: 490, promptDetail: 'Write two sentences.' },
    ], 'Visual checklist on his desk for the first time.'),
  ],
};

// ------------------------------------------------------------------ plans

export const PLAN_RATIONALES = {
  escape: 'A second ABC sample in independent work, to test whether the escape pattern holds outside reading.',
  case_0070: 'Weekly check that the token board keeps off-task samples low.',
  case_0012: 'Compare calling out with the peer in a third subject before the team meeting.',
  case_0050: 'Latency data for the evaluation report, which is already late.',
  case_0062: 'Whole-interval probes after the “ask first” card was introduced.',
  case_0229: 'Duration after recess with the new calm-down routine.',
} as const;

// ------------------------------------------------------------------ the room

export const ROOM = { label: 'Room 14', teacher: 'Ms. Alvarez', gradeLevel: '3', school: SCHOOL, classSize: 22 };

export const CLASSROOM_NOTES: { t: number; text: string; tags: string[] }[] = [
  { t: 150, text: 'Warm-up problems on the board; most students started at once.', tags: [] },
  { t: 560, text: 'Praise given to the whole table for quiet work.', tags: ['public praise'] },
  { t: 820, text: 'Transition to centers took almost four minutes.', tags: ['transition'] },
  { t: 1180, text: 'Cluster of off-task talk at the back table.', tags: ['off-task cluster'] },
  { t: 1620, text: 'Teacher waited five seconds after each question.', tags: ['wait time'] },
];

export const CLASSROOM_CONTEXT = 'Third-grade math block with whole-group instruction followed by centers. Co-teacher absent today.';

// ------------------------------------------------------------------ teacher logs

export const TEACHER_LOG_ENTRIES: {
  incidentDate: string;
  incidentTime: string;
  setting: string;
  settingNote: string | null;
  behaviorIds: string[];
  antecedentCategories: string[];
  antecedentNote: string | null;
  consequenceCategories: string[];
  consequenceNote: string | null;
}[] = [
  { incidentDate: '2025-10-07', incidentTime: '09:20', setting: 'independent', settingNote: 'Reading response', behaviorIds: ['off-task'], antecedentCategories: ['task-direction-given'], antecedentNote: 'Asked to write three sentences.', consequenceCategories: ['task-ended-or-reduced'], consequenceNote: 'Let him answer out loud instead.' },
  { incidentDate: '2025-10-08', incidentTime: '10:45', setting: 'whole-group', settingNote: null, behaviorIds: ['out-of-seat'], antecedentCategories: ['correction-given'], antecedentNote: null, consequenceCategories: ['corrective-attention'], consequenceNote: 'Reminded him to sit.' },
  { incidentDate: '2025-10-08', incidentTime: '13:10', setting: 'independent', settingNote: 'Math page', behaviorIds: ['off-task', 'out-of-seat'], antecedentCategories: ['task-direction-given'], antecedentNote: 'Twelve problems on the page.', consequenceCategories: ['task-ended-or-reduced'], consequenceNote: 'Went to the reading corner until the timer.' },
  { incidentDate: '2025-10-09', incidentTime: '09:05', setting: 'small-group', settingNote: null, behaviorIds: ['off-task'], antecedentCategories: ['peer-interaction'], antecedentNote: null, consequenceCategories: ['peer-attention-reaction'], consequenceNote: 'Peers laughed.' },
  { incidentDate: '2025-10-10', incidentTime: '11:30', setting: 'transition', settingNote: 'Back from library', behaviorIds: ['out-of-seat'], antecedentCategories: ['task-direction-given'], antecedentNote: 'Told to start the spelling test.', consequenceCategories: ['help-given'], consequenceNote: 'Aide sat with him for the first words.' },
];
