// The recording a returned observation is replayed and saved as, from the
// packet this computer issued (what the phone recorded against), the
// desktop's own copy of its manifest (what only the desktop knows: the
// behaviours' definitions, the finer tag categories, the activity set, the
// setting and teacher) and the journal's header and footer.
import { BUILT_IN_ACTIVITY_SETS, type ActivitySet, type ActivitySetEntry } from '../../domain/abc/activitySets';
import { resolveMethod } from '../../domain/recording/commandMapping';
import type { ReplayConfig } from '../companion';
import type { ConfiguredBehavior, SessionConfig } from '../../domain/recording/recordingScreen';
import { sessionTagId, type SessionTags } from './ingestAbc';

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const isWhole = (v: unknown): v is number => typeof v === 'number' && Number.isInteger(v);
const isNumber = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const records = (v: unknown): Record<string, unknown>[] => (Array.isArray(v) ? v.filter(isRecord) : []);
const trimmed = (v: unknown) => (typeof v === 'string' ? v.trim() : '');
const cut40 = (text: string) => Array.from(text).slice(0, 40).join('');

const FINER = new Set(['escape', 'attention', 'tangible', 'automatic']);

export interface IngestRecording {
  method: string;
  /** The replay's configuration without the transcripts. */
  replay: Omit<ReplayConfig, 'transcripts'>;
  /** The session's configuration; the caller names the student. */
  session: SessionConfig;
  /** The session's ABC tags with their ids (empty lists for other methods). */
  tags: SessionTags;
}

function consequenceCategories(tags: Record<string, unknown>[], desktop: unknown): (string | null)[] {
  const desk = isRecord(desktop) ? records(desktop.consequences) : [];
  return tags.map((tag, i) => {
    const mine = desk[i];
    if (mine && typeof mine.label === 'string' && cut40(mine.label) === tag.label) return FINER.has(mine.category as string) ? (mine.category as string) : null;
    return tag.category === 'escape' ? 'escape' : null;
  });
}

/** The activity set a manifest's options stand for, or null when an option cannot be placed. */
function setFromManifest(options: unknown): ActivitySet | null {
  const list = records(options);
  if (list.length === 0) return null;
  const builtIn = new Map<string, ActivitySetEntry>();
  for (const set of BUILT_IN_ACTIVITY_SETS) for (const a of set.activities) if (!builtIn.has(a.id)) builtIn.set(a.id, a);
  const activities: ActivitySetEntry[] = [];
  for (const option of list) {
    const id = trimmed(option.id);
    if (id === '') return null;
    const known = builtIn.get(id);
    if (known) {
      activities.push(known);
      continue;
    }
    const label = trimmed(option.label);
    if (label === '') return null;
    activities.push({ id, label, abbr: trimmed(option.abbr) || label, full: label });
  }
  return { id: 'set-from-manifest', name: 'Checked-out set', activities };
}

function behaviorsOf(kind: unknown, manifest: Record<string, unknown>, desktop: Record<string, unknown>): ConfiguredBehavior[] {
  const fromPacket = records(kind === 'abc' ? manifest.behaviors : manifest.buttons).map((b) => ({ name: typeof b.label === 'string' ? b.label : '' }));
  const mine = Array.isArray(desktop.desktop_behaviors) ? desktop.desktop_behaviors : null;
  if (mine && mine.length === fromPacket.length && mine.every((b) => isRecord(b) && typeof b.name === 'string' && b.name !== '')) {
    return (mine as Record<string, unknown>[]).map((b) => ({
      name: b.name as string,
      definition: typeof b.definition === 'string' ? b.definition : '',
      definitionId: typeof b.definitionId === 'string' ? b.definitionId : null,
    }));
  }
  return fromPacket;
}

/**
 * The recording of a returned observation. `manifest` is the issued packet's
 * manifest; `desktop` the checkout row's own copy, whose desktop_ keys only
 * this computer ever held.
 */
export function ingestRecording(manifest: Record<string, unknown>, desktop: Record<string, unknown>, header: Record<string, unknown>, footer: Record<string, unknown>): IngestRecording {
  const kind = manifest.kind;
  const method = kind === 'abc' ? 'ABC' : kind === 'narrative_voice' ? 'ANECDOTAL' : String(resolveMethod(manifest.method));
  const timed = method === 'DURATION' || method === 'LATENCY';
  const behaviors = behaviorsOf(kind, manifest, desktop);

  const antecedents = records(manifest.antecedent_tags).map((t) => ({ id: t.id, label: typeof t.label === 'string' ? t.label : '' }));
  const consequenceTags = records(manifest.consequence_tags).map((t) => ({ id: t.id, label: typeof t.label === 'string' ? t.label : '', category: t.category }));
  const categories = consequenceCategories(consequenceTags, desktop.desktop_abc_tags);
  const consequences = consequenceTags.map((t, i) => ({ id: t.id, label: t.label, category: categories[i] }));

  const intervalSec = isNumber(manifest.interval_s) ? manifest.interval_s : 0;
  const planned = isNumber(manifest.total_duration_s) ? manifest.total_duration_s : null;
  const full = planned !== null && intervalSec > 0 ? Math.floor(planned / intervalSec) : 0;
  const completed = isWhole(footer.completed_intervals) && footer.completed_intervals >= 0 ? footer.completed_intervals : null;
  const completedCase = kind === 'interval' && (method !== 'FREQUENCY' || planned === null);
  const totalIntervals = completedCase && completed !== null ? (planned === null ? completed : Math.min(completed, full)) : full;
  const endsAtFooter = (completedCase || kind === 'timed') && isNumber(footer.ts_ms);

  const deskSet = isRecord(desktop.desktop_activity_set) && records(desktop.desktop_activity_set.activities).length > 0 ? (desktop.desktop_activity_set as unknown as ActivitySet) : null;
  const activitySet = deskSet ?? setFromManifest(manifest.activity_options);

  let peerEnabled = false;
  let peerEveryN: number | null = null;
  if (kind === 'interval' && manifest.peer_simultaneous === true && method === 'FREQUENCY') peerEnabled = true;
  else if (kind === 'interval' && isWhole(manifest.peer_every_n) && manifest.peer_every_n >= 2) {
    peerEnabled = true;
    peerEveryN = manifest.peer_every_n;
  }
  const noGrid = method === 'FREQUENCY' || timed;
  const promptEachInterval = manifest.prompt_each_interval === true;

  const session: SessionConfig = {
    studentName: '',
    studentId: null,
    behaviors,
    method,
    totalMin: planned !== null ? planned / 60 : null,
    intervalSec: noGrid || intervalSec === 0 ? null : intervalSec,
    totalIntervals: noGrid ? null : totalIntervals,
    ...(promptEachInterval ? { promptEachInterval: true } : {}),
    peerEnabled,
    peerEveryN,
    ...(activitySet ? { activitySet: activitySet as unknown as Record<string, unknown> } : {}),
  };
  const tags: SessionTags = {
    antecedents: antecedents.map((t) => ({ id: sessionTagId(t.label, 'antecedent'), label: t.label })),
    consequences: consequences.map((t) => ({ id: sessionTagId(t.label, 'consequence'), label: t.label, category: t.category as SessionTags['consequences'][number]['category'] })),
  };
  if (method === 'ABC') session.abcTags = tags;
  const context = trimmed(desktop.desktop_setting);
  const teacher = trimmed(desktop.desktop_teacher);
  const stimulus = trimmed(desktop.desktop_latency_stimulus);
  if (context) session.context = context;
  if (teacher) session.teacher = teacher;
  if (method === 'LATENCY' && stimulus) session.latencyStimulus = stimulus;

  return {
    method,
    session,
    tags,
    replay: {
      method,
      behaviors,
      abcTags: { antecedents, consequences },
      intervalSec,
      totalIntervals,
      plannedDurationSec: planned,
      startTimeMs: isNumber(header.start_ts_ms) ? header.start_ts_ms : 0,
      ...(endsAtFooter ? { endTimeMs: footer.ts_ms as number } : {}),
      promptEachInterval,
      peerEnabled,
      activitySet,
      voiceRole: method === 'ANECDOTAL' ? undefined : 'note',
    },
  };
}
