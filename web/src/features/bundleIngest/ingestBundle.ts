// One landed bundle taken in: read from the inbox, its journal checked, its
// binding to the checkout this computer issued checked, its journal replayed,
// its voice clips transcribed, the session saved in the database that holds
// the checkout and the checkout marked "returned". Every way this can fail is
// an outcome with a code; only a fault of the code itself throws.
import type { RefinableEntry } from '../../domain/abc/refinement';
import { abcTagSets } from '../../domain/abc/tagSetStore';
import { checkJournal, IngestError, journalSummary, type JournalSummary, replayCommands, companionReadLandedBundle, companionReadLandedClip, isValidBundleToken } from '../companion';
import { transcribeCompanionClip } from '../dictation';
import { closeActivityLog } from '../../domain/recording/activityLog';
import type { FinishedRecording } from '../../domain/recording/recordingScreen';
import { declaredCategories } from '../../domain/recording/declaredCategories';
import { buildSessionRecord } from '../../domain/recording/sessionRecord';
import { checkAudioModels, getAudioModelsDir, getVoiceModelDir } from '../speechModels';
import { storage } from '../../data/storage';
import type { Row } from '../../data/runtime';
import { checkBundleBinding, returnedSessionId } from './bindingCheck';
import { applyPhoneRefinements, resolveCustomLabels } from './ingestAbc';
import { ingestRecording } from './ingestConfig';

export type IngestFailureCode =
  | IngestError['code']
  | 'read_failed'
  | 'envelope_invalid'
  | 'db_unavailable'
  | 'unresolvable'
  | 'binding_mismatch'
  | 'voice_model_missing'
  | 'transcription_failed'
  | 'save_failed'
  | 'flip_failed';

export interface IngestSuccess {
  ok: true;
  token: string;
  sessionId: string;
  studentId: string;
  studentName: string;
  label: string;
  manifestSha256: string;
  /** A session was saved now (absent when the bundle had been taken in before). */
  fresh?: true;
  method?: string;
  /** The checkout was a demonstration one: marked returned, nothing saved. */
  demoDiscarded?: true;
}

export interface IngestFailure {
  ok: false;
  token: string;
  code: IngestFailureCode;
  message: string;
  studentId?: string;
  studentName?: string;
  manifestSha256?: string;
  label?: string;
  summary?: JournalSummary;
}

export type IngestOutcome = IngestSuccess | IngestFailure;

export const ENVELOPE_INVALID_PREFIX = 'envelope_invalid: ';
/** The voice engine's answer for a clip it heard nothing in. */
export const BLANK_AUDIO_TEXT = 'Blank audio \u2014 nothing to transcribe';
/** The note of a voice clip with nothing in it to transcribe. */
export const NO_SPEECH_TEXT = 'Voice note \u2014 no speech was heard';
const CLIP_NUMBER_MAX = 4294967295;

const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));
const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const parsedManifest = (value: unknown): Record<string, unknown> => {
  if (isRecord(value)) return value;
  if (typeof value !== 'string') return {};
  try {
    const parsed: unknown = JSON.parse(value);
    return isRecord(parsed) ? parsed : {};
  } catch {
    return {};
  }
};

/** A clip member's number: the leading digits after "clips/", from 0 to 2^32 - 1; null when there are none. */
export function clipNumber(memberId: string): number | null {
  const digits = /^\d+/.exec(memberId.replace(/^clips\//, ''));
  if (!digits) return null;
  const n = Number(digits[0]);
  return n <= CLIP_NUMBER_MAX ? n : null;
}

/**
 * Every clip's words, or the failure of the first clip that could not be
 * transcribed: the observation is then not taken in, and the bundle (with
 * the clip's audio) stays in the inbox and on the phone until it can be.
 */
async function transcribeClips(token: string, members: unknown): Promise<{ transcripts: Record<string, string> } | { failure: IngestFailure }> {
  const transcripts: Record<string, string> = {};
  const clips = (Array.isArray(members) ? members : []).filter((m): m is Record<string, unknown> => isRecord(m) && m.kind === 'clip' && typeof m.id === 'string');
  if (clips.length === 0) return { transcripts };
  const modelDir = await getVoiceModelDir();
  for (const member of clips) {
    const memberId = member.id as string;
    const n = clipNumber(memberId);
    if (n === null) continue;
    try {
      const data = await companionReadLandedClip(token, memberId);
      transcripts[String(n)] = await transcribeCompanionClip({ clipId: n, data, modelDir, gattMs: null });
    } catch (error) {
      const message = messageOf(error);
      if (message.startsWith(ENVELOPE_INVALID_PREFIX)) return { failure: { ok: false, token, code: 'envelope_invalid', message } };
      // Nothing was said in it: there are no words to lose.
      if (message === BLANK_AUDIO_TEXT) {
        transcripts[String(n)] = NO_SPEECH_TEXT;
        continue;
      }
      console.warn(`[ingest] voice clip ${memberId} could not be transcribed:`, error);
      return { failure: { ok: false, token, code: 'transcription_failed', message: `voice note ${n} could not be transcribed: ${message}` } };
    }
  }
  return { transcripts };
}

async function voiceModelReady(): Promise<boolean> {
  const status = await checkAudioModels(await getAudioModelsDir());
  return status?.voice_ready === true;
}

/** The label of the checkout a token names, in either database; null when there is none or it cannot be read. */
export async function checkoutLabel(token: string): Promise<string | null> {
  try {
    const label = (await storage.checkedOutObservations.getByToken(token))?.record.label;
    return typeof label === 'string' && label !== '' ? label : null;
  } catch {
    return null;
  }
}

export async function ingestLandedBundle(token: string): Promise<IngestOutcome> {
  const failure = (code: IngestFailureCode, message: string, known: Partial<IngestFailure> = {}): IngestFailure => ({ ok: false, token, code, message, ...known });
  if (!isValidBundleToken(token)) return failure('read_failed', 'invalid token grammar');

  let content;
  try {
    content = await companionReadLandedBundle(token);
  } catch (error) {
    const message = messageOf(error);
    return failure(message.startsWith(ENVELOPE_INVALID_PREFIX) ? 'envelope_invalid' : 'read_failed', message);
  }
  const { manifestSha256 } = content;
  const summary = journalSummary(content.journal);
  const known: Partial<IngestFailure> = { manifestSha256, summary, ...(summary.label !== undefined ? { label: summary.label } : {}) };

  let parsed;
  try {
    parsed = await checkJournal(content.journal);
  } catch (error) {
    if (error instanceof IngestError) return failure(error.code, error.message, known);
    throw error;
  }

  let found;
  try {
    found = await storage.checkedOutObservations.getByToken(token);
  } catch (error) {
    return failure('db_unavailable', messageOf(error), known);
  }
  if (!found) return failure('unresolvable', `No checked-out observation found for token ${token}`, known);
  const { record: row, isDemo } = found;
  const studentId = String(row.studentId ?? '');
  const withStudent: Partial<IngestFailure> = { ...known, studentId };

  const binding = await checkBundleBinding({ token, manifestToken: content.manifest.token, parsed, issuedPacketSha: row.issuedPacketSha });
  if (!binding.ok) return failure('binding_mismatch', binding.reason, withStudent);
  const packet = binding.packet;
  const label = packet.label || String(row.label ?? '');
  const sessionId = await returnedSessionId(token, manifestSha256);
  const success = (studentName: string, extra: Partial<IngestSuccess>): IngestSuccess => ({ ok: true, token, sessionId, studentId, studentName, label, manifestSha256, ...extra });
  const markReturned = () => storage.checkedOutObservations.updateStatus(token, 'returned', { returnedManifestSha: manifestSha256, returnedSessionId: sessionId, isDemo });

  if (isDemo) {
    let name = '';
    try {
      name = String((await storage.students.get(studentId, { isDemo: true }))?.name ?? '');
    } catch {
      // The name only words the notice.
    }
    try {
      await markReturned();
    } catch (error) {
      return failure('flip_failed', messageOf(error), { ...withStudent, studentName: name });
    }
    return success(name, { demoDiscarded: true });
  }

  let student: Row | null;
  try {
    student = (await storage.students.get(studentId, { isDemo: false })) as Row | null;
  } catch (error) {
    return failure('db_unavailable', messageOf(error), withStudent);
  }
  const studentName = String(student?.name ?? '');
  const named: Partial<IngestFailure> = { ...withStudent, studentName, label };
  // Taken in before, from this bundle or from a copy the phone sealed again:
  // the observation has its session already and gets no second one.
  if (row.status === 'returned') return success(studentName, typeof row.returnedSessionId === 'string' && row.returnedSessionId ? { sessionId: row.returnedSessionId } : {});

  const members = content.manifest.members;
  if (Array.isArray(members) && members.some((m) => isRecord(m) && m.kind === 'clip')) {
    let ready = false;
    try {
      ready = await voiceModelReady();
    } catch {
      ready = false;
    }
    if (!ready) return failure('voice_model_missing', 'voice-note transcription model is not downloaded', named);
  }
  const clips = await transcribeClips(token, members);
  if ('failure' in clips) return { ...named, ...clips.failure };
  const { transcripts } = clips;

  const recording = ingestRecording(packet.manifest, parsedManifest(row.manifest), parsed.header, parsed.footer);
  const config = { ...recording.replay, transcripts };
  const abc = recording.method === 'ABC';
  const custom = abc ? await resolveCustomLabels(parsed.commands, recording.tags, studentId) : { commands: parsed.commands, tags: recording.tags };
  const replay = replayCommands(custom.commands, config);
  const refined = abc ? applyPhoneRefinements(replay.abcEntries as unknown as RefinableEntry[], custom.tags, parsed.commands) : null;

  const footerTs = typeof parsed.footer.ts_ms === 'number' ? parsed.footer.ts_ms : null;
  const startMs = config.startTimeMs;
  const endCommand = parsed.commands.findLast((c) => c.cmd === 'observation_end' && typeof c.ts_ms === 'number');
  const endMs = endCommand ? (endCommand.ts_ms as number) : footerTs;
  const observationDuration =
    recording.method === 'FREQUENCY' ? Math.max(replay.elapsed, footerTs !== null ? (footerTs - startMs) / 1000 : 0) : replay.elapsed;

  const finished: FinishedRecording = {
    config: { ...recording.session, ...(refined ? { abcTags: refined.tags } : {}), studentName, studentId },
    elapsed: replay.elapsed,
    observedSeconds: observationDuration,
    startTime: startMs,
    endTime: endMs,
    pauses: replay.pauses,
    data: replay.data,
    frequencyEvents: replay.frequencyEvents,
    abcEntries: refined ? refined.entries : replay.abcEntries,
    narrativeEntries: replay.narrativeEntries,
    durationEntries: replay.durationEntries,
    latencyEntries: replay.latencyEntries,
    logEntries: replay.logEntries,
    activityLog: closeActivityLog(replay.activityLog, observationDuration, endMs),
  };
  try {
    const record = buildSessionRecord(finished, { id: sessionId, source: 'companion-untethered', refinementPending: refined?.pending });
    await storage.sessions.save(record, { isDemo: false });
  } catch (error) {
    // The session is there already: an earlier run saved it and stopped before the checkout was marked.
    if (!/UNIQUE constraint failed: sessions\.id/i.test(messageOf(error))) return failure('save_failed', messageOf(error), named);
  }
  const declared = refined?.answered ? declaredCategories(refined.tags as never) : [];
  if (declared.length > 0) {
    const failed = await abcTagSets.writeDeclaredCategories(declared, studentId).catch((error: unknown) => messageOf(error));
    if (failed !== null) console.warn("[ingest] Library category write failed after the phone's refine answers:", failed);
  }
  try {
    await markReturned();
  } catch (error) {
    return failure('flip_failed', messageOf(error), named);
  }
  return success(studentName, { fresh: true, method: recording.method });
}
