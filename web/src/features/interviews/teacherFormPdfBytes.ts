// The teacher form laid out and written as PDF bytes, on whichever thread
// asks: the preview's and the saved file's threads, or the page's own.
import { pdf } from '@react-pdf/renderer';
import { TeacherFormPdfDocument } from './TeacherFormPdfDocument';
import type { TeacherFormDocumentInput } from './teacherFormDocument';

/** The page count a written PDF declares in its page tree; null when it cannot be read. */
export function declaredPageCount(bytes: Uint8Array): number | null {
  // The page tree's dictionary is written uncompressed, ahead of the trailer.
  const text = new TextDecoder('latin1').decode(bytes);
  const found = /\/Type \/Pages\s+\/Count (\d+)/.exec(text);
  return found ? Number(found[1]) : null;
}

const bytesOf = async (input: TeacherFormDocumentInput) => new Uint8Array(await (await pdf(TeacherFormPdfDocument({ data: input })).toBlob()).arrayBuffer());

/**
 * The form's PDF. A part shown by its first page alone is laid out without
 * what only its further pages carry; when it does run over, it is laid out
 * again in full, so that its page count is the one the full layout gives.
 */
export async function teacherFormPdfBytes(input: TeacherFormDocumentInput): Promise<Uint8Array> {
  const bytes = await bytesOf(input);
  if (!input.preview?.firstPageOnly || declaredPageCount(bytes) === 1) return bytes;
  return bytesOf({ ...input, preview: { ...input.preview, firstPageOnly: false } });
}
