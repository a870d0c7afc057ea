// The printable teacher form's live preview: the first log page and the
// reference sheet, each drawn straight from the form's layout (the shapes and
// text runs its PDF is written from) as soon as that layout is made, and a
// closer look at either. The PDF itself is made only to be saved.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { DrawnPage, useDrawnPreview } from '../exports';
import { DEFAULT_ROW_COUNT, ROW_COUNT_CHOICES, TEXTS } from './printableTeacherForm';
import { drawTeacherFormPreview, previewLaidOutOffPage, warmTeacherFormPreview, warmTeacherFormSaving } from './renderTeacherFormPdf';
import { teacherFormPages, type HighlightColumn, type TeacherFormDocumentInput } from './teacherFormDocument';
import type { TeacherFormSnapshot } from '../../domain/interviews/teacherFormSnapshot';

const PREVIEW_MAX_WIDTH = 720;
const PREVIEW_MIN_WIDTH = 320;

/** The width a preview page takes: the room beside the panel, within bounds. */
function usePreviewWidth() {
  const [width, setWidth] = useState(PREVIEW_MIN_WIDTH);
  const observer = useRef<ResizeObserver | null>(null);
  const ref = useCallback((element: HTMLElement | null) => {
    observer.current?.disconnect();
    if (!element) return;
    const measure = () => setWidth(Math.max(PREVIEW_MIN_WIDTH, Math.min(PREVIEW_MAX_WIDTH, Math.floor(element.clientWidth - 24))));
    measure();
    if (typeof ResizeObserver === 'undefined') return;
    observer.current = new ResizeObserver(measure);
    observer.current.observe(element);
  }, []);
  return { width, ref };
}
const NO_LISTS = { setting: [], antecedents: [], consequences: [] };

/**
 * The preview shows the reference sheet and the first log page only, and
 * builds each as a document of its own: a change rebuilds and redraws only
 * the part it shows on (the response lists and the highlighted column are
 * on the log page alone), and the two parts are laid out side by side. The
 * first log page is numbered as in the whole form: after the sheet and, when
 * the sheet runs over (`referenceOverflow` further pages), after those. Only
 * each part's first page is shown, so each is laid out as a first page alone.
 */
export function previewParts(snapshot: TeacherFormSnapshot, highlightColumn: HighlightColumn | undefined, referenceOverflow: number) {
  const pages = teacherFormPages(snapshot);
  const pageTotal = pages.length;
  const reference: TeacherFormDocumentInput = { snapshot: { ...snapshot, ...NO_LISTS, added: NO_LISTS }, preview: { part: 'reference', pageTotal, firstPageOnly: true } };
  const firstLog = pages.findIndex((p) => p.kind === 'log');
  const log: TeacherFormDocumentInput | null =
    firstLog < 0
      ? null
      : {
          snapshot: { ...snapshot, rowCount: Math.min(snapshot.rowCount, 2) },
          preview: { part: 'log', pageTotal, firstPageNumber: firstLog + 1 + referenceOverflow, firstPageOnly: true, ...(highlightColumn ? { highlightColumn } : {}) },
        };
  return { reference, log };
}

/** The two previews, the first log page and the reference sheet, with a closer look at either. */
export function Previews({
  snapshot,
  highlightColumn,
  logFirst,
  onRowCount,
  onPageCount,
}: {
  snapshot: TeacherFormSnapshot | null;
  highlightColumn?: HighlightColumn;
  logFirst: boolean;
  onRowCount: ((rows: number) => void) | null;
  onPageCount: (pages: number | null) => void;
}) {
  const rowCount = snapshot?.rowCount ?? DEFAULT_ROW_COUNT;
  useEffect(() => warmTeacherFormPreview(), []);
  const [referenceOverflow, setReferenceOverflow] = useState(0);
  const parts = useMemo(() => (snapshot ? previewParts(snapshot, highlightColumn, referenceOverflow) : null), [snapshot, highlightColumn, referenceOverflow]);
  // Off the page's thread a build never holds up typing: it starts at once, and its thread keeps only the newest waiting.
  const timing = previewLaidOutOffPage() ? { delayMs: 0, serial: false } : { delayMs: 250, serial: true };
  const reference = useDrawnPreview(parts?.reference ?? null, drawTeacherFormPreview, timing);
  const log = useDrawnPreview(parts?.log ?? null, drawTeacherFormPreview, timing);
  const overflow = reference.status.state === 'ready' ? reference.status.pageCount - 1 : null;
  useEffect(() => {
    if (overflow !== null) setReferenceOverflow(overflow);
  }, [overflow]);
  const hasLog = parts?.log != null;
  const states = [reference.status.state, ...(hasLog ? [log.status.state] : [])];
  const status = states.includes('failed') ? 'failed' : states.includes('building') ? 'building' : 'ready';
  // The whole form's page count: its pages and the reference sheet's further pages.
  const total = snapshot && overflow !== null && status === 'ready' ? teacherFormPages(snapshot).length + overflow : null;
  useEffect(() => onPageCount(total), [total, onPageCount]);
  useEffect(() => {
    if (status === 'ready') warmTeacherFormSaving();
  }, [status]);
  const { width: previewWidth, ref: measured } = usePreviewWidth();
  const [closer, setCloser] = useState<'log' | 'reference' | null>(null);
  const lookCloser = useRef<HTMLButtonElement>(null);
  // Each part's first page is the one shown.
  const pageOf = (which: 'log' | 'reference') => (which === 'log' ? log.drawing : reference.drawing)?.pages[0] ?? null;
  // While a newer drawing is made the last one stays in view.
  const ready = reference.drawing !== null && (!hasLog || log.drawing !== null);
  const close = () => {
    setCloser(null);
    requestAnimationFrame(() => lookCloser.current?.focus());
  };
  const previewCard = (which: 'log' | 'reference') => (
    <figure key={which} className="cv-tf-preview">
      <figcaption>
        <span>{which === 'log' ? TEXTS.logPage : TEXTS.referenceSheet}</span>
        {which === 'log' && (
          <label className="cv-tf-small">
            {TEXTS.numberOfPages}{' '}
            <select value={rowCount} disabled={onRowCount === null} onChange={(e) => onRowCount?.(Number(e.target.value))}>
              {ROW_COUNT_CHOICES.map((c) => (
                <option key={c.rows} value={c.rows}>
                  {c.label}
                </option>
              ))}
            </select>
          </label>
        )}
      </figcaption>
      <button type="button" className="cv-tf-page-button" disabled={!ready} onClick={() => setCloser(which)} aria-label={`${TEXTS.lookCloser}: ${which === 'log' ? TEXTS.logPage : TEXTS.referenceSheet}`}>
        {pageOf(which) !== null ? (
          <DrawnPage page={pageOf(which)} width={previewWidth} label={which === 'log' ? TEXTS.logPage : TEXTS.referenceSheet} />
        ) : (
          <span className="cv-tf-page-placeholder" style={{ width: previewWidth, height: Math.round((previewWidth * 612) / 792) }} />
        )}
      </button>
    </figure>
  );
  return (
    <section
      ref={measured}
      className="cv-tf-previews"
      aria-label="Preview"
      data-status={status}
      data-layout={previewLaidOutOffPage() ? 'thread' : 'page'}
      aria-busy={status === 'building'}
    >
      {(logFirst ? (['log', 'reference'] as const) : (['reference', 'log'] as const)).map(previewCard)}
      <div className="cv-tf-preview-actions">
        <button ref={lookCloser} type="button" className="cv-button" disabled={!ready} onClick={() => setCloser(logFirst ? 'log' : 'reference')}>
          {TEXTS.lookCloser}
        </button>
        {status === 'failed' && <span role="alert">The preview couldn't be drawn. Change something to try again.</span>}
      </div>
      {closer && ready && (
        <div
          className="cv-tf-closer"
          role="dialog"
          aria-modal="true"
          aria-label={TEXTS.lookCloser}
          onKeyDown={(e) => {
            if (e.key === 'Escape') {
              e.preventDefault();
              close();
            }
          }}
        >
          <div className="cv-tf-closer-bar">
            <div role="tablist" className="cv-tf-switch">
              {(['reference', 'log'] as const).map((which) => (
                <button key={which} type="button" role="tab" aria-selected={closer === which} onClick={() => setCloser(which)}>
                  {which === 'log' ? TEXTS.logPage : TEXTS.referenceSheet}
                </button>
              ))}
            </div>
            <button type="button" className="cv-button" autoFocus onClick={close}>
              {TEXTS.close}
            </button>
          </div>
          <div className="cv-tf-closer-page">
            <DrawnPage page={pageOf(closer)} width={900} label={closer === 'log' ? TEXTS.logPage : TEXTS.referenceSheet} />
          </div>
        </div>
      )}
    </section>
  );
}

