// Lays out and writes a report's PDF away from the page's thread, so the
// export workspace stays responsive while a long report is laid out. Each
// message is the models (figures already drawn as pictures) and whether to
// add the preview's outline; the answer carries the bytes (handed over, not
// copied) or the error's text, under the message's id. With the outline, the
// answer also carries the file as exported, written from the same layout.
// Asked for the first pages alone, it answers with a file of them, laid out
// from the head of the text (or with none, when that gains nothing).
import type { RasterDocumentModel } from '../documentModel';
import { writeFirstPages, writePdfFiles } from './pdfFiles';

export interface LayoutRequest {
  id: number;
  models: RasterDocumentModel[];
  previewOutline: boolean;
  /** Only the first pages, the figures of these ids still being drawn. */
  firstPages?: { pending: string[] };
}

export type LayoutAnswer =
  | { ready: true }
  | { id: number; firstPages: ArrayBuffer | null }
  | { id: number; bytes: ArrayBuffer; exported?: ArrayBuffer }
  | { id: number; error: string };

const scope = self as unknown as {
  onmessage: ((event: MessageEvent<LayoutRequest>) => void) | null;
  postMessage: (message: LayoutAnswer, transfer?: Transferable[]) => void;
};

/** The bytes of a file as a buffer of their own, to hand over. */
const own = (bytes: Uint8Array): ArrayBuffer =>
  bytes.byteOffset === 0 && bytes.byteLength === bytes.buffer.byteLength ? (bytes.buffer as ArrayBuffer) : (bytes.slice().buffer as ArrayBuffer);

scope.onmessage = async (event) => {
  const { id, models, previewOutline, firstPages } = event.data;
  if (firstPages) {
    // Only a head start: whatever goes wrong here, the whole layout says.
    const head = await writeFirstPages(models, firstPages.pending).catch(() => null);
    const bytes = head ? own(head) : null;
    scope.postMessage({ id, firstPages: bytes }, bytes ? [bytes] : []);
    return;
  }
  try {
    const files = await writePdfFiles(models, previewOutline);
    if (files.outlined) {
      const bytes = own(files.outlined);
      const exported = own(files.plain);
      scope.postMessage({ id, bytes, exported }, [bytes, exported]);
    } else {
      const bytes = own(files.plain);
      scope.postMessage({ id, bytes }, [bytes]);
    }
  } catch (error) {
    scope.postMessage({ id, error: error instanceof Error ? error.message : String(error) });
  }
};
// Loaded: the page may send work from now on.
scope.postMessage({ ready: true });
