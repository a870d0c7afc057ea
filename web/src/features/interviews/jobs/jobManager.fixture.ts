// A job manager over the in-memory database with an audio engine and models
// that answer as each test case says: a step can fail once, or hang until
// the job is cancelled.
import { memoryStorage } from '../../../data/testing/memoryStorage';
import type { Interview } from '../record/interviewTypes';
import { hourTranscript } from '../analysis/hourTranscript.fixture';
import { chunkTranscript } from '../analysis/transcriptChunks';
import { TRANSCRIPTION_COMPLETE_EVENT as COMPLETE_EVENT, TRANSCRIPTION_ERROR_EVENT as ERROR_EVENT, TRANSCRIPTION_PROGRESS_EVENT as PROGRESS_EVENT, type TranscriptionResult as TranscriptPayload } from '../transcriptionCommands';
import type { AudioEngine, AudioModelsCheck } from './audioEngine';
import { InterviewJobManager } from './interviewJobManager';
import type { InterviewRepo } from './interviewPipeline';

/** How many excerpts the fixture transcript makes. */
export const CHUNK_COUNT = chunkTranscript(hourTranscript().slice(0, 200)).length;

export type Step = 'convert' | 'transcribe' | 'extract' | 'write';
export type Behaviour = 'fail-once' | 'hang';

/** The first 200 turns of the hour interview, speakers A (interviewer) and B (teacher). */
export function transcriptPayload(): TranscriptPayload {
  const turns = hourTranscript().slice(0, 200);
  const segments = turns.map((t) => ({ speaker_id: t.speaker === 'TEACHER' ? 1 : 0, label: t.speaker === 'TEACHER' ? 'B' : 'A', text: t.text, start_sec: t.startSec, end_sec: t.endSec }));
  const talk = (label: string) => turns.filter((t) => (t.speaker === 'TEACHER' ? 'B' : 'A') === label).reduce((n, t) => n + t.endSec - t.startSec, 0);
  return {
    segments,
    talk_time: [
      { speaker_id: 0, label: 'A', total_seconds: talk('A'), percentage: 0 },
      { speaker_id: 1, label: 'B', total_seconds: talk('B'), percentage: 0 },
    ],
    full_transcript: '',
    total_duration_sec: turns[turns.length - 1].endSec,
  };
}

export const extractionAnswer = () =>
  JSON.stringify({
    priority_routine: { value: 'reading block', quote: 'when the reading block starts' },
    strengths: [{ value: 'Draws dragons', quote: 'he loves drawing dragons' }],
    prior_strategies: [],
    behavior_includes: [{ value: 'Puts his head down', quote: 'He usually puts his head down' }],
    behavior_excludes: [],
    differential_occurrence: [],
    teacher_explanations: [],
    behavior_descriptions: ['puts his head down'],
    antecedents: [{ id: 'task-too-hard', detail: 'writing', quote: 'says it is too hard for him', readback: 'none' }],
    consequences: [{ id: 'avoid-task', detail: '', quote: 'he has missed most of the writing task', readback: 'none' }],
    setting_events: [],
    function_primary: 'escape',
    function_evidence: 'pushes the paper away',
  });

export const PROSE = 'Analysis\nAccording to the teacher, Sam finds writing too hard. [[task-too-hard]] He then misses most of the task. [[avoid-task]]';

const never = (signal?: AbortSignal) =>
  new Promise<never>((_, reject) => signal?.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError')), { once: true }));

/** What the model checks answer: every model present unless a case says otherwise. */
export interface ModelsOnDisk {
  audio?: () => AudioModelsCheck;
  extractionInstalled?: () => boolean;
}

export function jobHarness(plan: Partial<Record<Step, Behaviour>> = {}, existing?: { store: InterviewRepo }, models: ModelsOnDisk = {}) {
  const store = existing?.store ?? (memoryStorage().storage.interviews as unknown as InterviewRepo);
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  const emit = (event: string, payload: unknown) => listeners.get(event)?.forEach((l) => l(payload));
  const calls: Record<Step | 'cancel' | 'sweep', number> = { convert: 0, transcribe: 0, extract: 0, write: 0, cancel: 0, sweep: 0 };
  let releaseTranscription: (() => void) | null = null;
  const failsNow = (step: Step) => plan[step] === 'fail-once' && calls[step] === 1;

  const audio: AudioEngine = {
    async convertInterviewAudio(_src, id, dir) {
      calls.convert++;
      if (failsNow('convert')) throw new Error('The audio file could not be converted. Try another audio file.');
      return `${dir}/interviews/interview_${id}.wav`;
    },
    transcription: {
      async listen(event, handler) {
        const set = listeners.get(event) ?? new Set();
        set.add(handler);
        listeners.set(event, set);
        return () => set.delete(handler);
      },
      async transcribe() {
      calls.transcribe++;
      if (plan.transcribe === 'hang' && calls.transcribe === 1) {
        emit(PROGRESS_EVENT, { chunks_done: 1, chunks_total: 4 });
        await new Promise<void>((resolve) => (releaseTranscription = resolve));
        throw new Error('cancelled');
      }
      if (failsNow('transcribe')) {
        emit(ERROR_EVENT, { message: 'Transcription stopped before a transcript was ready. Retry transcription.' });
        throw new Error('Transcription stopped before a transcript was ready. Retry transcription.');
      }
      emit(COMPLETE_EVENT, transcriptPayload());
      },
      async cancel() {
        calls.cancel++;
        releaseTranscription?.();
      },
    },
    async checkAudioModels() {
      return models.audio?.() ?? { platform_supported: true, diarization_supported: true, whisper: true, sortformer: true };
    },
    async sweepInterviewWavs() {
      calls.sweep++;
      return 0;
    },
  };

  const manager = new InterviewJobManager({
    store,
    audio,
    dataDir: async () => '/data/corvane-data',
    extractionModelInstalled: async () => models.extractionInstalled?.() ?? true,
    log: () => {},
    retryDelayMs: 10,
    services: async () => ({
      identity: { modelId: 'qwen3.5:4b', runtime: 'llamacpp', template: 'chatml', thinkSuppression: 'none', sampling: { temperature: 0.1, top_p: 0.85, repeat_penalty: 1, num_predict: 3200, num_ctx: 8192 } },
      extract: async (messages, _schema, signal) => {
        if (messages[1].content.startsWith('DOCUMENT:')) return extractionAnswer();
        calls.extract++;
        // The second excerpt's first call is where a hanging model stops.
        if (plan.extract === 'hang' && messages[1].content.startsWith('TRANSCRIPT EXCERPT 2 of') && calls.extract <= 2) return never(signal);
        // Failing once: every call of the first analysis fails, both attempts of every excerpt.
        if (plan.extract === 'fail-once' && calls.extract <= 2 * CHUNK_COUNT) throw new Error('engine stopped');
        return extractionAnswer();
      },
      draft: {
        writeProse: async () => {
          calls.write++;
          if (failsNow('write')) throw new Error('writer failed');
          return PROSE;
        },
        extract: async () => extractionAnswer(),
        loadExemplars: async () => null,
      },
    }),
  });

  const read = async (id: string) => (await store.get(id)) as Interview | null;
  const idle = () => new Promise<void>((resolve) => {
    if (manager.getState().phase === 'idle' && !manager.busy) return resolve();
    const stop = manager.subscribe((s) => {
      if (s.phase === 'idle' && !manager.busy) {
        stop();
        resolve();
      }
    });
  });
  return { manager, store, calls, read, idle, who: { studentId: 'st-1', studentName: 'Sam' } };
}
