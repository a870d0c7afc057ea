// The road of every exported document: sessions prepared, the document
// composed, rendered as PDF or Word, saved through the save panel, and the
// outcome told to the user. No failure reaches the user as a raw error: each
// path logs it and shows one of the texts below.
import type { Row } from '../../../data/runtime';
import { offeredExhibits, type Surface } from '../../exhibits';
import { OPEN_FOLDER, type SaveOutcome } from '../../../shared/exportSaving';
import type { DocumentModel, EvalDocumentModel } from '../documentModel';
import { comparisonGroup } from '../evaluation/comparison';
import { inDateOrder } from '../evaluation/reportSession';
import { buildExportContext, frameContextFor, prepareReportSessions, type ExportContext, type ExportSources, type FrameContext, type Omission, type ReportSession } from './exportContext';

export type ReportScope = 'session' | 'evaluation';

export interface ReportSections {
  methods: boolean;
  definitions: boolean;
  sessionResults: boolean;
  summary: boolean;
}

export const ALL_SECTIONS: Readonly<ReportSections> = Object.freeze({ methods: true, definitions: true, sessionResults: true, summary: true });

export interface EvalComposeOptions extends FrameContext {
  scope: ReportScope;
  figures: string[];
  includeAppendix: boolean;
  sections: ReportSections;
  operationalDefinitions: ExportContext['operationalDefinitions'];
}

export interface RenderedDocument {
  blob: Blob;
  figuresOmitted: number;
}

/** The document's composition and renderers: the heavy libraries, loaded only when a document is made. */
export interface DocumentEngines {
  composeEvalSection: (sessions: ReportSession[], options: EvalComposeOptions) => EvalDocumentModel;
  renderPdf: (models: DocumentModel[], options: { previewOutline: boolean; onFirstPages?: (blob: Blob) => void | Promise<unknown> }) => Promise<RenderedDocument>;
  renderDocx: (models: DocumentModel[], fileStem: string) => Promise<RenderedDocument>;
}

export interface ConfirmQuestion {
  title: string;
  message: string;
  confirmLabel: string;
  danger?: boolean;
}

/** What the export paths reach outside themselves; the app's own by default, stand-ins in tests. */
export interface ExportEnvironment {
  engines: () => Promise<DocumentEngines>;
  sources: () => Promise<ExportSources>;
  save: (request: { blob: Blob; format: 'pdf' | 'docx' | 'csv' | 'xlsx' | 'txt'; filename: string }) => Promise<SaveOutcome>;
  /** The transient message line; failures and notices 5 s, successes 2 s; a message with a button stays longer. */
  notify: (text: string, durationMs: number, action?: { label: string; run: () => void }) => void;
  /** Shows the folder of a saved file in the desktop's file manager; a failure is thrown with the text to show. */
  openFolder?: (path: string) => Promise<void>;
  confirm: (question: ConfirmQuestion) => Promise<boolean>;
  usage: (event: string, properties: Record<string, unknown>) => void;
  /** The clock that dates file names (the present by default). */
  now?: () => Date;
}

export const SUCCESS_MS = 2000;
export const NOTICE_MS = 5000;
/** Long enough to reach the message's button. */
export const ACTION_MS = 8000;

/** A saved file that no application opened: where it is, with a button that shows its folder. */
export function tellSavedNotOpened(environment: Pick<ExportEnvironment, 'notify' | 'openFolder'>, path: string, text: string): void {
  const { openFolder } = environment;
  if (!openFolder) {
    environment.notify(text, NOTICE_MS);
    return;
  }
  const run = () =>
    void openFolder(path).catch((error: unknown) => environment.notify((error instanceof Error && error.message) || 'Could not open the folder.', NOTICE_MS));
  environment.notify(text, ACTION_MS, { label: OPEN_FOLDER, run });
}

export const MISSING_DEFINITIONS: ConfirmQuestion = {
  title: 'Missing definitions',
  message: 'Operational definitions couldn\'t be loaded and will be missing from this document. Export anyway?',
  confirmLabel: 'Export anyway',
  danger: true,
};

export type ComposeResult =
  | { status: 'empty'; omissions: Omission[] }
  | { status: 'declined' }
  | { status: 'composed'; model: EvalDocumentModel; sessions: ReportSession[]; omissions: Omission[]; context: ExportContext };

export interface ComposeIdentity {
  studentId: string | null;
  studentName?: string | null;
}

export interface ComposeOptions {
  scope: ReportScope;
  figures?: readonly string[];
  includeAppendix?: boolean;
  sections?: Partial<ReportSections>;
}

/** Composes the evaluation-style document of the sessions; see ComposeResult for what can come back instead. */
export async function composeEvaluationDocument(
  sessions: readonly unknown[],
  identity: ComposeIdentity,
  options: ComposeOptions,
  { composeEmpty = false, confirmMissingDefinitions }: { composeEmpty?: boolean; confirmMissingDefinitions?: () => Promise<boolean> },
  environment: Pick<ExportEnvironment, 'engines' | 'sources'>,
): Promise<ComposeResult> {
  const sources = await environment.sources();
  const context = await buildExportContext(sessions, sources);
  const prepared = prepareReportSessions(sessions, context, sources.writeUpBodyOf);
  if (prepared.sessions.length === 0 && !composeEmpty) return { status: 'empty', omissions: prepared.omissions };
  if (confirmMissingDefinitions && context.definitionsFailed && !(await confirmMissingDefinitions())) return { status: 'declined' };
  const { composeEvalSection } = await environment.engines();
  const studentId = identity.studentId ?? (prepared.sessions[0]?.config as Row | undefined)?.studentId;
  const model = composeEvalSection(prepared.sessions, {
    ...frameContextFor(context, typeof studentId === 'string' ? studentId : null, identity.studentName),
    scope: options.scope,
    figures: [...(options.figures ?? [])],
    includeAppendix: options.includeAppendix ?? true,
    sections: { ...ALL_SECTIONS, ...options.sections },
    operationalDefinitions: context.operationalDefinitions,
  });
  return { status: 'composed', model, sessions: prepared.sessions, omissions: prepared.omissions, context };
}

export type DocumentFormat = 'pdf' | 'docx';

export type ExportOutcome = { status: 'cancelled' } | { status: 'failed' } | { status: 'saved'; filePath: string; figuresOmitted: number };

export interface ExportTelemetry {
  type: string;
  sessionCount: number;
  figureCount: number;
  surface: string;
}

const DOCUMENT_NAMES: Record<DocumentFormat, string> = { pdf: 'PDF', docx: 'Word document' };

/** "… 1 figure couldn't be rendered and was left out." / "… 2 figures couldn't be rendered and were left out." */
export function figuresOmittedNotice(format: DocumentFormat, count: number): string {
  return `${DOCUMENT_NAMES[format]} exported. ${count} ${count === 1 ? "figure couldn't be rendered and was" : "figures couldn't be rendered and were"} left out.`;
}

/**
 * Renders the model, saves it through the save panel and tells the outcome.
 * Rendering failures are thrown for the caller to word; everything after
 * rendering is handled here.
 */
export async function exportDocumentModel(
  { model, format, filename, telemetry }: { model: DocumentModel; format: string; filename: string; telemetry: ExportTelemetry },
  environment: Pick<ExportEnvironment, 'engines' | 'save' | 'notify' | 'usage' | 'openFolder'>,
): Promise<ExportOutcome> {
  if (format !== 'pdf' && format !== 'docx') throw new Error(`Unknown export format: ${format}`);
  // Marks for the benchmark that times a document from the choice to its bytes.
  globalThis.performance?.mark?.('document-export-start');
  const engines = await environment.engines();
  const rendered = format === 'pdf' ? await engines.renderPdf([model], { previewOutline: false }) : await engines.renderDocx([model], filename);
  globalThis.performance?.mark?.('document-export-bytes');
  const saved = await environment.save({ blob: rendered.blob, format, filename });
  if (saved.cancelled) return { status: 'cancelled' };
  if (saved.error || !saved.filePath) {
    if (saved.error) environment.notify(saved.error, NOTICE_MS);
    return { status: 'failed' };
  }
  const filePath = saved.filePath;
  if (saved.notOpened) tellSavedNotOpened(environment, filePath, saved.notOpened);
  environment.usage(format === 'pdf' ? 'pdf_exported' : 'docx_exported', {
    type: telemetry.type,
    session_count: telemetry.sessionCount,
    figure_count: telemetry.figureCount,
    surface: telemetry.surface,
    figures_omitted: rendered.figuresOmitted,
  });
  if (rendered.figuresOmitted > 0) environment.notify(figuresOmittedNotice(format, rendered.figuresOmitted), NOTICE_MS);
  else if (format === 'docx') environment.notify('Word document exported', SUCCESS_MS);
  return { status: 'saved', filePath, figuresOmitted: rendered.figuresOmitted };
}

/**
 * What a preview build tells while it runs: the first pages of a long
 * document, ahead of the whole file. The figures still to draw wait until
 * what it returns settles, so that the page's thread is free to open them.
 */
export interface PreviewProgress {
  onFirstPages?: (blob: Blob) => void | Promise<unknown>;
}

export interface PreviewResult {
  blob: Blob;
  figuresOmitted: number;
  /** The evaluation model the preview shows (for copying its parts). */
  model?: EvalDocumentModel;
}

/** The preview's PDF, with the outline the preview finds its sections by. */
export async function buildPreview(model: DocumentModel, environment: Pick<ExportEnvironment, 'engines'>, progress: PreviewProgress = {}): Promise<PreviewResult> {
  const { renderPdf } = await environment.engines();
  const { blob, figuresOmitted } = await renderPdf([model], { previewOutline: true, ...(progress.onFirstPages ? { onFirstPages: progress.onFirstPages } : {}) });
  return model.style === 'eval' ? { blob, figuresOmitted, model } : { blob, figuresOmitted };
}

const SHORT_DATE = new Intl.DateTimeFormat('en-US', { month: 'short', day: 'numeric' });

function omittedDate(source: unknown): string {
  const value = (source as Row | null)?.date;
  if (typeof value !== 'string' && typeof value !== 'number') return 'undated';
  // A date without a time is that calendar day wherever the reader is.
  const date = typeof value === 'string' && /^\d{4}-\d{2}-\d{2}$/.test(value) ? new Date(`${value}T00:00:00`) : new Date(value);
  return Number.isNaN(date.getTime()) ? 'undated' : SHORT_DATE.format(date);
}

/** ‘1 observation couldn't be built and was left out: Oct 3. The document contains the rest.’ */
export function omissionNotice(omissions: readonly Omission[]): string | null {
  if (omissions.length === 0) return null;
  const n = omissions.length;
  const dates = omissions.map((o) => omittedDate(o.source)).join(', ');
  return `${n} ${n === 1 ? "observation couldn't be built and was" : "observations couldn't be built and were"} left out: ${dates}. The document contains the rest.`;
}

/** One choice of the rail's Tables and Charts. */
export interface ExhibitOption {
  id: string;
  title: string;
  defaultSelected: boolean;
  /** Evaluation scope: how many sessions offer it. */
  count?: number;
  documentTypes: ('eval' | 'report')[];
  kind: 'table' | 'chart';
  ownerSection?: keyof ReportSections;
  span?: 'document';
}

/** Whether the sessions make one cross-session chart: at least two of them can be charted in one series. */
export function chartableTogether(sessions: readonly ReportSession[]): boolean {
  return comparisonGroup(inDateOrder(sessions)).chartSessions.length >= 2;
}

/** The exhibits the rail offers for these prepared sessions. */
export function exhibitOptions(sessions: readonly ReportSession[], scope: ReportScope): ExhibitOption[] {
  const evaluation = scope === 'evaluation';
  const options: ExhibitOption[] = [];
  if (evaluation && sessions.length > 1) {
    options.push({ id: 'eval-summary-table', title: 'Observation summary', defaultSelected: true, documentTypes: ['eval'], kind: 'table', ownerSection: 'summary', span: 'document' });
    if (chartableTogether(sessions))
      options.push({ id: 'sessions-chart', title: 'Cross-session comparison', defaultSelected: true, documentTypes: ['eval'], kind: 'chart', ownerSection: 'summary', span: 'document' });
  }
  const surface: Surface = sessions.length <= 1 || scope === 'session' ? 'single' : 'session';
  const byId = new Map<string, ExhibitOption>();
  for (const session of sessions) {
    for (const offered of offeredExhibits(session, surface)) {
      const known = byId.get(offered.id);
      if (known) {
        if (evaluation) known.count = (known.count ?? 0) + 1;
        continue;
      }
      const option: ExhibitOption = { id: offered.id, title: offered.title, defaultSelected: offered.defaultSelected, documentTypes: ['eval'], kind: offered.kind };
      if (evaluation) option.count = 1;
      byId.set(offered.id, option);
      options.push(option);
    }
  }
  return options;
}
