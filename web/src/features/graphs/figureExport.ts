// A drawn figure to a file: the SVG goes to the native renderer at its
// declared size, the bytes come back and go through the one export save step.
import { z } from 'zod';
import { resolveShellInvoke } from '../../ipc';
import { type FileFilter, saveBlobWithDialog } from '../../shared/exportSaving';
import { figureData } from './figureData';
import { FIGURE_WIDTH_PT, renderFigureSvg } from './figureSvg';
import type { FigureDefinition } from './figure';
import type { Row } from '../../data/runtime';

export const MAX_EXPORT_DPI = 1200;

export const figureExportRequestSchema = z.object({
  svg: z.string().min(1),
  format: z.enum(['png', 'pdf']),
  widthPt: z.number().gt(0),
  heightPt: z.number().gt(0),
  dpi: z.number().int().positive().max(MAX_EXPORT_DPI).optional(),
});
export type FigureExportRequest = z.infer<typeof figureExportRequestSchema>;

export interface FigureExportPreset {
  key: 'png' | 'pdf';
  extension: string;
  format: 'png' | 'pdf';
  dpi?: number;
  label: string;
  filter: FileFilter;
  openAfterSave: boolean;
}

export const figureExportPresets: readonly FigureExportPreset[] = [
  { key: 'png', extension: 'png', format: 'png', dpi: 300, label: 'PNG · 300 DPI', filter: { name: 'PNG', extensions: ['png'] }, openAfterSave: false },
  { key: 'pdf', extension: 'pdf', format: 'pdf', label: 'PDF', filter: { name: 'PDF', extensions: ['pdf'] }, openAfterSave: true },
];

const bytesReply = z.array(z.number().int().min(0).max(255));

/** The rendered file's bytes; the request is checked before anything is sent. */
export async function requestFigureExport(request: FigureExportRequest): Promise<Uint8Array> {
  const checked = figureExportRequestSchema.parse(request);
  const invoke = await resolveShellInvoke();
  if (!invoke) throw new Error('The command "export_figure" is unavailable outside the desktop shell.');
  const reply = bytesReply.safeParse(await invoke('export_figure', checked));
  if (!reply.success) throw new Error('export_figure answered with something other than the file\u2019s bytes.');
  return Uint8Array.from(reply.data);
}

export type FigureExportResult =
  | { status: 'cancelled' }
  | { status: 'exported'; path: string; at: string; message: string; notOpened?: string }
  | { status: 'failed'; message: string };

export const EXPORT_FAILED = 'Couldn\u2019t export the figure.';

/** A figure name as a file name: path separators would point the save panel at another folder. */
const fileStem = (name: string) => name.replace(/[/\\:]+/g, '-').trim() || 'Figure';

/** What the export sends: the figure drawn as SVG at its declared size in points. */
export interface FigureRender {
  svg: string;
  widthPt: number;
  heightPt: number;
}

/** The figure drawn in its own look at the export width. */
export function renderFigureForExport(figure: FigureDefinition, sessions: readonly Row[]): FigureRender {
  const { svg, widthPt, heightPt } = renderFigureSvg(figure, figureData(figure, sessions), { look: figure.style, width: FIGURE_WIDTH_PT });
  return { svg, widthPt, heightPt };
}

/**
 * Renders a drawn figure in the chosen format and saves it under
 * "{figure name}.{ext}". Only "exported" counts as an export the caller records;
 * a file saved but not opened is exported, with the note that says where it is.
 */
export async function exportRenderedFigure(render: FigureRender, figureName: string, preset: FigureExportPreset, now: () => Date = () => new Date()): Promise<FigureExportResult> {
  try {
    const bytes = await requestFigureExport({
      svg: render.svg, format: preset.format, widthPt: render.widthPt, heightPt: render.heightPt, ...(preset.dpi !== undefined ? { dpi: preset.dpi } : {}),
    });
    const type = preset.format === 'pdf' ? 'application/pdf' : 'image/png';
    const outcome = await saveBlobWithDialog(new Blob([bytes as BlobPart], { type }), `${fileStem(figureName)}.${preset.extension}`, [preset.filter], preset.openAfterSave);
    if (outcome.cancelled) return { status: 'cancelled' };
    if (outcome.error || !outcome.filePath) return { status: 'failed', message: outcome.error || EXPORT_FAILED };
    const path = outcome.filePath;
    return { status: 'exported', path, at: now().toISOString(), message: `Exported to ${path}`, ...(outcome.notOpened ? { notOpened: outcome.notOpened } : {}) };
  } catch (error) {
    const message = error instanceof Error ? error.message : typeof error === 'string' ? error : '';
    return { status: 'failed', message: message || EXPORT_FAILED };
  }
}

/** Draws the figure in its own look at the export width, renders it in the chosen format and saves it. */
export async function exportFigure(figure: FigureDefinition, sessions: readonly Row[], preset: FigureExportPreset, now: () => Date = () => new Date()): Promise<FigureExportResult> {
  let render: FigureRender;
  try {
    render = renderFigureForExport(figure, sessions);
  } catch (error) {
    return { status: 'failed', message: (error instanceof Error && error.message) || EXPORT_FAILED };
  }
  return exportRenderedFigure(render, figure.name, preset, now);
}
