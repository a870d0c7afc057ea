// The session write-up's timeline: activity windows, numbered events and
// notes in the order they happened, each marked with the clock or the time
// since the item before it; and the check that warns when a note stamped
// before an event reads as its resolution (the student coming back before
// the record shows them leaving).
import type { ActivityTimelineEntry, SessionEvent, SessionLog, SessionWriteUpInput } from './writeUpInputs';

export type TimelineItem =
  | { kind: 'window'; time: number; index: number; entry: ActivityTimelineEntry; marker: string }
  | { kind: 'event'; time: number; index: number; number: number; event: SessionEvent; marker: string }
  | { kind: 'note'; time: number; index: number; number: number; note: SessionLog; marker: string };

export interface TimelineFinding {
  type: 'timeline_contradiction';
  kind: 'resolution_before_event';
  event: number;
  note: number;
  noteElapsedSec: number;
  eventElapsedSec: number;
  landmark: string;
  detail: string;
}

const KIND_ORDER = { window: 0, event: 1, note: 2 } as const;

/** Anchor the clock again once this long has passed since the last anchor. */
const REANCHOR_AFTER_SEC = 300;
/** A gap this long or longer is said. */
const GAP_WORTH_SAYING_SEC = 120;

const meridiemEnd = / ([ap]\.m\.)$/;

export function orderTimeline(input: SessionWriteUpInput): TimelineItem[] {
  const items: TimelineItem[] = [
    ...input.activityTimeline.flatMap((entry, index) =>
      entry.startElapsedSec === undefined ? [] : [{ kind: 'window' as const, time: entry.startElapsedSec, index, entry, marker: '' }],
    ),
    ...input.events.map((event, index) => ({ kind: 'event' as const, time: event.elapsedSec, index, number: index + 1, event, marker: '' })),
    ...input.logs.map((note, index) => ({ kind: 'note' as const, time: note.elapsedSec, index, number: index + 1, note, marker: '' })),
  ];
  items.sort((x, y) => x.time - y.time || KIND_ORDER[x.kind] - KIND_ORDER[y.kind] || x.index - y.index);

  let anchorTime = 0;
  let previous: number | null = null;
  let eventMet = false;
  let meridiem = /[ap]\.m\./.exec(input.frame.time)?.[0] ?? null;
  for (const item of items) {
    if (item.kind === 'window') {
      anchorTime = Math.max(anchorTime, item.time);
      previous = previous === null ? anchorTime : Math.max(previous, anchorTime);
      continue;
    }
    const firstEvent = item.kind === 'event' && !eventMet;
    if (firstEvent || item.time - anchorTime > REANCHOR_AFTER_SEC) {
      const anchor = item.kind === 'event' ? item.event.clockAnchor : item.note.clockAnchor;
      const own = meridiemEnd.exec(anchor)?.[1] ?? null;
      if (own !== null && own !== meridiem) {
        item.marker = anchor;
        meridiem = own;
      } else {
        item.marker = anchor.replace(meridiemEnd, '');
      }
      anchorTime = item.time;
    } else {
      const gap = item.time - (previous ?? anchorTime);
      if (gap >= GAP_WORTH_SAYING_SEC) item.marker = `[About ${Math.max(2, Math.round(gap / 60))} minutes later]`;
    }
    if (item.kind === 'event') eventMet = true;
    previous = item.time;
  }
  return items;
}

const words = (list: string) => list.split(' ').join('|');
const RETURN_MOTION = new RegExp(
  String.raw`\b(?:walked|brought|came|went|escorted|led) [^.]{0,25}?\bback (?:in|to|into|from)\b|\bsettled back into\b|\breturned to\b|\bback in from\b`,
  'i',
);
const EXCURSION_CUE = /\b(?:walked out|walk out|walks out|left the|out past|into the hall|out of the room|out the door|ran out|eloped|out into)\b/i;
const STUDENT_REFERENCE = /\b(?:student|he|she|they|him|her|them)\b/i;
const CLAUSE_BOUNDARY = /[.!?;:\n,]|\b(?:as|while|when|and)\b/gi;
const IMPLICIT_LEAD_IN = new RegExp(
  String.raw`^(?:(?:${words('then later eventually finally subsequently afterwards quietly calmly independently promptly slowly quickly briefly soon immediately')})\s*)+$`,
  'i',
);
const LANDMARKS: readonly [string, RegExp][] = (
  [
    ['bin', 'bin'],
    ['cafeteria', 'cafeteria'],
    ['carpet', 'carpet'],
    ['circle', 'circle'],
    ['door', 'door doorway'],
    ['gym', 'gym'],
    ['hallway', 'hall hallway hallways'],
    ['line', 'line'],
    ['playground', 'playground'],
    ['room', 'room classroom'],
    ['seat', 'seat'],
  ] as const
).map(([name, forms]) => [name, new RegExp(String.raw`\b(?:${words(forms)})\b`, 'i')]);

const escapeRegExp = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
const landmarksOf = (text: string) => LANDMARKS.filter(([, pattern]) => pattern.test(text)).map(([name]) => name);

/** Whether a note tells of the student coming back (and not of someone else doing so). */
function isReturn(text: string, firstName: string): boolean {
  const match = RETURN_MOTION.exec(text);
  if (!match) return false;
  const name = new RegExp(String.raw`\b${escapeRegExp(firstName)}\b`, 'i');
  if (name.test(match[0]) || STUDENT_REFERENCE.test(match[0])) return true;
  const before = text.slice(0, match.index);
  const boundaries = [...before.matchAll(CLAUSE_BOUNDARY)];
  const last = boundaries[boundaries.length - 1];
  const lead = (last ? before.slice(last.index + last[0].length) : before).trim();
  const actor = new RegExp(String.raw`^(?:the student|student|he|she|they|${escapeRegExp(firstName)})(?:\s+\w+ly)*$`, 'i');
  return lead === '' || IMPLICIT_LEAD_IN.test(lead) || actor.test(lead);
}

type EventItem = Extract<TimelineItem, { kind: 'event' }>;

const excursionAt = (item: TimelineItem, landmarks: readonly string[]): string | undefined => {
  if (item.kind !== 'event' || !EXCURSION_CUE.test(item.event.behaviorEvent)) return undefined;
  const own = landmarksOf(item.event.behaviorEvent);
  return landmarks.find((landmark) => own.includes(landmark));
};

export function findTimelineContradictions(items: readonly TimelineItem[], firstName: string): TimelineFinding[] {
  const findings: TimelineFinding[] = [];
  items.forEach((item, position) => {
    if (item.kind !== 'note' || !isReturn(item.note.text, firstName)) return;
    const landmarks = landmarksOf(item.note.text);
    if (items.slice(0, position).some((earlier) => excursionAt(earlier, landmarks) !== undefined)) return;
    const laterIndex = items.findIndex((later, at) => at > position && excursionAt(later, landmarks) !== undefined);
    if (laterIndex < 0) return;
    const later = items[laterIndex] as EventItem;
    const landmark = excursionAt(later, landmarks) as string;
    const noteSec = item.note.elapsedSec;
    const eventSec = later.event.elapsedSec;
    findings.push({
      type: 'timeline_contradiction',
      kind: 'resolution_before_event',
      event: later.number,
      note: item.number,
      noteElapsedSec: noteSec,
      eventElapsedSec: eventSec,
      landmark,
      detail: `note ${JSON.stringify(item.note.text)} (${noteSec}s) resolves event #${later.number} ${JSON.stringify(later.event.behaviorEvent)} (${eventSec}s) but is stamped ${eventSec - noteSec}s earlier — resolution-before-event inversion (#3510)`,
    });
  });
  return findings;
}
