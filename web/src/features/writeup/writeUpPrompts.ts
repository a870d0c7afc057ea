// The chat messages of the event and session write-ups: the prompt pack's
// system text and a user message that lists the record, after checking that
// the input has the shape the wording needs.
import { type ChatMessage, policyText } from '../llm';
import type { EventAtomInput, SessionWriteUpInput } from './writeUpInputs';
import { findTimelineContradictions, orderTimeline, type TimelineFinding, type TimelineItem } from './writeUpTimeline';

export const EVENT_ATOM_SYSTEM = 'web.writeup_v7.event_atom_system';
export const SESSION_PARAGRAPH_SYSTEM = 'web.writeup_v7.session_paragraph_system';

type Row = Record<string, unknown>;

const isRow = (v: unknown): v is Row => typeof v === 'object' && v !== null && !Array.isArray(v);

class InputProblem extends Error {}

const fail = (message: string): never => {
  throw new InputProblem(message);
};

function requireText(value: unknown, path: string): string {
  if (typeof value !== 'string' || value === '') fail(`${path} must be a non-empty string`);
  return value as string;
}

function optionalText(value: unknown, path: string): string | undefined {
  if (value === undefined || value === null || value === '') return undefined;
  if (typeof value !== 'string') fail(`${path} must be a string when present`);
  return value as string;
}

function requireRow(value: unknown, path: string): Row {
  if (!isRow(value)) fail(`${path} must be an object`);
  return value as Row;
}

function optionalList(value: unknown, path: string): unknown[] {
  if (value === undefined || value === null) return [];
  if (!Array.isArray(value)) fail(`${path} must be an array when present`);
  return value as unknown[];
}

function requireInteger(value: unknown, path: string): number {
  if (typeof value !== 'number' || !Number.isInteger(value)) fail(`${path} must be an integer`);
  return value as number;
}

/** An antecedent or consequence as given: a text, or an object with its text (else its tag meaning). */
function sideText(value: unknown, path: string): string | undefined {
  if (value === undefined || value === null) return undefined;
  if (typeof value === 'string') return value;
  const side = requireRow(value, path);
  const text = side.text ?? side.tagMeaning;
  if (typeof text !== 'string') fail(`${path} text/tagMeaning must be a string`);
  return text as string;
}

function checked<T>(check: () => T): T {
  try {
    return check();
  } catch (error) {
    if (error instanceof InputProblem) throw new Error(`fbaWriteUpV7: ${error.message}`);
    throw error;
  }
}

const studentLine = (firstName: string, pronouns: string | undefined) =>
  `STUDENT FIRST NAME: ${firstName}${pronouns && pronouns.trim() !== '' ? ` (${pronouns.trim()})` : ''}`;

const labelled = (label: string, value: string | undefined) => (value === undefined || value.trim() === '' ? [] : [`${label}: ${value}`]);

const messages = (systemKey: string, user: string): ChatMessage[] => [
  { role: 'system', content: policyText(systemKey) },
  { role: 'user', content: user },
];

export function buildEventAtomMessages(input: EventAtomInput): ChatMessage[] {
  const lines = checked(() => {
    const atom = requireRow(input, 'atom');
    const firstName = requireText(atom.studentFirstName, 'atom.studentFirstName');
    const pronouns = optionalText(atom.studentPronouns, 'atom.studentPronouns');
    const behavior = requireText(atom.behavior, 'atom.behavior');
    const behaviorEvent = requireText(atom.behaviorEvent, 'atom.behaviorEvent');
    const activity = optionalText(atom.activity, 'atom.activity');
    const antecedent = sideText(atom.antecedent, 'atom.antecedent');
    const consequence = sideText(atom.consequence, 'atom.consequence');
    optionalText(atom.clockAnchor, 'atom.clockAnchor');
    return [
      "EVENT RECORD (the antecedent, event, and consequence are the observer's own shorthand):",
      studentLine(firstName, pronouns),
      ...labelled('BEHAVIOR', behavior),
      ...labelled('ACTIVITY', activity),
      ...labelled('ANTECEDENT', antecedent),
      ...labelled('BEHAVIOR EVENT', behaviorEvent),
      ...labelled('CONSEQUENCE', consequence),
    ];
  });
  return messages(EVENT_ATOM_SYSTEM, lines.join('\n'));
}

const FLAG_EXPLANATIONS = {
  transition: '[transition-category] marks the class moving between activities',
  condition: '[condition-shaped] marks a condition the room was in rather than an activity that began',
};

interface CheckedWindow {
  activity: string;
  clockWindow?: string;
  flags: string[];
}

function flagsOf(entry: Row): string[] {
  return [...(entry.isTransitionCategory === true ? ['transition-category'] : []), ...(entry.isConditionShaped === true ? ['condition-shaped'] : [])];
}

const windowLine = (entry: CheckedWindow) =>
  `${entry.activity}${entry.clockWindow ? ` (${entry.clockWindow})` : ''}${entry.flags.length > 0 ? ` [${entry.flags.join(', ')}]` : ''}`;

/** A list of the session's timed items: each an object with a whole-second time and the given texts. */
function checkStamped(value: unknown, list: string, required: readonly string[]): Row[] {
  return optionalList(value, `session.${list}`).map((item, i) => {
    const path = `session.${list}[${i}]`;
    const row = requireRow(item, path);
    requireInteger(row.elapsedSec, `${path}.elapsedSec`);
    for (const key of required) requireText(row[key], `${path}.${key}`);
    return row;
  });
}

/** Checks the whole session input; what it answers is the input's timeline entries as worded. */
function checkSessionInput(input: SessionWriteUpInput): CheckedWindow[] {
  const session = requireRow(input, 'session');
  requireText(session.studentFirstName, 'session.studentFirstName');
  optionalText(session.studentPronouns, 'session.studentPronouns');
  const frame = requireRow(session.frame, 'session.frame');
  for (const key of ['duration', 'setting', 'date', 'time']) requireText(frame[key], `session.frame.${key}`);
  optionalText(frame.activity, 'session.frame.activity');
  optionalList(session.sessionNotes, 'session.sessionNotes').forEach((note, i) => requireText(note, `session.sessionNotes[${i}]`));
  optionalList(session.counts, 'session.counts').forEach((item, i) => {
    const count = requireRow(item, `session.counts[${i}]`);
    requireText(count.behavior, `session.counts[${i}].behavior`);
    if (typeof count.count !== 'number' || !Number.isFinite(count.count)) fail(`session.counts[${i}].count must be a finite number`);
  });
  const windows = optionalList(session.activityTimeline, 'session.activityTimeline').map((item) => {
    const entry = requireRow(item, 'activityTimeline entry');
    const activity = requireText(entry.activity, 'activityTimeline entry.activity');
    const clock = optionalText(entry.clockWindow, 'activityTimeline entry.clockWindow');
    if (entry.startElapsedSec !== undefined) requireInteger(entry.startElapsedSec, 'activityTimeline entry.startElapsedSec');
    return { activity, clockWindow: clock, flags: flagsOf(entry) };
  });
  checkStamped(session.events, 'events', ['clockAnchor', 'behaviorEvent']).forEach((event, i) => {
    sideText(event.antecedent, `session.events[${i}].antecedent`);
    sideText(event.consequence, `session.events[${i}].consequence`);
  });
  checkStamped(session.logs, 'logs', ['clockAnchor', 'text']);
  return windows;
}

function timelineLine(item: TimelineItem, windows: readonly CheckedWindow[]): string {
  if (item.kind === 'window') return `  -- ${windowLine(windows[item.index])}`;
  if (item.kind === 'note') return `  - ${item.marker === '' ? '' : `${item.marker} `}${item.note.text}`;
  const antecedent = sideText(item.event.antecedent, 'antecedent');
  const consequence = sideText(item.event.consequence, 'consequence');
  const parts = [
    ...(item.marker === '' ? [] : [item.marker]),
    ...(antecedent === undefined ? [] : [`antecedent: ${antecedent}`]),
    `event: ${item.event.behaviorEvent}`,
    ...(consequence === undefined ? [] : [`consequence: ${consequence}`]),
  ];
  return `  ${item.number}. ${parts.join(' | ')}`;
}

export function buildSessionParagraphMessages(input: SessionWriteUpInput): { messages: ChatMessage[]; warnings: TimelineFinding[] } {
  const windows = checked(() => checkSessionInput(input));
  const { frame } = input;
  const lines = [
    'OBSERVATION RECORD (notes and events are the observer\'s own shorthand; "I" is the observer):',
    studentLine(input.studentFirstName, input.studentPronouns),
    'OBSERVATION FRAME:',
    `  Duration: ${frame.duration}`,
    `  Setting: ${frame.setting}`,
    ...(frame.activity ? [`  Activity: ${frame.activity}`] : []),
    `  Date: ${frame.date}`,
    `  Time: ${frame.time}`,
  ];
  const notes = input.sessionNotes ?? [];
  if (notes.length > 0) lines.push('SESSION NOTES (unordered; may describe any part of the observation):', ...notes.map((note) => `  - ${note}`));
  const counts = input.counts ?? [];
  if (counts.length > 0) lines.push('COUNTS:', ...counts.map(({ behavior, count }) => `  - ${behavior}: ${count}`));
  if (windows.length > 0) {
    const flags = new Set(windows.flatMap((entry) => entry.flags));
    const explained = [
      ...(flags.has('transition-category') ? [FLAG_EXPLANATIONS.transition] : []),
      ...(flags.has('condition-shaped') ? [FLAG_EXPLANATIONS.condition] : []),
    ];
    lines.push(explained.length > 0 ? `ACTIVITY TIMELINE (${explained.join(', and ')}):` : 'ACTIVITY TIMELINE:', ...windows.map((entry) => `  - ${windowLine(entry)}`));
  }
  const ordered = orderTimeline({ ...input, activityTimeline: input.activityTimeline ?? [], events: input.events ?? [], logs: input.logs ?? [] });
  if (ordered.some((item) => item.kind !== 'window')) {
    lines.push(
      'TIMELINE (chronological; events numbered, notes marked with a dash, activity-window onsets marked with a double dash):',
      ...ordered.map((item) => timelineLine(item, windows)),
    );
  }
  return {
    messages: messages(SESSION_PARAGRAPH_SYSTEM, lines.join('\n')),
    warnings: findTimelineContradictions(ordered, input.studentFirstName),
  };
}
