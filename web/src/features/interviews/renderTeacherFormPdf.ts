// The teacher form's PDF bytes. The renderer and the document's module load
// on first use, with the screen that prints, never with the first paint.
//
// The live preview is laid out on threads of its own, one per part of the
// form it shows, so the parts are laid out side by side and the page stays
// free for typing; the saved file is made on one of them too. Where the web
// view gives no worker, everything is laid out on the page's thread.
import type { PreviewPart, TeacherFormDocumentInput } from './teacherFormDocument';

/** The PDF on the page's own thread. */
async function renderOnPage(input: TeacherFormDocumentInput): Promise<Blob> {
  const [{ pdf }, { TeacherFormPdfDocument }] = await Promise.all([import('@react-pdf/renderer'), import('./TeacherFormPdfDocument')]);
  return pdf(TeacherFormPdfDocument(input)).toBlob();
}

type Answer = { id?: number; bytes?: ArrayBuffer; error?: string; ready?: boolean; ms?: number };
interface Job {
  id: number;
  input: TeacherFormDocumentInput;
  /** A preview's build gives way to a newer one of the same part while it waits; a saved file's never does. */
  preview: boolean;
  resolve: (blob: Blob) => void;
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

let lanes: Map<PreviewPart, Lane> | null = null;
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
    for (const job of [...(lane.running ? [lane.running] : []), ...lane.waiting]) renderOnPage(job.input).then(job.resolve, job.reject);
    lane.running = null;
    lane.waiting = [];
  }
  lanes = null;
}

function pump(lane: Lane) {
  if (!lane.ready || lane.running || lane.waiting.length === 0) return;
  const job = lane.waiting.shift()!;
  lane.running = job;
  lane.worker.postMessage({ id: job.id, input: job.input });
}

function startLane(): Lane {
  const worker = new Worker(new URL('./renderTeacherFormPdf.worker.ts', import.meta.url), { type: 'module' });
  const lane: Lane = { worker, ready: false, running: null, waiting: [] };
  worker.onmessage = (event: MessageEvent<Answer>) => {
    const { id, bytes, error, ready, ms } = event.data;
    if (ready) {
      performance.mark('teacher-form-worker-ready');
      lane.ready = true;
    } else if (lane.running && lane.running.id === id) {
      const job = lane.running;
      lane.running = null;
      if (ms !== undefined) performance.measure(job.preview ? 'teacher-form-preview-layout' : 'teacher-form-export-layout', { start: performance.now() - ms, duration: ms });
      if (bytes) job.resolve(new Blob([bytes], { type: 'application/pdf' }));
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

/**
 * Starts the preview's threads ahead of the first build, so that loading the
 * renderer overlaps the screen's own loading.
 */
export function warmTeacherFormPreview(): void {
  if (workersRefused || lanes) return;
  try {
    lanes = new Map([
      ['reference', startLane()],
      ['log', startLane()],
    ]);
  } catch (error) {
    refuseWorkers(error);
  }
}

/** Whether the preview is laid out away from the page's thread. */
export const previewLaidOutOffPage = () => !workersRefused;

function renderIn(part: PreviewPart, input: TeacherFormDocumentInput, preview: boolean): Promise<Blob> {
  warmTeacherFormPreview();
  const lane = lanes?.get(part);
  if (workersRefused || !lane) return renderOnPage(input);
  return new Promise((resolve, reject) => {
    const job: Job = { id: ++nextId, input, preview, resolve, reject };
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
 * A preview part's PDF, laid out on that part's own thread when there is one.
 * Calls may overlap: one waiting for the thread gives way to a newer call for
 * the same part (it fails with `PreviewBuildSuperseded`).
 */
export const renderTeacherFormPreview = (input: TeacherFormDocumentInput) => renderIn(input.preview?.part ?? 'log', input, true);

/**
 * The form's PDF to save. It is made on the reference sheet's thread where
 * there is one: the renderer there is loaded and well run in by the preview
 * (the sheet's example row is a log row, so that thread has laid out every
 * kind of part the form has), and the page stays free while the whole form is
 * laid out. The bytes are the same wherever it is made.
 */
export const renderTeacherFormPdf = (input: TeacherFormDocumentInput) => renderIn('reference', input, false);
