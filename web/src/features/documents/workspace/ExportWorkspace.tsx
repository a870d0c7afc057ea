// The export workspace: a full-screen panel where the practitioner chooses
// the observations, sections, tables and charts of a document, watches the
// PDF preview follow each choice, copies parts of it, and exports it as a
// Word document or a PDF.
import * as Dialog from '@radix-ui/react-dialog';
import * as DropdownMenu from '@radix-ui/react-dropdown-menu';
import { useCallback, useEffect, useId, useMemo, useRef, useState, type ReactNode } from 'react';
import { useToast } from '../../../shared/toasts';
import { MenuContent } from '../../../shared/ui/ui';
import type { EvalDocumentModel, Exhibit } from '../documentModel';
import { copyChartToClipboard, copyToClipboard, partContent, type CopyPart } from '../export/clipboardParts';
import type { ExhibitOption, PreviewProgress, PreviewResult, ReportScope, ReportSections } from '../export/orchestration';
import { DocumentPreview, type PreviewStatus } from './DocumentPreview';
import {
  documentTypeOf,
  EVALUATION_ONLY,
  exportRequest,
  openingChoices,
  optionIncluded,
  previewRequest,
  SECTION_KEYS,
  SECTION_TITLES,
  toggleObservation,
  toggleOption,
  toggleSection,
  visibleOptions,
  withOptions,
  type ExportRequest,
  type PreviewRequest,
  type WorkspaceChoices,
  type WorkspaceMode,
} from './workspaceState';
import './workspace.css';

export interface WorkspaceObservation {
  id: string;
  date: string;
  setting: string;
}

export interface ExportWorkspaceProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  backLabel: string;
  mode: WorkspaceMode;
  scope: ReportScope;
  observations: readonly WorkspaceObservation[];
  figureOptions: readonly ExhibitOption[];
  /** While the first list of options is still being read: the preview waits for it rather than build a document without them. */
  optionsLoading?: boolean;
  buildPreview: (request: PreviewRequest, progress?: PreviewProgress) => Promise<PreviewResult>;
  onExport: (request: ExportRequest) => void;
  onObservationsChange?: (ids: string[]) => void;
  /** Changes whenever the content behind the document changes, so the preview is built again. */
  contentRevision?: string | number;
}

const RAIL_WIDTH = 304;
const NARROW_WINDOW = 1000;
const ONE_OBSERVATION = 'Not available in a one-observation document.';
export const LAST_OBSERVATION = 'An export needs at least one observation.';
export const COPY_DOCUMENT_NOTE = 'Charts are not included. Copy each chart from its row in the rail.';

const windowWidth = () => (typeof window === 'undefined' ? Infinity : window.innerWidth);

function useNarrowWindow(): boolean {
  const [narrow, setNarrow] = useState(() => windowWidth() < NARROW_WINDOW);
  useEffect(() => {
    const changed = () => setNarrow(windowWidth() < NARROW_WINDOW);
    window.addEventListener('resize', changed);
    return () => window.removeEventListener('resize', changed);
  }, []);
  return narrow;
}

/** The exhibits of the model drawn from a rail option. */
const exhibitsOf = (model: EvalDocumentModel | null, id: string): Exhibit[] => (model ? model.exhibits.filter((e) => e.sourceId === id || e.id === id) : []);

/** The observation section (by index) whose blocks name the exhibit. */
function sectionOfExhibit(model: EvalDocumentModel, exhibit: Exhibit): number | null {
  if (!exhibit.id) return null;
  const sections = model.nodes[4].sections;
  const found = sections.findIndex((s) => s.blocks.some((b) => b.kind === 'figureRef' && b.exhibitId === exhibit.id));
  return found >= 0 ? found : null;
}

const exhibitKey = (exhibit: Exhibit) => exhibit.id ?? `${exhibit.kind}-${exhibit.number}`;

function firstSvg(exhibit: Exhibit): string | null {
  if (exhibit.kind !== 'figure') return null;
  return exhibit.printParts?.[0] ?? exhibit.svg;
}

interface RowProps {
  label: ReactNode;
  checked?: boolean;
  disabled?: boolean;
  note?: string;
  detail?: string;
  inView?: boolean;
  onToggle?: () => void;
  onCopy?: () => void;
  copyLabel: string;
  child?: boolean;
}

function RailRow({ label, checked, disabled, note, detail, inView, onToggle, onCopy, copyLabel, child }: RowProps) {
  const id = useId();
  return (
    <li className="cv-ws-row" data-child={child || undefined} data-in-view={inView || undefined}>
      {onToggle ? (
        <input id={id} type="checkbox" checked={checked} disabled={disabled} onChange={onToggle} aria-describedby={note ? `${id}-note` : undefined} />
      ) : (
        <span className="cv-ws-row-spacer" aria-hidden="true" />
      )}
      <label htmlFor={onToggle ? id : undefined} className="cv-ws-row-label">
        <span>{label}</span>
        {detail && <span className="cv-ws-row-detail">{detail}</span>}
        {note && (
          <span id={`${id}-note`} className="cv-ws-row-note">
            {note}
          </span>
        )}
      </label>
      {onCopy && (
        <button type="button" className="cv-ws-copy" aria-label={copyLabel} title={copyLabel} onClick={onCopy}>
          Copy
        </button>
      )}
    </li>
  );
}

export function ExportWorkspace({
  open,
  onOpenChange,
  backLabel,
  mode,
  scope,
  observations,
  figureOptions,
  optionsLoading = false,
  buildPreview,
  onExport,
  onObservationsChange,
  contentRevision = 0,
}: ExportWorkspaceProps) {
  const notify = useToast();
  const type = documentTypeOf(mode);
  const [choices, setChoices] = useState<WorkspaceChoices>(() => openingChoices(figureOptions));
  const [checked, setChecked] = useState<string[]>(() => observations.map((o) => o.id));
  const [model, setModel] = useState<EvalDocumentModel | null>(null);
  const [inView, setInView] = useState<string | null>(null);
  const [status, setStatus] = useState<PreviewStatus>({ state: 'building' });
  const narrow = useNarrowWindow();
  const [railChoice, setRailChoice] = useState<boolean | null>(null);
  const railShown = railChoice ?? !narrow;
  const [toolbar, setToolbar] = useState<HTMLDivElement | null>(null);

  // Opening starts from the defaults; while open, a new list keeps what the user toggled.
  const wasOpen = useRef(false);
  // The options list the choices were last brought in step with: a new list reaches the choices one render later.
  const [optionsInStep, setOptionsInStep] = useState(figureOptions);
  useEffect(() => {
    if (open && !wasOpen.current) {
      setChoices(openingChoices(figureOptions));
      setChecked(observations.map((o) => o.id));
      setRailChoice(null);
    } else if (open) setChoices((c) => withOptions(c, figureOptions));
    setOptionsInStep(figureOptions);
    wasOpen.current = open;
  }, [open, figureOptions]); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => {
    if (!open) return;
    // Observations that left the list are dropped; a list of new ones starts all checked.
    setChecked((current) => {
      const kept = observations.filter((o) => current.includes(o.id)).map((o) => o.id);
      return kept.length > 0 ? kept : observations.map((o) => o.id);
    });
  }, [open, observations]);

  const changeObservations = (next: string[]) => {
    if (next.length === checked.length && next.every((id, i) => id === checked[i])) return;
    setChecked(next);
    onObservationsChange?.(next);
  };

  const shownOptions = useMemo(() => visibleOptions(figureOptions, type), [figureOptions, type]);
  const evaluation = scope === 'evaluation';
  const oneObservation = !evaluation || checked.length <= 1;
  const request = useMemo(() => previewRequest(choices, shownOptions, mode, scope, String(contentRevision)), [choices, shownOptions, mode, scope, contentRevision]);
  // The preview is asked for nothing until the first options are read and the choices in step with them;
  // after that a list read again only changes the request, which the preview waits a moment to build.
  const previewReady = useRef(false);
  if (!optionsLoading && optionsInStep === figureOptions) previewReady.current = true;

  const copy = useCallback(
    async (part: CopyPart) => {
      const content = model ? partContent(model, part) : null;
      if (!content) {
        notify('Nothing to copy yet. Wait for the preview.', 5000);
        return;
      }
      try {
        await copyToClipboard(content);
        notify(part.kind === 'document' ? `Copied. ${COPY_DOCUMENT_NOTE}` : 'Copied', part.kind === 'document' ? 5000 : 2000);
      } catch (error) {
        notify(error instanceof Error ? error.message : 'Clipboard unavailable', 5000);
      }
    },
    [model, notify],
  );
  const copyExhibits = useCallback(
    async (exhibits: Exhibit[]) => {
      const [first] = exhibits;
      if (!first) {
        notify('Nothing to copy yet. Wait for the preview.', 5000);
        return;
      }
      if (first.kind === 'table') {
        await copy({ kind: 'exhibit', exhibitId: exhibitKey(first) });
        return;
      }
      try {
        const { rasterizeSvgToPng, svgViewBoxSize } = await import('../model/raster');
        const svg = firstSvg(first) as string;
        await copyChartToClipboard(svg, rasterizeSvgToPng, svgViewBoxSize(svg));
        notify('Copied', 2000);
      } catch (error) {
        console.warn('[export] chart copy failed:', error);
        notify(error instanceof Error ? error.message : 'Clipboard unavailable', 5000);
      }
    },
    [copy, notify],
  );

  const observationDate = (index: number) => observations.find((o) => o.id === checked[index])?.date ?? '';

  const sectionRow = (key: keyof ReportSections) => {
    const evaluationOnly = EVALUATION_ONLY.has(key);
    if (evaluationOnly && !evaluation) return null;
    const unavailable = evaluationOnly && oneObservation;
    const markKey = key === 'methods' ? 'opening' : key;
    return (
      <RailRow
        key={key}
        label={SECTION_TITLES[key]}
        checked={choices.sections[key] && !unavailable}
        disabled={unavailable}
        note={unavailable ? ONE_OBSERVATION : undefined}
        inView={inView === markKey}
        onToggle={() => setChoices((c) => toggleSection(c, key, shownOptions))}
        onCopy={unavailable ? undefined : () => void copy({ kind: 'section', key })}
        copyLabel={`Copy ${SECTION_TITLES[key]}`}
      />
    );
  };

  const optionRows = (kind: 'table' | 'chart') =>
    shownOptions
      .filter((o) => o.kind === kind)
      .flatMap((option) => {
        const included = optionIncluded(choices, option, type);
        const documentWide = option.span === 'document';
        const unavailable = documentWide && oneObservation;
        const ownerOff = type === 'eval' && option.ownerSection && !choices.sections[option.ownerSection];
        const exhibits = exhibitsOf(model, option.id);
        const count = included && !unavailable ? (model ? exhibits.length : (option.count ?? 1)) : 0;
        const rows = [
          <RailRow
            key={option.id}
            label={option.title}
            detail={count > 0 ? `${count} in document` : 'none in document'}
            checked={!choices.excluded.has(option.id) && !unavailable}
            disabled={unavailable || !!ownerOff}
            note={unavailable ? ONE_OBSERVATION : ownerOff ? `Turn on ${SECTION_TITLES[option.ownerSection as keyof ReportSections]} to include it.` : undefined}
            inView={exhibits.some((e) => inView === `exhibit:${exhibitKey(e)}`)}
            onToggle={() => setChoices((c) => toggleOption(c, option.id))}
            onCopy={included && !unavailable ? () => void copyExhibits(exhibits) : undefined}
            copyLabel={`Copy ${option.title}`}
          />,
        ];
        if (included && (option.count ?? 1) > 1 && model) {
          exhibits.forEach((exhibit, n) => {
            const section = sectionOfExhibit(model, exhibit);
            const date = section === null ? '' : observationDate(section);
            const label = `${exhibit.label || option.title} · ${date || `Observation ${(section ?? n) + 1}`}`;
            rows.push(
              <RailRow
                key={`${option.id}-${exhibitKey(exhibit)}`}
                child
                label={label}
                inView={inView === `exhibit:${exhibitKey(exhibit)}`}
                onCopy={() => void copyExhibits([exhibit])}
                copyLabel={`Copy ${label}`}
              />,
            );
          });
        }
        return rows;
      });

  const tables = optionRows('table');
  const charts = optionRows('chart');
  const title = `Export document · ${backLabel}`;

  return (
    <Dialog.Root open={open} onOpenChange={onOpenChange}>
      <Dialog.Portal>
        <Dialog.Content className="cv-ws" aria-describedby={undefined} data-rail={railShown ? 'shown' : 'hidden'} data-preview={status.state}>
          <header className="cv-ws-bar">
            <Dialog.Close className="cv-button">← {backLabel}</Dialog.Close>
            <Dialog.Title className="cv-ws-title">{title}</Dialog.Title>
            <button type="button" className="cv-button" aria-expanded={railShown} onClick={() => setRailChoice(!railShown)}>
              {railShown ? 'Hide rail' : 'Show rail'}
            </button>
            <div className="cv-ws-tools" ref={setToolbar} />
            {type === 'eval' && (
              <button type="button" className="cv-button" title={COPY_DOCUMENT_NOTE} aria-description={COPY_DOCUMENT_NOTE} disabled={!model} onClick={() => void copy({ kind: 'document' })}>
                Copy text and tables
              </button>
            )}
            <DropdownMenu.Root>
              <DropdownMenu.Trigger className="cv-button cv-primary cv-ws-export">Export ▾</DropdownMenu.Trigger>
              <MenuContent>
                {(
                  [
                    ['docx', 'Word document', 'Layout may differ slightly from the preview'],
                    ['pdf', 'PDF', 'Matches the preview'],
                  ] as const
                ).map(([format, name, hint]) => (
                  <DropdownMenu.Item
                    key={format}
                    className="cv-menu-item cv-ws-format"
                    onSelect={() => {
                      globalThis.performance?.mark?.('document-export-chosen');
                      onExport(exportRequest(request, format));
                      onOpenChange(false);
                    }}
                  >
                    <span>{name}</span>
                    <span className="cv-ws-format-hint">{hint}</span>
                  </DropdownMenu.Item>
                ))}
              </MenuContent>
            </DropdownMenu.Root>
          </header>
          <div className="cv-ws-body">
            {railShown && (
              <nav className="cv-ws-rail" aria-label="Document contents" style={{ width: RAIL_WIDTH }}>
                {evaluation && observations.length > 1 && (
                  <section aria-labelledby="cv-ws-observations">
                    <h2 id="cv-ws-observations">Observations</h2>
                    <p className="cv-ws-hint">Each checked observation, synthesized as one report section.</p>
                    <ul>
                      {observations.map((o) => {
                        const on = checked.includes(o.id);
                        const last = on && checked.length === 1;
                        return (
                          <RailRow
                            key={o.id}
                            label={o.date}
                            detail={o.setting || undefined}
                            checked={on}
                            disabled={last}
                            note={last ? LAST_OBSERVATION : undefined}
                            onToggle={() => changeObservations(toggleObservation(checked, o.id, observations.map((x) => x.id)))}
                            onCopy={on ? () => void copy({ kind: 'observation', index: checked.indexOf(o.id) }) : undefined}
                            copyLabel={`Copy observation ${o.date}`}
                          />
                        );
                      })}
                    </ul>
                  </section>
                )}
                {type === 'eval' && (
                  <section aria-labelledby="cv-ws-document">
                    <h2 id="cv-ws-document">Document</h2>
                    <ul>
                      {SECTION_KEYS.filter((k) => k !== 'sessionResults').map(sectionRow)}
                      {sectionRow('sessionResults')}
                      {choices.sections.sessionResults &&
                        checked.map((id, n) => {
                          const label = `Observation ${n + 1} · ${observationDate(n)}`;
                          return (
                            <RailRow
                              key={id}
                              child
                              label={label}
                              inView={inView === `session:${n}`}
                              onCopy={() => void copy({ kind: 'observation', index: n })}
                              copyLabel={`Copy ${label}`}
                            />
                          );
                        })}
                      <RailRow
                        label="Appendix"
                        detail="raw records"
                        checked={choices.includeAppendix}
                        inView={inView === 'appendix'}
                        onToggle={() => setChoices((c) => ({ ...c, includeAppendix: !c.includeAppendix }))}
                        onCopy={choices.includeAppendix ? () => void copy({ kind: 'section', key: 'appendix' }) : undefined}
                        copyLabel="Copy Appendix"
                      />
                    </ul>
                  </section>
                )}
                {tables.length > 0 && (
                  <section aria-labelledby="cv-ws-tables">
                    <h2 id="cv-ws-tables">Tables</h2>
                    <ul>{tables}</ul>
                  </section>
                )}
                {charts.length > 0 && (
                  <section aria-labelledby="cv-ws-charts">
                    <h2 id="cv-ws-charts">Charts</h2>
                    <ul>{charts}</ul>
                  </section>
                )}
              </nav>
            )}
            <main className="cv-ws-preview">
              {open && (
                <DocumentPreview
                  buildPreview={buildPreview}
                  request={previewReady.current ? request : null}
                  toolbarTarget={toolbar}
                  onSectionInView={setInView}
                  onModelChange={setModel}
                  onStatusChange={setStatus}
                />
              )}
            </main>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

export default ExportWorkspace;
