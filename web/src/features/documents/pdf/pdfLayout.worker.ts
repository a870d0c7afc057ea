// Lays out and writes a report's PDF away from the page's thread, so the
// export workspace stays responsive while a long report is laid out. Each
// message is the models (figures already drawn as pictures) and whether to
// add the preview's outline; the answer carries the bytes (handed over, not
// copied) or the error's text, under the message's id.
import { pdf } from '@react-pdf/renderer';
import type { RasterDocumentModel } from '../documentModel';
import { buildPdfDocument } from './PdfDocument';

export interface LayoutRequest {
  id: number;
  models: RasterDocumentModel[];
  previewOutline: boolean;
}

export type LayoutAnswer = { ready: true } | { id: number; bytes: ArrayBuffer } | { id: number; error: string };

const scope = self as unknown as {
  onmessage: ((event: MessageEvent<LayoutRequest>) => void) | null;
  postMessage: (message: LayoutAnswer, transfer?: Transferable[]) => void;
};

scope.onmessage = async (event) => {
  const { id, models, previewOutline } = event.data;
  try {
    const bytes = await (await pdf(buildPdfDocument(models, { previewOutline })).toBlob()).arrayBuffer();
    scope.postMessage({ id, bytes }, [bytes]);
  } catch (error) {
    scope.postMessage({ id, error: error instanceof Error ? error.message : String(error) });
  }
};
// Loaded: the page may send work from now on.
scope.postMessage({ ready: true });
