// Lays out and writes a report's PDF away from the page's thread, so the
// export workspace stays responsive while a long report is laid out. Each
// message is the models (figures already drawn as pictures) and whether to
// add the preview's outline; the answer carries the bytes (handed over, not
// copied) or the error's text, under the message's id. With the outline, the
// answer also carries the file as exported, written from the same layout.
// Asked for the first pages alone, it lays out the head of the text with
// stand-in pictures, asks the page for the drawings of the pictures on the
// pages it keeps, and answers with a file of them (or with none, when that
// gains nothing).
import type { RasterDocumentModel } from '../documentModel';
import { writeFirstPages, writePdfFiles } from './pdfFiles';

/** Models to lay out. */
export interface LayoutJob {
  id: number;
  models: RasterDocumentModel[];
  previewOutline: boolean;
  /** Only the first pages, laid out with stand-in pictures. */
  firstPages?: true;
}

/** A job, or the drawings a first-pages job asked for, by key (null: one could not be drawn). */
export type LayoutRequest = LayoutJob | { id: number; pictures: Map<string, Uint8Array> | null };

export type LayoutAnswer =
  | { ready: true }
  /** A first-pages request needs the drawings of these pictures. */
  | { id: number; needs: string[] }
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

/** First-pages requests waiting for their drawings, by id. */
const waiting = new Map<number, (pictures: Map<string, Uint8Array> | null) => void>();

scope.onmessage = async (event) => {
  const request = event.data;
  if ('pictures' in request) {
    waiting.get(request.id)?.(request.pictures);
    waiting.delete(request.id);
    return;
  }
  const { id, models, previewOutline, firstPages } = request;
  if (firstPages) {
    const supply = (needs: string[]) =>
      new Promise<Map<string, Uint8Array> | null>((resolve) => {
        waiting.set(id, resolve);
        scope.postMessage({ id, needs });
      });
    // Only a head start: whatever goes wrong here, the whole layout says.
    const head = await writeFirstPages(models, supply).catch(() => null);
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
