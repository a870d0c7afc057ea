// Lays out the teacher form away from the page's thread, so typing on the
// form never waits for it. Each message is one document input and what to
// make of it: the preview's drawing (plain data, copied across) or the PDF
// to save (its bytes handed over, not copied); the answer carries it, or the
// error's text, under the message's id.
import type { FormWork } from './renderTeacherFormPdf';
import type { TeacherFormDocumentInput } from './teacherFormDocument';
import { teacherFormDrawing, teacherFormPdfBytes } from './teacherFormPdfBytes';

const scope = self as unknown as {
  onmessage: ((event: MessageEvent<{ id: number; work: FormWork; input: TeacherFormDocumentInput }>) => void) | null;
  postMessage: (message: unknown, transfer?: Transferable[]) => void;
};

scope.onmessage = async (event) => {
  const { id, work, input } = event.data;
  try {
    const started = performance.now();
    if (work === 'drawing') {
      const drawing = await teacherFormDrawing(input);
      // How long the layout took on this thread, for the page's performance marks.
      scope.postMessage({ id, drawing, ms: performance.now() - started });
      return;
    }
    const made = await teacherFormPdfBytes(input);
    const bytes = made.byteOffset === 0 && made.byteLength === made.buffer.byteLength ? (made.buffer as ArrayBuffer) : (made.slice().buffer as ArrayBuffer);
    scope.postMessage({ id, bytes, ms: performance.now() - started }, [bytes]);
  } catch (error) {
    scope.postMessage({ id, error: error instanceof Error ? error.message : String(error) });
  }
};
// Loaded: the page may count on this thread from now on.
scope.postMessage({ ready: true });
