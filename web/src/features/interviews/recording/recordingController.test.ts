// The recording context over the real recorder and the real job manager: a
// stand-in microphone and MediaRecorder, raw recording files kept in a map,
// and the job harness's in-memory interviews with its scripted audio engine.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { RECORDER_TEXTS, InterviewRecorder } from '../jobs/interviewRecorder';
import { jobHarness, type Behaviour, type Step } from '../jobs/jobManager.fixture';
import { changeDraft, emptyDraft, skipAnswer, startAnswer, togglePick } from './directionDraft';
import { RECORDING_TEXTS, RecordingController } from './recordingController';

/** A microphone whose answer the test releases, and a MediaRecorder that hands over what the test says it captured. */
function fakeMedia({ supported = true }: { supported?: boolean } = {}) {
  const media = {
    captured: [] as string[],
    recorders: 0,
    tracksStopped: 0,
    release: null as (() => void) | null,
    holdMicrophone: false,
  };
  class FakeMediaRecorder {
    static isTypeSupported = (mime: string) => supported && mime === 'audio/mp4';
    state: 'inactive' | 'recording' | 'paused' = 'inactive';
    ondataavailable: ((event: { data: Blob }) => void) | null = null;
    onstop: (() => void) | null = null;
    onerror: (() => void) | null = null;
    constructor(_stream: unknown, options: { mimeType: string }) {
      expect(options.mimeType).toBe('audio/mp4');
      media.recorders++;
    }
    start() {
      this.state = 'recording';
    }
    pause() {
      this.state = 'paused';
    }
    resume() {
      this.state = 'recording';
    }
    stop() {
      this.state = 'inactive';
      queueMicrotask(() => {
        for (const chunk of media.captured) this.ondataavailable?.({ data: new Blob([chunk], { type: 'audio/mp4' }) });
        this.ondataavailable?.({ data: new Blob([]) });
        this.onstop?.();
      });
    }
  }
  const track = { stop: () => media.tracksStopped++, addEventListener: () => {} };
  const stream = { getTracks: () => [track], getAudioTracks: () => [track] };
  vi.stubGlobal('MediaRecorder', FakeMediaRecorder);
  vi.stubGlobal('navigator', {
    mediaDevices: {
      getUserMedia: () =>
        new Promise((resolve) => {
          if (!media.holdMicrophone) return resolve(stream);
          media.release = () => resolve(stream);
        }),
    },
  });
  vi.stubGlobal(
    'AudioContext',
    class {
      createAnalyser = () => ({ fftSize: 256, getFloatTimeDomainData: (samples: Float32Array) => samples.fill(0.1) });
      createMediaStreamSource = () => ({ connect: () => {} });
      createMediaStreamDestination = () => ({ stream: {} });
      resume = async () => {};
      close = async () => {};
    },
  );
  vi.stubGlobal('requestAnimationFrame', (tick: () => void) => setTimeout(tick, 16) as unknown as number);
  vi.stubGlobal('cancelAnimationFrame', (id: number) => clearTimeout(id));
  return media;
}

const recorders: InterviewRecorder[] = [];

function contextHarness(plan: Partial<Record<Step, Behaviour>> = {}, { saveFails = 0 } = {}) {
  const jobs = jobHarness(plan);
  const recorder = new InterviewRecorder(false);
  recorders.push(recorder);
  const files = new Map<string, string>();
  let saves = 0;
  let failuresLeft = saveFails;
  const controller = new RecordingController({
    recorder,
    jobs: async () => jobs.manager,
    interviewExists: async (id) => (await jobs.store.get(id)) !== null,
    saveRecording: async (recording) => {
      if (failuresLeft-- > 0) throw 'The recording could not be saved (No space left on device). Free some disk space, then press Retry.';
      const path = `/data/corvane-data/interviews/rec_${++saves}.m4a`;
      files.set(path, await recording.text());
      return path;
    },
    removeRecording: async (path) => void files.delete(path),
  });
  const interviews = async () => (await jobs.store.listForStudent('st-1')) as { id: string; status: string }[];
  return { controller, jobs, files, interviews, student: { id: 'st-1', name: 'Sam' } };
}

type Harness = ReturnType<typeof contextHarness>;
const settled = (check: () => unknown | Promise<unknown>) => vi.waitFor(check, { timeout: 10_000, interval: 5 });

async function recordSpeech(h: Harness, media: ReturnType<typeof fakeMedia>, chunks: string[]) {
  await h.controller.attach();
  expect(await h.controller.start(h.student)).toEqual({ started: true });
  expect(h.controller.view).toMatchObject({ status: 'recording', isActive: true, studentName: 'Sam', error: null });
  media.captured.push(...chunks);
}

interface Case {
  name: string;
  plan?: Partial<Record<Step, Behaviour>>;
  supported?: boolean;
  saveFails?: number;
  run: (h: Harness, media: ReturnType<typeof fakeMedia>) => Promise<void>;
}

const cases: Case[] = [
  {
    name: 'a recording that captured nothing says so and hands nothing over',
    run: async (h, media) => {
      await recordSpeech(h, media, []);
      await h.controller.stopAndImport(null);
      expect(h.controller.view).toMatchObject({ status: 'idle', isActive: false, error: RECORDING_TEXTS.empty, importFailed: false });
      expect(h.files.size).toBe(0);
      expect(h.jobs.calls.convert).toBe(0);
      h.controller.discard();
      expect(h.controller.view.error).toBeNull();
    },
  },
  {
    name: 'a recording stopped while another interview job runs waits, without an error, and is handed over once the manager is idle',
    plan: { transcribe: 'hang' },
    run: async (h, media) => {
      const other = await h.jobs.manager.start({ studentId: 'st-2', studentName: 'Ana', srcPath: '/picked/other.m4a', direction: null });
      expect(other.started).toBe(true);
      await settled(() => expect(h.jobs.manager.getState().transcriptionProgress).not.toBeNull());
      await recordSpeech(h, media, ['first second ', 'of speech']);
      await h.controller.stopAndImport({ version: 3, routine: 'reading', triggers: [], consequences: [] });
      expect(h.files.size).toBe(1);
      expect(h.controller.view).toMatchObject({ status: 'importing', isActive: true, error: null, importFailed: false });
      // A discard now would lose a saved recording on its way: it is ignored.
      h.controller.discard();
      expect(h.controller.view.isActive).toBe(true);
      expect(await h.interviews()).toEqual([]);

      h.jobs.manager.cancel();
      await settled(async () => expect(await h.interviews()).toHaveLength(1));
      await settled(() => expect(h.controller.view).toMatchObject({ status: 'idle', isActive: false, error: null }));
      const [interview] = (await h.interviews()) as unknown as { direction: unknown; audioPath: string }[];
      expect(interview.direction).toEqual({ version: 3, routine: 'reading', triggers: [], consequences: [] });
      expect(h.files.size).toBe(0);
    },
  },
  {
    name: 'a conversion that fails leaves no interview; Retry hands the saved recording over again',
    plan: { convert: 'fail-once' },
    run: async (h, media) => {
      await recordSpeech(h, media, ['speech']);
      await h.controller.stopAndImport(null);
      await settled(() => expect(h.controller.view).toMatchObject({ error: RECORDING_TEXTS.importIncomplete, importFailed: true, isActive: true }));
      expect(await h.interviews()).toEqual([]);
      expect([...h.files.values()]).toEqual(['speech']);

      await h.controller.retry();
      await settled(() => expect(h.controller.view).toMatchObject({ isActive: false, error: null, importFailed: false }));
      expect(await h.interviews()).toHaveLength(1);
      expect(h.jobs.calls.convert).toBe(2);
      expect(h.files.size).toBe(0);
    },
  },
  {
    name: 'a save that fails keeps the recording in memory; Retry saves it and hands it over',
    saveFails: 1,
    run: async (h, media) => {
      await recordSpeech(h, media, ['kept ', 'in memory']);
      await h.controller.stopAndImport(null);
      expect(h.controller.view).toMatchObject({
        error: 'The recording could not be saved (No space left on device). Free some disk space, then press Retry.',
        importFailed: true,
        isActive: true,
        status: 'importing',
      });
      await h.controller.retry();
      await settled(async () => expect(await h.interviews()).toHaveLength(1));
      await settled(() => expect(h.controller.view.isActive).toBe(false));
    },
  },
  {
    name: 'a discard while the microphone is being asked for wins',
    run: async (h, media) => {
      await h.controller.attach();
      media.holdMicrophone = true;
      const starting = h.controller.start(h.student);
      await settled(() => expect(media.release).not.toBeNull());
      expect(h.controller.view).toMatchObject({ status: 'recording', isActive: true });
      h.controller.discard();
      media.release!();
      expect((await starting).started).toBe(false);
      expect(media.recorders).toBe(0);
      expect(media.tracksStopped).toBe(1);
      expect(h.controller.view).toMatchObject({ status: 'idle', isActive: false, error: null, studentName: null });
    },
  },
  {
    name: 'a web view that cannot record audio/mp4 says so',
    supported: false,
    run: async (h) => {
      await h.controller.attach();
      expect(await h.controller.start(h.student)).toEqual({ started: false, reason: 'recorder-error', message: RECORDER_TEXTS.unsupported });
      expect(RECORDER_TEXTS.unsupported).toBe('Audio recording is not supported in this build.');
      expect(h.controller.view).toMatchObject({ status: 'idle', isActive: false, error: RECORDER_TEXTS.unsupported });
    },
  },
];

describe('the interview recording', () => {
  afterEach(() => {
    // A recording a case left running stops its meter and clock before the stand-ins go.
    for (const recorder of recorders.splice(0)) recorder.discard();
    vi.unstubAllGlobals();
    // The in-memory interviews live in the page's storage.
    localStorage.clear();
  });

  it.each(cases)('$name', async ({ plan, supported, saveFails, run }) => {
    const media = fakeMedia({ supported });
    await run(contextHarness(plan, { saveFails }), media);
  });

  it('refuses a second recording while one is active, and pauses and resumes the clock', async () => {
    const media = fakeMedia();
    const h = contextHarness();
    await recordSpeech(h, media, ['a']);
    expect(await h.controller.start({ id: 'st-2', name: 'Ana' })).toEqual({ started: false, reason: 'busy' });
    h.controller.pause();
    expect(h.controller.view.status).toBe('paused');
    h.controller.resume();
    await settled(() => expect(h.controller.view.elapsedMs).toBeGreaterThan(0));
  });
});

describe('the direction dialog’s choices', () => {
  it('ranks up to three picks in order and closes the ranks when one is unpicked', () => {
    const picks = ['task-too-hard', 'transition', 'whole-class'].reduce((p, id) => togglePick(p, id), [] as string[]);
    expect(togglePick(picks, 'small-group')).toEqual(['task-too-hard', 'transition', 'whole-class']);
    expect(togglePick(picks, 'task-too-hard')).toEqual(['transition', 'whole-class']);
  });

  it('answers the entered direction, the respondent alone, or nothing', () => {
    const blank = emptyDraft();
    expect(startAnswer(blank)).toBeNull();
    expect(skipAnswer(blank)).toBeNull();
    const named = { ...blank, respondentRole: 'The art teacher', routine: ' reading ' };
    expect(skipAnswer(named)).toEqual({ version: 3, routine: '', triggers: [], consequences: [], respondentRole: 'art teacher' });
    expect(startAnswer(named)).toEqual({ version: 3, routine: 'reading', triggers: [], consequences: [], respondentRole: 'art teacher' });
  });

  it('starts the second-function choice over when its candidate changes', () => {
    const draft = changeDraft(emptyDraft(), { consequences: ['avoid-task', 'get-peer-attention'] });
    const chosen = changeDraft(draft, { secondFunction: true });
    expect(startAnswer(chosen)?.secondFunction).toBe(true);
    expect(changeDraft(chosen, { routine: 'math' }).secondFunction).toBe(true);
    expect(changeDraft(chosen, { consequences: ['avoid-task', 'get-object'] }).secondFunction).toBe(false);
  });
});
