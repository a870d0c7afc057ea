// The preview's threads as the page sees them: one build at a time per part,
// a newer preview taking the place of one still waiting, the saved file going
// first, nothing sent before the thread has loaded. A stand-in Worker answers
// when the test says; the thread's own script is exercised by the browser and
// desktop tests.
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import type { TeacherFormDocumentInput } from './teacherFormDocument';
import { formSnapshotFixture } from './teacherFormFixtures';

class StandInWorker {
  static all: StandInWorker[] = [];
  sent: { id: number; input: TeacherFormDocumentInput }[] = [];
  onmessage: ((event: { data: unknown }) => void) | null = null;
  onerror: ((event: { message: string; preventDefault: () => void }) => void) | null = null;
  constructor() {
    StandInWorker.all.push(this);
  }
  postMessage(message: { id: number; input: TeacherFormDocumentInput }) {
    this.sent.push(message);
  }
  terminate() {}
  loaded() {
    this.onmessage?.({ data: { ready: true } });
  }
  /** Answers the message sent last with the bytes of its name. */
  answer() {
    const last = this.sent.at(-1)!;
    this.onmessage?.({ data: { id: last.id, bytes: new TextEncoder().encode(nameOf(last.input)).buffer } });
  }
}

const nameOf = (input: TeacherFormDocumentInput) => input.snapshot.teacherName;
const part = (teacherName: string, which: 'reference' | 'log'): TeacherFormDocumentInput => ({
  snapshot: { ...formSnapshotFixture({ rowCount: 8, behaviors: 2 }), teacherName },
  preview: { part: which },
});
const whole = (teacherName: string): TeacherFormDocumentInput => ({ snapshot: { ...formSnapshotFixture({ rowCount: 8, behaviors: 2 }), teacherName } });

beforeEach(() => {
  StandInWorker.all = [];
  vi.resetModules();
  vi.stubGlobal('Worker', StandInWorker);
});
afterEach(() => vi.unstubAllGlobals());

const settle = () => new Promise((r) => setTimeout(r, 0));

describe('the preview threads', () => {
  test('a waiting preview gives way to a newer one of its part; the saved file goes before previews; nothing is sent before the thread loads', async () => {
    const { renderTeacherFormPreview, renderTeacherFormPdf, PreviewBuildSuperseded } = await import('./renderTeacherFormPdf');
    const outcomes: Record<string, string> = {};
    const track = (name: string, promise: Promise<Blob>) =>
      promise.then(
        async (blob) => void (outcomes[name] = `built ${await blob.text()}`),
        (error: unknown) => void (outcomes[name] = error instanceof PreviewBuildSuperseded ? 'superseded' : `failed ${String(error)}`),
      );

    const first = track('A', renderTeacherFormPreview(part('A', 'reference')));
    expect(StandInWorker.all).toHaveLength(2);
    const [reference, log] = StandInWorker.all;
    // Still loading: A waits, and B takes its place.
    const second = track('B', renderTeacherFormPreview(part('B', 'reference')));
    await settle();
    expect(outcomes.A).toBe('superseded');
    expect(reference.sent).toEqual([]);
    reference.loaded();
    expect(reference.sent.map((m) => nameOf(m.input))).toEqual(['B']);

    // While B runs: C waits, then the saved file comes and goes first, then D replaces C.
    const third = track('C', renderTeacherFormPreview(part('C', 'reference')));
    const saved = track('saved', renderTeacherFormPdf(whole('saved')));
    const fourth = track('D', renderTeacherFormPreview(part('D', 'reference')));
    await settle();
    expect(outcomes.C).toBe('superseded');
    reference.answer();
    expect(reference.sent.map((m) => nameOf(m.input))).toEqual(['B', 'saved']);
    reference.answer();
    expect(reference.sent.map((m) => nameOf(m.input))).toEqual(['B', 'saved', 'D']);
    reference.answer();
    await Promise.all([first, second, third, saved, fourth]);
    expect(outcomes).toEqual({ A: 'superseded', B: 'built B', C: 'superseded', saved: 'built saved', D: 'built D' });
    // The log page's thread was never asked.
    expect(log.sent).toEqual([]);
  });

  test('the two parts are laid out on their own threads side by side', async () => {
    const { renderTeacherFormPreview } = await import('./renderTeacherFormPdf');
    const sheet = renderTeacherFormPreview(part('Ms. Rivera', 'reference'));
    const page = renderTeacherFormPreview(part('Ms. Rivera', 'log'));
    const [reference, log] = StandInWorker.all;
    reference.loaded();
    log.loaded();
    expect([reference.sent.length, log.sent.length]).toEqual([1, 1]);
    expect(reference.sent[0].input.preview?.part).toBe('reference');
    log.answer();
    reference.answer();
    expect(await Promise.all([sheet, page].map(async (p) => (await p).type))).toEqual(['application/pdf', 'application/pdf']);
  });
});
