// @vitest-environment node
// The preview's threads as the page sees them: one build at a time per part,
// a newer preview taking the place of one still waiting, previews asked for
// drawings and the saved file for PDF bytes, the saved file going first,
// nothing sent before the thread has loaded. A stand-in Worker answers
// when the test says; the thread's own script is exercised by the browser and
// desktop tests.
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import type { TeacherFormDrawing } from './renderTeacherFormPdf';
import type { TeacherFormDocumentInput } from './teacherFormDocument';
import { formSnapshotFixture } from './teacherFormFixtures';

class StandInWorker {
  static all: StandInWorker[] = [];
  sent: { id: number; work: string; input: TeacherFormDocumentInput }[] = [];
  onmessage: ((event: { data: unknown }) => void) | null = null;
  onerror: ((event: { message: string; preventDefault: () => void }) => void) | null = null;
  constructor() {
    StandInWorker.all.push(this);
  }
  postMessage(message: { id: number; work: string; input: TeacherFormDocumentInput }) {
    this.sent.push(message);
  }
  terminate() {}
  loaded() {
    this.onmessage?.({ data: { ready: true } });
  }
  /** Answers the message sent last with what it asked for, made of its name: a drawing of it, or its bytes. */
  answer() {
    const last = this.sent.at(-1)!;
    const name = nameOf(last.input);
    if (last.work === 'drawing') this.onmessage?.({ data: { id: last.id, drawing: drawingOf(name) } });
    else this.onmessage?.({ data: { id: last.id, bytes: new TextEncoder().encode(name).buffer } });
  }
}

const nameOf = (input: TeacherFormDocumentInput) => input.snapshot.teacherName;
const drawingOf = (name: string): TeacherFormDrawing => ({
  pageCount: 1,
  pages: [{ width: 792, height: 612, ops: [{ op: 'text', text: name, font: 'Helvetica', size: 9, color: '#1D1D1D', opacity: 1, x: 32, y: 40, advance: 40, offsets: [0], matrix: [1, 0, 0, 1] }] }],
});
const drawnName = (drawing: TeacherFormDrawing) => {
  const op = drawing.pages[0].ops[0];
  return op.op === 'text' ? op.text : null;
};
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
  test('a waiting preview gives way to a newer one of its part; nothing is sent before the thread loads', async () => {
    const { drawTeacherFormPreview, PreviewBuildSuperseded } = await import('./renderTeacherFormPdf');
    const outcomes: Record<string, string> = {};
    const track = (name: string, promise: Promise<TeacherFormDrawing>) =>
      promise.then(
        (drawing) => void (outcomes[name] = `drawn ${drawnName(drawing)}`),
        (error: unknown) => void (outcomes[name] = error instanceof PreviewBuildSuperseded ? 'superseded' : `failed ${String(error)}`),
      );

    const first = track('A', drawTeacherFormPreview(part('A', 'reference')));
    expect(StandInWorker.all).toHaveLength(2);
    const [reference, log] = StandInWorker.all;
    // Still loading: A waits, and B takes its place.
    const second = track('B', drawTeacherFormPreview(part('B', 'reference')));
    await settle();
    expect(outcomes.A).toBe('superseded');
    expect(reference.sent).toEqual([]);
    reference.loaded();
    expect(reference.sent.map((m) => [m.work, nameOf(m.input)])).toEqual([['drawing', 'B']]);

    // While B runs: C waits, then D takes its place.
    const third = track('C', drawTeacherFormPreview(part('C', 'reference')));
    const fourth = track('D', drawTeacherFormPreview(part('D', 'reference')));
    await settle();
    expect(outcomes.C).toBe('superseded');
    reference.answer();
    expect(reference.sent.map((m) => nameOf(m.input))).toEqual(['B', 'D']);
    reference.answer();
    await Promise.all([first, second, third, fourth]);
    expect(outcomes).toEqual({ A: 'superseded', B: 'drawn B', C: 'superseded', D: 'drawn D' });
    // The other threads were never asked.
    expect(log.sent).toEqual([]);
  });

  test('the two parts are laid out on their own threads side by side', async () => {
    const { drawTeacherFormPreview } = await import('./renderTeacherFormPdf');
    const sheet = drawTeacherFormPreview(part('Ms. Rivera', 'reference'));
    const page = drawTeacherFormPreview(part('Ms. Rivera', 'log'));
    const [reference, log] = StandInWorker.all;
    reference.loaded();
    log.loaded();
    expect([reference.sent.length, log.sent.length]).toEqual([1, 1]);
    expect(reference.sent[0].input.preview?.part).toBe('reference');
    log.answer();
    reference.answer();
    expect((await Promise.all([sheet, page])).map(drawnName)).toEqual(['Ms. Rivera', 'Ms. Rivera']);
  });

  test('the whole form made ahead is what a save of the same form gets; a changed form is made afresh, before any making ahead', async () => {
    const { prepareTeacherFormPdf, renderTeacherFormPdf } = await import('./renderTeacherFormPdf');
    prepareTeacherFormPdf(whole('Ms. Rivera'));
    // The whole form's thread alone: no preview has asked for its threads.
    expect(StandInWorker.all).toHaveLength(1);
    const [made] = StandInWorker.all;
    made.loaded();
    expect(made.sent.map((m) => [m.work, nameOf(m.input)])).toEqual([['pdf', 'Ms. Rivera']]);
    // Asked again for the same form: nothing more is made.
    prepareTeacherFormPdf(whole('Ms. Rivera'));
    made.answer();
    expect(await (await renderTeacherFormPdf(whole('Ms. Rivera'))).text()).toBe('Ms. Rivera');
    expect(made.sent).toHaveLength(1);

    // The form changed: making it ahead has begun when the save of another form comes; the save goes first after it.
    prepareTeacherFormPdf(whole('Mr. Okafor'));
    prepareTeacherFormPdf(whole('Mr. Diaz'));
    const saved = renderTeacherFormPdf(whole('Ms. Lee'));
    expect(made.sent.map((m) => nameOf(m.input))).toEqual(['Ms. Rivera', 'Mr. Okafor']);
    made.answer();
    expect(made.sent.map((m) => nameOf(m.input)).at(-1)).toBe('Ms. Lee');
    made.answer();
    expect(await (await saved).text()).toBe('Ms. Lee');
    expect(made.sent.map((m) => nameOf(m.input)).at(-1)).toBe('Mr. Diaz');
  });
});
