// Lays out and writes the teacher form's PDF away from the page's thread, so
// typing on the form never waits for the preview. Each message is one
// document input; the answer carries the bytes (handed over, not copied) or
// the error's text, under the message's id.
import type { TeacherFormDocumentInput } from './teacherFormDocument';
import { teacherFormPdfBytes } from './teacherFormPdfBytes';

const scope = self as unknown as {
  onmessage: ((event: MessageEvent<{ id: number; input: TeacherFormDocumentInput }>) => void) | null;
  postMessage: (message: unknown, transfer?: Transferable[]) => void;
};

scope.onmessage = async (event) => {
  const { id, input } = event.data;
  try {
    const started = performance.now();
    const made = await teacherFormPdfBytes(input);
    const bytes = made.byteOffset === 0 && made.byteLength === made.buffer.byteLength ? (made.buffer as ArrayBuffer) : (made.slice().buffer as ArrayBuffer);
    // How long the layout took on this thread, for the page's performance marks.
    scope.postMessage({ id, bytes, ms: performance.now() - started }, [bytes]);
  } catch (error) {
    scope.postMessage({ id, error: error instanceof Error ? error.message : String(error) });
  }
};
// Loaded: the page may count on this thread from now on.
scope.postMessage({ ready: true });
