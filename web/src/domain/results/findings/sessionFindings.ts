// The plain-English findings of an interval or frequency session, built only
// from its statistics by fixed sentence templates, so a session always reads
// the same way and every number can be traced back to the data.
import { resolveMethodAlias } from '../../../data/records/methods';
import {
  activityPhrase, behaviorKey, behaviorPhrase, joinAnd, observedForClause, peerCadenceSentence, percentText, studentFirstName, studentInSentence,
} from './wording';

export type FactSection = 'context' | 'finding' | 'peer';

export interface FindingFact {
  key: string;
  section: FactSection;
  text: string;
}

export interface FindingClaim {
  key: string;
  kind: 'activity' | 'phase';
  behaviorIndex: number;
  magnitudePoints: number;
  sentences: string[];
}

export interface SessionFindings {
  facts: FindingFact[];
  claims: FindingClaim[];
}

export interface CountPair {
  occurred: number;
  scored: number;
}

export interface ActivityCounts extends CountPair {
  activityId: string;
  activityLabel: string;
}

export interface IntervalBehaviorInput {
  index: number;
  name: string;
  target: CountPair | null;
  peer: CountPair | null;
  activities: ActivityCounts[];
}

export interface IntervalFindingsInput {
  studentName: string;
  method: string;
  observedSec?: number | null;
  observerPausedSec?: number | null;
  intervalSec: number | null;
  peerEveryN?: number | null;
  behaviors: IntervalBehaviorInput[];
}

/** Fewer scored intervals than this make a target-versus-peer percent too shaky to state. */
const PEER_COMPARE_MIN_SCORED = 5;
/** An activity's percent is compared only over at least this many scored intervals. */
const ACTIVITY_COMPARE_MIN_SCORED = 5;
/** Differences smaller than this many percentage points are not called out. */
const CLAIM_MIN_POINTS = 15;
const MAX_CLAIMS = 2;

interface MethodWords {
  frame: string;
  relation: string;
  negative: string;
  short: string;
  verb: string;
}

function methodWords(method: unknown): MethodWords {
  const id = resolveMethodAlias(method);
  const [frame, relation, negative] =
    id === 'WHOLE_INTERVAL'
      ? ['whole interval recording', 'was maintained throughout', 'was not maintained throughout any']
      : id === 'MOMENTARY_TIME'
        ? ['momentary time sampling', 'was occurring at the end of', 'was not observed at the end of any']
        : ['partial interval recording', 'was recorded in', 'was not recorded in any'];
  return { frame, relation, negative, short: relation.replace(/^was (recorded|maintained|occurring) /, ''), verb: relation.replace(/^was /, '') };
}

const isCount = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v) && v >= 0;
const validPair = (pair: unknown): pair is CountPair => {
  if (typeof pair !== 'object' || pair === null) return false;
  const { occurred, scored } = pair as Partial<CountPair>;
  return isCount(occurred) && isCount(scored) && occurred <= scored;
};
const pairPercent = (pair: CountPair) => (pair.scored > 0 ? (pair.occurred / pair.scored) * 100 : 0);
const pairPercentText = (pair: CountPair) => percentText(pairPercent(pair));
const validLength = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v) && v > 0;
const normalLabel = (label: string) => label.normalize('NFKC').trim().replace(/\s+/g, ' ').toLowerCase();

/** Whether two activity percents differ enough to state; exact on whole counts so 40 % vs 25 % is not lost to rounding. */
export function differenceWorthClaim(a: CountPair, b: CountPair): boolean {
  const counts = [a.occurred, a.scored, b.occurred, b.scored];
  if (counts.every(Number.isSafeInteger) && a.scored > 0 && b.scored > 0) {
    return 100 * Math.abs(a.occurred * b.scored - b.occurred * a.scored) >= CLAIM_MIN_POINTS * a.scored * b.scored;
  }
  return Math.abs(pairPercent(a) - pairPercent(b)) + 1e-9 >= CLAIM_MIN_POINTS;
}

/** Percentage points between two pairs, from one division so 6/15 against 2/8 is exactly 15. */
const pointsApart = (a: CountPair, b: CountPair) => (100 * Math.abs(a.occurred * b.scored - b.occurred * a.scored)) / (a.scored * b.scored);

const DUPLICATE_TAIL = '. Their results are not described here because the shared label does not distinguish them.';
const duplicateWarning = (count: number, name: string) =>
  `${count} separately configured target behaviors share the label "${name.trim() || 'Unnamed behavior'}"${DUPLICATE_TAIL}`;

/** Behaviours grouped by the label a reader sees; those sharing one cannot be told apart in prose. */
function groupByKey<T extends { name: string }>(behaviors: readonly T[]): { unique: T[]; groups: { key: string; members: T[] }[] } {
  const byKey = new Map<string, T[]>();
  for (const b of behaviors) {
    const key = behaviorKey(b.name);
    const members = byKey.get(key);
    if (members) members.push(b);
    else byKey.set(key, [b]);
  }
  const groups = [...byKey].filter(([, members]) => members.length > 1).map(([key, members]) => ({ key, members }));
  return { unique: behaviors.filter((b) => byKey.get(behaviorKey(b.name))?.length === 1), groups };
}

export function duplicateBehaviors<T extends { name: string }>(behaviors: readonly T[]): { entries: T[]; warnings: string[] } {
  const { unique, groups } = groupByKey(behaviors);
  return { entries: unique, warnings: groups.map((g) => duplicateWarning(g.members.length, g.members[0].name)) };
}

interface ActivityClaim extends FindingClaim {
  pair: [ActivityCounts, ActivityCounts];
  name: string;
}

function activityClaim(b: IntervalBehaviorInput, words: MethodWords): ActivityClaim | null {
  const usable = b.activities.filter((a) => validPair(a) && a.activityLabel.trim() !== '' && a.scored >= ACTIVITY_COMPARE_MIN_SCORED);
  const labelCounts = new Map<string, number>();
  for (const a of usable) labelCounts.set(normalLabel(a.activityLabel), (labelCounts.get(normalLabel(a.activityLabel)) ?? 0) + 1);
  const distinct = usable.filter((a) => labelCounts.get(normalLabel(a.activityLabel)) === 1);
  if (distinct.length < 2) return null;
  let hi = 0;
  let lo = 0;
  distinct.forEach((a, i) => {
    if (pairPercent(a) > pairPercent(distinct[hi])) hi = i;
    if (pairPercent(a) < pairPercent(distinct[lo])) lo = i;
  });
  if (hi === lo || !differenceWorthClaim(distinct[hi], distinct[lo])) return null;
  const [first, second] = hi < lo ? [distinct[hi], distinct[lo]] : [distinct[lo], distinct[hi]];
  const part = (a: ActivityCounts) => `${words.relation} ${a.occurred} of ${a.scored} scored intervals (${pairPercentText(a)})`;
  const sentence =
    `During ${activityPhrase(first.activityLabel)}, ${behaviorPhrase(b.name)} ${part(first)}; ` +
    `during ${activityPhrase(second.activityLabel)}, it ${part(second)}.`;
  return {
    key: `behavior-${b.index}-activity-comparison`,
    kind: 'activity',
    behaviorIndex: b.index,
    magnitudePoints: pointsApart(distinct[hi], distinct[lo]),
    sentences: [sentence],
    pair: [first, second],
    name: b.name,
  };
}

/** "off-task behavior was recorded in 12 (30%) and calling out in 5 (13%)" */
function itemList(items: { name: string; pair: CountPair }[], words: MethodWords): string {
  return joinAnd(items.map(({ name, pair }, i) => `${behaviorPhrase(name)} ${i === 0 ? words.relation : words.short} ${pair.occurred} (${pairPercentText(pair)})`));
}

function selectClaims(claims: ActivityClaim[], words: MethodWords): FindingClaim[] {
  // One claim per name: behaviours named alike would otherwise repeat the same point.
  const bestByName = new Map<string, ActivityClaim>();
  for (const c of claims) {
    const name = c.name.trim().toLowerCase();
    const held = bestByName.get(name);
    const better = !held || c.magnitudePoints > held.magnitudePoints || (c.magnitudePoints === held.magnitudePoints && c.behaviorIndex < held.behaviorIndex);
    if (better) bestByName.set(name, c);
  }
  const kept = [...bestByName.values()]
    .sort((a, b) => b.magnitudePoints - a.magnitudePoints || a.behaviorIndex - b.behaviorIndex)
    .slice(0, MAX_CLAIMS)
    .sort((a, b) => a.behaviorIndex - b.behaviorIndex);
  if (kept.length === 2) {
    const [a, b] = kept;
    const sameActivities = a.pair.every((x, i) => x.activityId === b.pair[i].activityId && x.scored === b.pair[i].scored);
    if (sameActivities) {
      const sentences = a.pair.map(
        (act, i) =>
          `During ${activityPhrase(act.activityLabel)}, across ${act.scored} scored intervals, ${itemList(
            [
              { name: a.name, pair: act },
              { name: b.name, pair: b.pair[i] },
            ],
            words,
          )}.`,
      );
      return [{ key: `${a.key}-${b.key}`, kind: a.kind, behaviorIndex: a.behaviorIndex, magnitudePoints: a.magnitudePoints, sentences }];
    }
  }
  return kept.map(({ key, kind, behaviorIndex, magnitudePoints, sentences }) => ({ key, kind, behaviorIndex, magnitudePoints, sentences }));
}

const sameValue = (values: number[]) => values.every((v) => v === values[0]);

export function intervalFindings(input: IntervalFindingsInput): SessionFindings {
  const facts: FindingFact[] = [];
  if (input.behaviors.length === 0) {
    return { facts: [{ key: 'no-target-behaviors', section: 'finding', text: 'No target behaviors were configured for this observation.' }], claims: [] };
  }
  const words = methodWords(input.method);
  const frame = validLength(input.intervalSec) ? `${words.frame} with ${input.intervalSec}-second intervals` : words.frame;
  facts.push({
    key: 'observation-context',
    section: 'context',
    text: `${studentFirstName(input.studentName)} was observed${observedForClause(input.observedSec, input.observerPausedSec)} using ${frame}.`,
  });
  if (!validLength(input.intervalSec)) {
    facts.push({ key: 'interval-length-missing', section: 'context', text: 'The saved record did not include the interval length.' });
  }
  const { unique, groups } = groupByKey(input.behaviors);
  for (const g of groups) {
    facts.push({ key: `duplicate-behavior-${g.key}`, section: 'finding', text: duplicateWarning(g.members.length, g.members[0].name) });
  }
  const student = studentInSentence(input.studentName);
  const compared = (b: IntervalBehaviorInput) =>
    validPair(b.target) && validPair(b.peer) && b.target.scored >= PEER_COMPARE_MIN_SCORED && b.peer.scored >= PEER_COMPARE_MIN_SCORED;
  const peerCompared = unique.filter(compared);
  const everyN = input.peerEveryN;
  if (peerCompared.length > 0 && typeof everyN === 'number' && Number.isInteger(everyN) && everyN >= 2) {
    facts.push({ key: 'peer-procedure', section: 'peer', text: peerCadenceSentence(everyN) });
  }
  const indices = (list: IntervalBehaviorInput[]) => list.map((b) => b.index).join('-');
  const plainOccurred = unique.filter((b) => !compared(b) && validPair(b.target) && b.target.scored > 0 && b.target.occurred > 0);

  if (peerCompared.length >= 2 && peerCompared.length === unique.length &&
      sameValue(peerCompared.map((b) => b.target!.scored)) && sameValue(peerCompared.map((b) => b.peer!.scored))) {
    const target = itemList(peerCompared.map((b) => ({ name: b.name, pair: b.target! })), words);
    const peer = itemList(peerCompared.map((b) => ({ name: b.name, pair: b.peer! })), words);
    facts.push({
      key: `behaviors-${indices(peerCompared)}-peer`,
      section: 'finding',
      text: `Across ${peerCompared[0].target!.scored} intervals scored for ${student}, ${target}. Across ${peerCompared[0].peer!.scored} intervals scored for the comparison peer, ${peer}.`,
    });
  } else if (plainOccurred.length >= 2 && plainOccurred.length === unique.length && sameValue(plainOccurred.map((b) => b.target!.scored))) {
    facts.push({ key: `behaviors-${indices(plainOccurred)}`, section: 'finding', text: groupSentence(plainOccurred, words) });
  } else {
    for (const b of unique) facts.push(behaviorFact(b, words, student, compared(b)));
  }

  const claims: ActivityClaim[] = [];
  for (const b of unique) {
    const claim = activityClaim(b, words);
    if (claim) claims.push(claim);
  }
  return { facts, claims: selectClaims(claims, words) };
}

function groupSentence(list: IntervalBehaviorInput[], words: MethodWords): string {
  const scored = list[0].target!.scored;
  const pairs = list.map((b) => b.target!);
  if (list.length === 2 && pairs[0].occurred === pairs[1].occurred) {
    return `${behaviorPhrase(list[0].name, true)} and ${behaviorPhrase(list[1].name)} were each ${words.verb} ${pairs[0].occurred} of ${scored} scored intervals (${pairPercentText(pairs[0])}).`;
  }
  const items = list.map((b, k) => {
    const p = pairs[k];
    if (k === 0) return `${behaviorPhrase(b.name)} ${words.relation} ${p.occurred} (${pairPercentText(p)})`;
    if (k % 2 === 1) return `${behaviorPhrase(b.name)} ${words.short} ${p.occurred}${k >= 2 ? ' intervals' : ''} (${pairPercentText(p)})`;
    return `${behaviorPhrase(b.name, true)} ${words.relation} ${p.occurred} intervals (${pairPercentText(p)})`;
  });
  const sentences: string[] = [];
  for (let k = 0; k < items.length; k += 2) sentences.push(`${items.slice(k, k + 2).join(' and ')}.`);
  return `Across ${scored} scored intervals, ${sentences.join(' ')}`;
}

function behaviorFact(b: IntervalBehaviorInput, words: MethodWords, student: string, compared: boolean): FindingFact {
  const key = `behavior-${b.index}`;
  const t = b.target;
  if (compared) {
    const p = b.peer!;
    return {
      key: `${key}-peer`,
      section: 'finding',
      text: `${behaviorPhrase(b.name, true)} ${words.relation} ${t!.occurred} of ${t!.scored} intervals scored for ${student} (${pairPercentText(t!)}) and ${p.occurred} of ${p.scored} intervals scored for the comparison peer (${pairPercentText(p)}).`,
    };
  }
  if (!validPair(t) || t.scored === 0) {
    return { key: `${key}-unscored`, section: 'finding', text: `No intervals were scored for ${behaviorPhrase(b.name)}, so no percentage was calculated.` };
  }
  if (t.occurred === 0) {
    return { key: `${key}-zero`, section: 'finding', text: `${behaviorPhrase(b.name, true)} ${words.negative} of the ${t.scored} scored intervals.` };
  }
  return { key, section: 'finding', text: `${behaviorPhrase(b.name, true)} ${words.relation} ${t.occurred} of ${t.scored} scored intervals (${pairPercentText(t)}).` };
}

export interface FindingsTextOptions {
  sections?: readonly FactSection[];
  claimKinds?: readonly FindingClaim['kind'][];
  includeClaims?: boolean;
}

export function findingsText(findings: SessionFindings, options: FindingsTextOptions = {}): string {
  const parts = findings.facts.filter((f) => !options.sections || options.sections.includes(f.section)).map((f) => f.text);
  if (options.includeClaims !== false) {
    for (const c of findings.claims) if (!options.claimKinds || options.claimKinds.includes(c.kind)) parts.push(...c.sentences);
  }
  return parts.join(' ').trim();
}
