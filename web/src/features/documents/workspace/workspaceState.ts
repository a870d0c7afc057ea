// The export workspace's choices, apart from how they are drawn: which
// sections are on, whether the appendix is, and which tables and charts the
// user left out. The preview request and the export request are read from
// them.
import type { ExhibitOption, ReportScope, ReportSections } from '../export/orchestration';

export type WorkspaceMode = 'session' | 'writeup';
export type DocumentType = 'eval' | 'report';

export interface WorkspaceChoices {
  sections: ReportSections;
  includeAppendix: boolean;
  /** Ids of unchecked exhibits. */
  excluded: ReadonlySet<string>;
  /** Ids the user has checked or unchecked since opening; a new options list leaves them as they are. */
  touched: ReadonlySet<string>;
}

export const SECTION_KEYS = ['summary', 'methods', 'definitions', 'sessionResults'] as const satisfies readonly (keyof ReportSections)[];

export const SECTION_TITLES: Readonly<Record<keyof ReportSections, string>> = {
  summary: 'Cross-session summary',
  methods: 'Methods and settings',
  definitions: 'Operational definitions',
  sessionResults: 'Session results',
};

/** The sections that exist only in an evaluation of several observations. */
export const EVALUATION_ONLY: ReadonlySet<keyof ReportSections> = new Set(['summary', 'methods']);

const defaultsExcluded = (options: readonly ExhibitOption[]) => options.filter((o) => !o.defaultSelected).map((o) => o.id);

/** The choices at opening: every section on, the appendix on, each option as selected by default. */
export function openingChoices(options: readonly ExhibitOption[]): WorkspaceChoices {
  return {
    sections: { summary: true, methods: true, definitions: true, sessionResults: true },
    includeAppendix: true,
    excluded: new Set(defaultsExcluded(options)),
    touched: new Set(),
  };
}

/** A new options list: options the user toggled keep their state, the others take their defaults. */
export function withOptions(choices: WorkspaceChoices, options: readonly ExhibitOption[]): WorkspaceChoices {
  const excluded = new Set<string>();
  for (const option of options) {
    const kept = choices.touched.has(option.id) ? choices.excluded.has(option.id) : !option.defaultSelected;
    if (kept) excluded.add(option.id);
  }
  // An option that left the list and comes back later keeps what the user made of it.
  for (const id of choices.excluded) if (choices.touched.has(id) && !options.some((o) => o.id === id)) excluded.add(id);
  return { ...choices, excluded };
}

export function toggleOption(choices: WorkspaceChoices, id: string): WorkspaceChoices {
  const excluded = new Set(choices.excluded);
  if (excluded.has(id)) excluded.delete(id);
  else excluded.add(id);
  return { ...choices, excluded, touched: new Set(choices.touched).add(id) };
}

/** Turning a section off puts its options back to their defaults. */
export function toggleSection(choices: WorkspaceChoices, key: keyof ReportSections, options: readonly ExhibitOption[]): WorkspaceChoices {
  const on = !choices.sections[key];
  const next = { ...choices, sections: { ...choices.sections, [key]: on } };
  if (on) return next;
  const excluded = new Set(choices.excluded);
  const touched = new Set(choices.touched);
  for (const option of options) {
    if (option.ownerSection !== key) continue;
    touched.delete(option.id);
    if (option.defaultSelected) excluded.delete(option.id);
    else excluded.add(option.id);
  }
  return { ...next, excluded, touched };
}

export const documentTypeOf = (mode: WorkspaceMode): DocumentType => (mode === 'writeup' ? 'report' : 'eval');

/** The options the rail shows for the document type. */
export const visibleOptions = (options: readonly ExhibitOption[], type: DocumentType) => options.filter((o) => o.documentTypes.includes(type));

/** Whether an option goes into the document: checked, and in "eval" its owner section on. */
export function optionIncluded(choices: WorkspaceChoices, option: ExhibitOption, type: DocumentType): boolean {
  if (choices.excluded.has(option.id)) return false;
  if (type === 'eval' && option.ownerSection && !choices.sections[option.ownerSection]) return false;
  return true;
}

export interface EvalPreviewRequest {
  documentType: 'eval';
  scope: ReportScope;
  figures: string[];
  includeAppendix: boolean;
  sections: ReportSections;
  revision: string;
}

export interface ReportPreviewRequest {
  documentType: 'report';
  figures: string[];
  includeAppendix: false;
  revision: string;
}

export type PreviewRequest = EvalPreviewRequest | ReportPreviewRequest;

export type ExportRequest =
  | { documentType: 'eval'; scope: ReportScope; format: 'pdf' | 'docx'; figures: string[]; includeAppendix: boolean; sections: ReportSections }
  | { documentType: 'report'; format: 'pdf' | 'docx'; figures: string[] };

export function previewRequest(choices: WorkspaceChoices, options: readonly ExhibitOption[], mode: WorkspaceMode, scope: ReportScope, revision: string): PreviewRequest {
  const type = documentTypeOf(mode);
  const figures = visibleOptions(options, type)
    .filter((o) => optionIncluded(choices, o, type))
    .map((o) => o.id);
  if (type === 'report') return { documentType: 'report', figures, includeAppendix: false, revision };
  return { documentType: 'eval', scope, figures, includeAppendix: choices.includeAppendix, sections: { ...choices.sections }, revision };
}

export function exportRequest(preview: PreviewRequest, format: 'pdf' | 'docx'): ExportRequest {
  if (preview.documentType === 'report') return { documentType: 'report', format, figures: preview.figures };
  const { revision: _revision, ...rest } = preview;
  return { ...rest, format };
}

/** The observations left checked after a click; the last one stays checked. */
export function toggleObservation(checked: readonly string[], id: string, order: readonly string[]): string[] {
  if (checked.includes(id)) return checked.length > 1 ? checked.filter((c) => c !== id) : [...checked];
  return order.filter((o) => o === id || checked.includes(o));
}
