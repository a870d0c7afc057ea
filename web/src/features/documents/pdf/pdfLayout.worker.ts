// Lays out and writes a report's PDF away from the page's thread, so the
// export workspace stays responsive while a long report is laid out. Each
// message is the models (figures already drawn as pictures) and whether to
// add the preview's outline; the answer carries the bytes (handed over, not
// copied) or the error's text, under the message's id. With the outline, the
// answer also carries the file as exported, written from the same layout.
// Asked for the first pages, it first sends a file of them alone, laid out
// from the head of the text, before the answer.
import type { RasterDocumentModel } from '../documentModel';
import { writeFirstPages, writePdfFiles } from './pdfFiles';

export interface LayoutRequest {
  id: number;
  models: RasterDocumentModel[];
  previewOutline: boolean;
  firstPages?: boolean;
}

export type LayoutAnswer =
  | { ready: true }
  | { id: number; firstPages: ArrayBuffer }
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
    // Only a head start: whatever goes wrong here, the whole layout below says.
    const head = await writeFirstPages(models).catch(() => null);
    if (head) {
      const bytes = own(head);
      scope.postMessage({ id, firstPages: bytes }, [bytes]);
    }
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
