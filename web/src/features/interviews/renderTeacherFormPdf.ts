// The teacher form's PDF bytes. The renderer and the document's module load
// on first use, with the screen that prints, never with the first paint.
import type { TeacherFormDocumentInput } from './teacherFormDocument';

export async function renderTeacherFormPdf(input: TeacherFormDocumentInput): Promise<Blob> {
  const [{ pdf }, { TeacherFormPdfDocument }] = await Promise.all([import('@react-pdf/renderer'), import('./TeacherFormPdfDocument')]);
  return pdf(TeacherFormPdfDocument(input)).toBlob();
}
