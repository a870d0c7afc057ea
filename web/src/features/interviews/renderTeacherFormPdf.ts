// The teacher form's PDF bytes. The renderer and the document's module load
// on first use, with the screen that prints, never with the first paint.
//
// The live preview is laid out on threads of its own, one per part of the
// form it shows, so the parts are laid out side by side and the page stays
// free for typing; where the web view gives no worker, it is laid out on the
// page's thread as the saved file is.
import type { PreviewPart, TeacherFormDocumentInput } from './teacherFormDocument';

export async function renderTeacherFormPdf(input: TeacherFormDocumentInput): Promise<Blob> {
  const [{ pdf }, { TeacherFormPdfDocument }] = await Promise.all([import('@react-pdf/renderer'), import('./TeacherFormPdfDocument')]);
  return pdf(TeacherFormPdfDocument(input)).toBlob();
}

type Answer = { id: number; bytes?: ArrayBuffer; error?: string; ready?: boolean };
interface Lane {
  worker: Worker;
  waiting: Map<number, { input: TeacherFormDocumentInput; resolve: (blob: Blob) => void; reject: (error: Error) => void }>;
}

let lanes: Map<PreviewPart, Lane> | null = null;
// Set once a worker could not start (a policy or a web view without module workers): every build then runs on the page.
let workersRefused = typeof Worker === 'undefined';
let nextId = 0;

function onPage(input: TeacherFormDocumentInput) {
  return renderTeacherFormPdf(input);
}

/** Gives up on the workers: what they still owe is built on the page instead. */
function refuseWorkers(error: unknown) {
  if (workersRefused) return;
  workersRefused = true;
  console.error('[teacher-form] the preview worker could not start; laying out on the page:', error);
  for (const lane of lanes?.values() ?? []) {
    lane.worker.terminate();
    for (const job of lane.waiting.values()) onPage(job.input).then(job.resolve, job.reject);
    lane.waiting.clear();
  }
  lanes = null;
}

function startLane(): Lane {
  const worker = new Worker(new URL('./renderTeacherFormPdf.worker.ts', import.meta.url), { type: 'module' });
  const lane: Lane = { worker, waiting: new Map() };
  worker.onmessage = (event: MessageEvent<Answer>) => {
    const { id, bytes, error } = event.data;
    const job = lane.waiting.get(id);
    if (!job) return;
    lane.waiting.delete(id);
    if (bytes) job.resolve(new Blob([bytes], { type: 'application/pdf' }));
    else job.reject(new Error(error ?? 'the preview could not be laid out'));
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

/** A preview part's PDF, laid out on that part's own thread when there is one. */
export function renderTeacherFormPreview(input: TeacherFormDocumentInput): Promise<Blob> {
  warmTeacherFormPreview();
  const lane = lanes?.get(input.preview?.part ?? 'log');
  if (workersRefused || !lane) return onPage(input);
  return new Promise((resolve, reject) => {
    const id = ++nextId;
    lane.waiting.set(id, { input, resolve, reject });
    lane.worker.postMessage({ id, input });
  });
}
