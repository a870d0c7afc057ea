import { describe, expect, it, vi } from 'vitest';
import type { InterviewStatus } from '../record/interviewTypes';
import { CHUNK_COUNT, jobHarness, type Behaviour, type Step } from './jobManager.fixture';

type Harness = ReturnType<typeof jobHarness>;

async function waitForStatus(h: Harness, id: string, status: InterviewStatus) {
  await vi.waitFor(async () => expect((await h.read(id))?.status).toBe(status), { timeout: 5000, interval: 5 });
}

/** Imports a recording and confirms the speakers once they are asked for; answers the interview id. */
async function importAndConfirm(h: Harness): Promise<string> {
  const answer = await h.manager.start({ ...h.who, srcPath: '/picked/interview.m4a', direction: null });
  if (!answer.started) throw new Error(`not started: ${answer.reason}`);
  await h.idle();
  const interview = await h.read(answer.interviewId);
  if (interview?.status === 'roles-pending') {
    expect(interview.speakerRoles).toEqual({ teacher: 'B', interviewer: 'A' });
    await h.manager.confirmRoles(answer.interviewId, h.who);
    await h.idle();
  }
  return answer.interviewId;
}

/** Starts an import whose model hangs on the second excerpt, and waits until it does. */
async function untilSecondExcerpt(h: Harness): Promise<{ interviewId: string }> {
  const answer = await h.manager.start({ ...h.who, srcPath: '/picked/interview.m4a', direction: null });
  if (!answer.started) throw new Error('not started');
  await waitForStatus(h, answer.interviewId, 'roles-pending');
  await h.idle();
  await h.manager.confirmRoles(answer.interviewId, h.who);
  await vi.waitFor(() => expect(h.calls.extract).toBe(2));
  return answer;
}

describe('the interview job manager', () => {
  it('follows an import to "ready", sweeping the audio folder first', async () => {
    const h = jobHarness();
    const id = await importAndConfirm(h);
    const interview = await h.read(id);
    expect(h.calls.sweep).toBe(1);
    expect(interview).toMatchObject({ status: 'ready', error: null, audioPath: `/data/corvane-data/interviews/interview_${id}.wav` });
    expect(interview?.document?.citedKeys).toEqual(['task-too-hard', 'avoid-task']);
    expect(interview?.analysisState?.pendingIntent).toBeNull();
    expect(interview?.evidence?.chips.map((c) => c.id)).toEqual(['task-too-hard', 'avoid-task']);
    expect(h.calls.extract).toBe(CHUNK_COUNT);
  });

  const failures: { step: Step; after: InterviewStatus | 'no row'; error: string | null; retry: 'start' | 'resume' | 'redraft'; final: InterviewStatus }[] = [
    { step: 'convert', after: 'no row', error: null, retry: 'start', final: 'ready' },
    { step: 'transcribe', after: 'error', error: 'Transcription stopped before a transcript was ready. Retry transcription.', retry: 'resume', final: 'ready' },
    { step: 'extract', after: 'error', error: 'No transcript sections could be analyzed. Retry failed sections.', retry: 'resume', final: 'ready' },
    { step: 'write', after: 'ready', error: 'The written draft could not be generated; showing the structured summary instead.', retry: 'redraft', final: 'ready' },
  ];

  it.each(failures)('a $step step failing once leaves "$after", and $retry brings it to "$final"', async ({ step, after, error, retry, final }) => {
    const h = jobHarness({ [step]: 'fail-once' as Behaviour });
    const first = await h.manager.start({ ...h.who, srcPath: '/picked/interview.m4a', direction: null });
    expect(first.started).toBe(true);
    await h.idle();
    let id = first.started ? first.interviewId : '';
    let interview = await h.read(id);
    if (interview?.status === 'roles-pending') {
      await h.manager.confirmRoles(id, h.who);
      await h.idle();
      interview = await h.read(id);
    }
    if (after === 'no row') expect(interview).toBeNull();
    else expect(interview).toMatchObject({ status: after, error });
    if (step === 'write') expect(interview?.document?.citedKeys).toBeNull();

    if (retry === 'start') id = await importAndConfirm(h);
    else {
      const again = retry === 'resume' ? await h.manager.resume(id, h.who) : await h.manager.redraft(id, h.who);
      expect(again.started).toBe(true);
      await h.idle();
      if ((await h.read(id))?.status === 'roles-pending') {
        await h.manager.confirmRoles(id, h.who);
        await h.idle();
      }
    }
    const done = await h.read(id);
    expect(done).toMatchObject({ status: final, error: null });
    expect(done?.document?.citedKeys).toEqual(['task-too-hard', 'avoid-task']);
  });

  it('cancelling a transcription pauses the interview; resuming transcribes it again', async () => {
    const h = jobHarness({ transcribe: 'hang' });
    const answer = await h.manager.start({ ...h.who, srcPath: '/picked/interview.m4a', direction: null });
    if (!answer.started) throw new Error('not started');
    await vi.waitFor(() => expect(h.manager.getState().transcriptionProgress).toEqual({ done: 1, total: 4 }));
    expect(h.manager.getState().phase).toBe('running');
    h.manager.cancel();
    expect(h.manager.getState().phase).toBe('cancelling');
    await h.idle();
    expect(await h.read(answer.interviewId)).toMatchObject({ status: 'paused', error: null });
    expect(h.calls.cancel).toBe(1);
    await h.manager.resume(answer.interviewId, h.who);
    await waitForStatus(h, answer.interviewId, 'roles-pending');
    await h.idle();
    expect(h.calls.transcribe).toBe(2);
  });

  it('cancelling during extraction keeps the finished excerpts, and resuming extracts only the rest', async () => {
    const h = jobHarness({ extract: 'hang' });
    const answer = await untilSecondExcerpt(h);
    h.manager.cancel();
    await h.idle();
    const paused = await h.read(answer.interviewId);
    expect(paused).toMatchObject({ status: 'paused', error: null });
    expect(paused?.analysisState?.chunks.map((c) => c.status)).toEqual(['succeeded', ...Array(CHUNK_COUNT - 1).fill('pending')]);
    expect(paused?.analysisState?.pendingIntent).toBeNull();
    await h.manager.resume(answer.interviewId, h.who);
    await h.idle();
    expect(await h.read(answer.interviewId)).toMatchObject({ status: 'ready', error: null });
    expect(h.calls.extract).toBe(2 + CHUNK_COUNT - 1);
  });

  it('a page started again mid-extraction resumes the interview at the first unfinished excerpt', async () => {
    const first = jobHarness({ extract: 'hang' });
    const answer = await untilSecondExcerpt(first);
    await waitForStatus(first, answer.interviewId, 'extracting');
    // The first page is gone with its job hanging; a second page over the same database takes over.
    const second = jobHarness({}, { store: first.store });
    await second.manager.autoResumeForStudent(first.who.studentId, first.who.studentName);
    await waitForStatus(second, answer.interviewId, 'ready');
    expect(second.calls.extract).toBe(CHUNK_COUNT - 1);
    expect(second.calls.transcribe).toBe(0);
  });

  it('refuses a second job while one runs', async () => {
    const h = jobHarness({ transcribe: 'hang' });
    const one = await h.manager.start({ ...h.who, srcPath: '/a.m4a', direction: null });
    expect(one.started).toBe(true);
    expect(await h.manager.start({ ...h.who, srcPath: '/b.m4a', direction: null })).toEqual({ started: false, reason: 'busy' });
    expect(await h.manager.preflight()).toEqual({ ok: false, reason: 'busy' });
    h.manager.cancel();
    await h.idle();
  });

  it('answers that a re-draft needs a new analysis when the evidence is stale', async () => {
    const h = jobHarness();
    const id = await importAndConfirm(h);
    await h.store.update(id, { speakerRoles: { teacher: 'A', interviewer: 'B' } });
    expect(await h.manager.redraft(id, h.who)).toEqual({ started: false, reason: 'analysis-update-required', message: 'Analysis needs updating. Re-analyze transcript.' });
  });

  const WHISPER = { id: 'whisper-medium-en', label: 'Speech-to-text (Whisper medium.en)', size: '~1.5 GB', required: true };
  const SORTFORMER = { id: 'sortformer', label: 'Speaker separation (Sortformer)', size: '~469 MB', required: false };
  const LOOKOUT = { id: 'qwen3.5:4b', label: 'Corvane Lookout', size: '~3 GB', required: true };
  const present = { platform_supported: true, diarization_supported: true, whisper: true, sortformer: true };
  it.each([
    { name: 'everything present', audio: present, extraction: true, answer: { ok: true } },
    { name: 'no platform support', audio: { ...present, platform_supported: false, whisper: false }, extraction: false, answer: { ok: false, reason: 'platform' } },
    { name: 'every model missing', audio: { ...present, whisper: false, sortformer: false }, extraction: false, answer: { ok: false, reason: 'models', missing: [WHISPER, SORTFORMER, LOOKOUT] } },
    { name: 'separation unsupported and absent', audio: { ...present, diarization_supported: false, sortformer: false }, extraction: true, answer: { ok: true } },
    { name: 'only the separation model missing', audio: { ...present, sortformer: false }, extraction: true, answer: { ok: false, reason: 'models', missing: [SORTFORMER] } },
    { name: 'only the extraction model missing', audio: present, extraction: false, answer: { ok: false, reason: 'models', missing: [LOOKOUT] } },
  ])('checks the models before a job: $name', async ({ audio, extraction, answer }) => {
    const h = jobHarness({}, undefined, { audio: () => audio, extractionInstalled: () => extraction });
    expect(await h.manager.preflight()).toEqual(answer);
  });

  it('sees a model downloaded since the last check, asking the audio engine again', async () => {
    let whisper = false;
    const h = jobHarness({}, undefined, { audio: () => ({ ...present, whisper }) });
    expect(await h.manager.preflight()).toEqual({ ok: false, reason: 'models', missing: [WHISPER] });
    whisper = true;
    expect(await h.manager.preflight()).toEqual({ ok: true });
    expect(await h.manager.platformSupported()).toBe(true);
  });
});
