// The teacher form's PDF bytes, and the drawing of its live preview. The
// renderer and the document's module load on first use, with the screen that
// prints, never with the first paint.
//
// The live preview is laid out on threads of its own, one per part of the
// form it shows, so the parts are laid out side by side and the page stays
// free for typing; each part comes back as the list of shapes and text runs
// its page is drawn with, never as a PDF to be read again. The saved file is
// made on a third thread, ahead of the save when the form rests. Where the
// web view gives no worker, everything is laid out on the page's thread.
import type { TeacherFormDrawing } from './teacherFormPdfBytes';
import { teacherFormFileName, type PreviewPart, type TeacherFormDocumentInput } from './teacherFormDocument';

export type { TeacherFormDrawing } from './teacherFormPdfBytes';

/** What a thread is asked to make of an input: the preview's drawing, or the PDF to save. */
export type FormWork = 'drawing' | 'pdf';
type Made<W extends FormWork> = W extends 'drawing' ? TeacherFormDrawing : Blob;

/** The work on the page's own thread. */
async function makeOnPage<W extends FormWork>(work: W, input: TeacherFormDocumentInput): Promise<Made<W>> {
  const made = await import('./teacherFormPdfBytes');
  if (work === 'drawing') return (await made.teacherFormDrawing(input)) as Made<W>;
  return new Blob([(await made.teacherFormPdfBytes(input)) as Uint8Array<ArrayBuffer>], { type: 'application/pdf' }) as Made<W>;
}

type Answer = { id?: number; bytes?: ArrayBuffer; drawing?: TeacherFormDrawing; error?: string; ready?: boolean; ms?: number };
interface Job {
  id: number;
  work: FormWork;
  input: TeacherFormDocumentInput;
  /** A preview's build gives way to a newer one of the same part while it waits; a saved file's never does. */
  preview: boolean;
  resolve: (made: TeacherFormDrawing | Blob) => void;
  reject: (error: Error) => void;
}
interface Lane {
  worker: Worker;
  ready: boolean;
  // One job at a time goes to the thread; the rest wait here, so a newer preview can take a waiting one's place.
  running: Job | null;
  waiting: Job[];
}

/** The error a preview's build ends with when a newer build of its part took its place before it began. */
export class PreviewBuildSuperseded extends Error {
  constructor() {
    super('a newer preview took its place');
  }
}

// A thread for each preview part, and one that makes the whole form to save.
type LaneName = PreviewPart | 'whole';
let lanes: Map<LaneName, Lane> | null = null;
// Set once a worker could not start (a policy or a web view without module workers): every build then runs on the page.
let workersRefused = typeof Worker === 'undefined';
let nextId = 0;

/** Gives up on the workers: what they still owe is built on the page instead. */
function refuseWorkers(error: unknown) {
  if (workersRefused) return;
  workersRefused = true;
  console.error('[teacher-form] the preview worker could not start; laying out on the page:', error);
  for (const lane of lanes?.values() ?? []) {
    lane.worker.terminate();
    for (const job of [...(lane.running ? [lane.running] : []), ...lane.waiting]) makeOnPage(job.work, job.input).then(job.resolve, job.reject);
    lane.running = null;
    lane.waiting = [];
  }
  lanes = null;
}

function pump(lane: Lane) {
  if (!lane.ready || lane.running || lane.waiting.length === 0) return;
  const job = lane.waiting.shift()!;
  lane.running = job;
  lane.worker.postMessage({ id: job.id, work: job.work, input: job.input });
}

function startLane(): Lane {
  const worker = new Worker(new URL('./renderTeacherFormPdf.worker.ts', import.meta.url), { type: 'module' });
  const lane: Lane = { worker, ready: false, running: null, waiting: [] };
  worker.onmessage = (event: MessageEvent<Answer>) => {
    const { id, bytes, drawing, error, ready, ms } = event.data;
    if (ready) {
      performance.mark('teacher-form-worker-ready');
      lane.ready = true;
    } else if (lane.running && lane.running.id === id) {
      const job = lane.running;
      lane.running = null;
      if (ms !== undefined) {
        const measured = { start: performance.now() - ms, duration: ms };
        performance.measure(job.preview ? 'teacher-form-preview-layout' : 'teacher-form-export-layout', measured);
        // Each part's drawing on its own, for the benchmark that says where a preview's time goes.
        if (job.work === 'drawing') performance.measure(`teacher-form-drawing-layout:${job.input.preview?.part ?? 'log'}`, measured);
      }
      if (drawing) job.resolve(drawing);
      else if (bytes) job.resolve(new Blob([bytes], { type: 'application/pdf' }));
      else job.reject(new Error(error ?? 'the preview could not be laid out'));
    }
    pump(lane);
  };
  // A script error while loading (refused, or a failed import) arrives here, never as an answer.
  worker.onerror = (event) => {
    event.preventDefault();
    refuseWorkers(event.message || 'the worker failed to load');
  };
  return lane;
}

/** Starts the named threads that are not running yet. */
function startLanes(names: LaneName[]) {
  if (workersRefused) return;
  try {
    lanes ??= new Map();
    for (const name of names) if (!lanes.has(name)) lanes.set(name, startLane());
  } catch (error) {
    refuseWorkers(error);
  }
}

/**
 * Starts the preview's threads ahead of the first build, so that loading the
 * renderer overlaps the screen's own loading.
 */
export const warmTeacherFormPreview = () => startLanes(['reference', 'log']);

/**
 * Starts the thread that makes the whole form, once the first preview is in
 * view: loading it then does not slow the first preview down, and it is
 * loaded by the time the form is saved.
 */
export const warmTeacherFormSaving = () => startLanes(['whole']);

/** Whether the preview is laid out away from the page's thread. */
export const previewLaidOutOffPage = () => !workersRefused;

function makeIn<W extends FormWork>(part: LaneName, work: W, input: TeacherFormDocumentInput, preview: boolean): Promise<Made<W>> {
  if (part === 'whole') warmTeacherFormSaving();
  else warmTeacherFormPreview();
  const lane = lanes?.get(part);
  if (workersRefused || !lane) return makeOnPage(work, input);
  return new Promise<Made<W>>((resolve, reject) => {
    const job: Job = { id: ++nextId, work, input, preview, resolve: resolve as (made: TeacherFormDrawing | Blob) => void, reject };
    if (preview) {
      for (const stale of lane.waiting.filter((j) => j.preview)) stale.reject(new PreviewBuildSuperseded());
      lane.waiting = lane.waiting.filter((j) => !j.preview);
      lane.waiting.push(job);
    } else {
      // The user waits for the saved file: it goes before any preview.
      lane.waiting.unshift(job);
    }
    pump(lane);
  });
}

/**
 * A preview part's drawing, laid out on that part's own thread when there is
 * one. Calls may overlap: one waiting for the thread gives way to a newer
 * call for the same part (it fails with `PreviewBuildSuperseded`).
 */
export const drawTeacherFormPreview = (input: TeacherFormDocumentInput) => makeIn(input.preview?.part ?? 'log', 'drawing', input, true);

// The whole form made ahead for the form on screen, with the input it was made from.
let prepared: { key: string; blob: Promise<Blob>; at: number } | null = null;
// Bytes made longer ago than this are made again, so the file's creation time stays close to the save.
const PREPARED_FOR_MS = 10 * 60_000;

/**
 * Makes the whole form's PDF ahead, on its own thread, for the form as it now
 * stands, so that saving it need not wait for the layout. A newer call takes
 * the place of one that has not begun. Nothing is made where there is no
 * thread for it: the page's own thread is kept for the user.
 */
export function prepareTeacherFormPdf(input: TeacherFormDocumentInput): void {
  warmTeacherFormSaving();
  if (workersRefused || !lanes) return;
  const key = JSON.stringify(input);
  if (prepared?.key === key && Date.now() - prepared.at < PREPARED_FOR_MS) return;
  const blob = makeIn('whole', 'pdf', input, true);
  // A build that gave way is simply not kept; saving makes its own.
  blob.catch(() => {
    if (prepared?.blob === blob) prepared = null;
  });
  prepared = { key, blob, at: Date.now() };
}

/**
 * The form's PDF to save: the one made ahead when it was made from the same
 * input (the same bytes, but for the creation time: when it was made),
 * otherwise made now on the whole form's thread, and on the page's thread
 * where there is none.
 */
export async function renderTeacherFormPdf(input: TeacherFormDocumentInput): Promise<Blob> {
  const ahead = prepared?.key === JSON.stringify(input) && Date.now() - prepared.at < PREPARED_FOR_MS ? prepared.blob : null;
  if (ahead) {
    try {
      return await ahead;
    } catch {
      // Gave way or failed: made afresh below.
    }
  }
  return makeIn('whole', 'pdf', input, false);
}

/**
 * The whole form to save, with the name the save panel offers:
 * "Teacher Form - {student} - {today}.pdf".
 */
export async function buildTeacherFormPdf(data: TeacherFormDocumentInput): Promise<{ blob: Blob; filename: string }> {
  const blob = await renderTeacherFormPdf(data);
  return { blob, filename: teacherFormFileName(data.snapshot.studentName) };
}
