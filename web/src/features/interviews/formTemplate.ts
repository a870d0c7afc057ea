// The per-student form template: the setting, antecedent and consequence
// options of teacher logs stored before form snapshots existed. Its defaults,
// its limits per section, the consequence groups and the editing operations,
// each returning a new template. Reading and writing the settings row is
// `settingsRecords.formTemplate`.
import { withKeyLock } from '../../data/keyLock';
import { isDemoMode } from '../../data/runtime';
import { FORM_TEMPLATE_PREFIX, settingsRecords, type FormTemplate } from '../../data/settingsRecords';

export type TemplateSection = 'activity' | 'antecedent' | 'consequence';
export type ConsequenceGroup = 'get' | 'avoid' | 'other';

export interface TemplateOption {
  id: string;
  label: string;
  defaultKey?: string;
  group?: string;
}

export interface IndirectAbcFormTemplate {
  studentId: string;
  templateVersion: 1;
  activityOptions: TemplateOption[];
  antecedentOptions: TemplateOption[];
  consequenceOptions: TemplateOption[];
}

interface DefaultOption {
  key: string;
  label: string;
  shortLabel?: string;
  group?: ConsequenceGroup;
}

export const DEFAULT_ACTIVITY_OPTIONS: readonly DefaultOption[] = [
  { key: 'math', label: 'Math' },
  { key: 'reading', label: 'Reading' },
  { key: 'writing', label: 'Writing' },
  { key: 'science', label: 'Science' },
  { key: 'specials', label: 'Specials' },
  { key: 'transition', label: 'Transition' },
  { key: 'lunch', label: 'Lunch/Rec' },
  { key: 'unstructured', label: 'Unstructured' },
  { key: 'other', label: 'Other' },
];

export const DEFAULT_ANTECEDENT_OPTIONS: readonly DefaultOption[] = [
  { key: 'task-too-hard', label: 'Task too hard' },
  { key: 'task-too-easy', label: 'Task too easy' },
  { key: 'bored-with-task', label: 'Bored with task' },
  { key: 'task-too-long', label: 'Task too long' },
  { key: 'physical-demand', label: 'Physical demand' },
  { key: 'adult-correction', label: 'Correction / reprimand' },
  { key: 'whole-class', label: 'Large-group instruction' },
  { key: 'small-group', label: 'Small-group work' },
  { key: 'seatwork-alone', label: 'Independent work' },
  { key: 'unstructured', label: 'Unstructured time' },
  { key: 'transition', label: 'Transitions' },
  { key: 'peer-interaction', label: 'With peers' },
  { key: 'adult-elsewhere', label: 'Isolated / no attention' },
  { key: 'other', label: 'Other' },
];

export const DEFAULT_CONSEQUENCE_OPTIONS: readonly DefaultOption[] = [
  { key: 'get-adult-attention', label: 'Got adult attention', shortLabel: 'Adult attention', group: 'get' },
  { key: 'get-peer-attention', label: 'Got peer attention', shortLabel: 'Peer attention', group: 'get' },
  { key: 'get-preferred-activity', label: 'Got preferred activity', shortLabel: 'Preferred activity', group: 'get' },
  { key: 'get-object', label: 'Got object / item', shortLabel: 'Object or item', group: 'get' },
  { key: 'get-sensation', label: 'Got sensation / sensory input', shortLabel: 'Sensory input', group: 'get' },
  { key: 'avoid-task', label: 'Avoided / escaped task', shortLabel: 'Task', group: 'avoid' },
  { key: 'avoid-sensation', label: 'Avoided sensation', shortLabel: 'Sensation', group: 'avoid' },
  { key: 'avoid-adult-attention', label: 'Avoided adult attention', shortLabel: 'Adult attention', group: 'avoid' },
  { key: 'avoid-peer-attention', label: 'Avoided peer attention', shortLabel: 'Peer attention', group: 'avoid' },
  { key: 'get-other', label: 'Got other', shortLabel: 'Other', group: 'get' },
  { key: 'avoid-other', label: 'Avoided / escaped other', shortLabel: 'Other', group: 'avoid' },
];

const DEFAULTS: Record<TemplateSection, readonly DefaultOption[]> = {
  activity: DEFAULT_ACTIVITY_OPTIONS,
  antecedent: DEFAULT_ANTECEDENT_OPTIONS,
  consequence: DEFAULT_CONSEQUENCE_OPTIONS,
};

export const TEMPLATE_LIMITS: Readonly<Record<TemplateSection, { most: number; fewest: number }>> = {
  activity: { most: 8, fewest: 3 },
  antecedent: { most: 15, fewest: 3 },
  consequence: { most: 14, fewest: 3 },
};

export const TEMPLATE_SECTIONS: readonly TemplateSection[] = ['activity', 'antecedent', 'consequence'];
export const TEMPLATE_SECTION_HEADINGS: Readonly<Record<TemplateSection, string>> = {
  activity: 'Activity / Setting',
  antecedent: 'Antecedent',
  consequence: 'Consequence',
};

export const CONSEQUENCE_GROUPS: readonly { group: ConsequenceGroup; label: string; acceptsAdditions: boolean }[] = [
  { group: 'get', label: 'What they got', acceptsAdditions: true },
  { group: 'avoid', label: 'What they avoided or escaped', acceptsAdditions: true },
  { group: 'other', label: 'Other', acceptsAdditions: false },
];

const MEMBER: Record<TemplateSection, 'activityOptions' | 'antecedentOptions' | 'consequenceOptions'> = {
  activity: 'activityOptions',
  antecedent: 'antecedentOptions',
  consequence: 'consequenceOptions',
};

export const templateOptions = (template: IndirectAbcFormTemplate, section: TemplateSection) => template[MEMBER[section]];

const fromDefault = (option: DefaultOption): TemplateOption => ({
  id: option.key,
  label: option.label,
  defaultKey: option.key,
  ...(option.group ? { group: option.group } : {}),
});

/** The section's default options; the "other" row is not part of a template. */
export function defaultSectionOptions(section: TemplateSection): TemplateOption[] {
  return DEFAULTS[section].filter((option) => option.key !== 'other').map(fromDefault);
}

export function defaultFormTemplate(studentId: string): IndirectAbcFormTemplate {
  return {
    studentId,
    templateVersion: 1,
    activityOptions: defaultSectionOptions('activity'),
    antecedentOptions: defaultSectionOptions('antecedent'),
    consequenceOptions: defaultSectionOptions('consequence'),
  };
}

export const defaultOptionOf = (section: TemplateSection, key: unknown) => DEFAULTS[section].find((option) => option.key === key);

/** The group an option shows under in the consequence section. */
export function consequenceGroupOf(option: TemplateOption): ConsequenceGroup {
  if (option.group !== undefined) return option.group === 'get' || option.group === 'avoid' ? option.group : 'other';
  if (option.defaultKey === 'other') return 'other';
  return defaultOptionOf('consequence', option.defaultKey)?.group ?? 'other';
}

/** The consequence section as the dialog shows it: get, avoid, then other only when it has options. */
export function consequenceGroups(template: IndirectAbcFormTemplate) {
  const options = templateOptions(template, 'consequence');
  return CONSEQUENCE_GROUPS.map((group) => ({ ...group, options: options.filter((o) => consequenceGroupOf(o) === group.group) })).filter(
    (group) => group.group !== 'other' || group.options.length > 0,
  );
}

/**
 * The section index of the row that Alt+Up (-1) or Alt+Down (+1) exchanges
 * an option with: the neighbouring row of its group in the consequence
 * section, of the section otherwise; null at either end.
 */
export function neighbourIndex(template: IndirectAbcFormTemplate, section: TemplateSection, id: string, direction: -1 | 1): number | null {
  const options = templateOptions(template, section);
  const index = options.findIndex((o) => o.id === id);
  if (index < 0) return null;
  const sameRow = (o: TemplateOption) => section !== 'consequence' || consequenceGroupOf(o) === consequenceGroupOf(options[index]);
  for (let i = index + direction; i >= 0 && i < options.length; i += direction) if (sameRow(options[i])) return i;
  return null;
}

/** A row counts as changed when the user added it or its label is not its default's. */
export function isOptionChanged(section: TemplateSection, option: TemplateOption): boolean {
  if (option.defaultKey === undefined) return true;
  const standard = defaultOptionOf(section, option.defaultKey);
  return standard === undefined || standard.label !== option.label;
}

/** An operation the section's limits refuse. */
export class TemplateLimitError extends Error {}

let added = 0;

const withSection = (template: IndirectAbcFormTemplate, section: TemplateSection, options: TemplateOption[]): IndirectAbcFormTemplate => ({
  ...template,
  [MEMBER[section]]: options,
});

export function addTemplateOption(
  template: IndirectAbcFormTemplate,
  section: TemplateSection,
  label: string,
  group?: string,
  now: () => number = Date.now,
): IndirectAbcFormTemplate {
  const options = templateOptions(template, section);
  const { most } = TEMPLATE_LIMITS[section];
  if (options.length >= most) throw new TemplateLimitError(`Cannot add option — section "${section}" is at cap (${most})`);
  added += 1;
  const option: TemplateOption = { id: `custom-${now()}-${added}`, label, ...(group !== undefined ? { group } : {}) };
  return withSection(template, section, [...options, option]);
}

export function removeTemplateOption(template: IndirectAbcFormTemplate, section: TemplateSection, id: string): IndirectAbcFormTemplate {
  const options = templateOptions(template, section);
  const { fewest } = TEMPLATE_LIMITS[section];
  if (options.length <= fewest) throw new TemplateLimitError(`Cannot remove option — section "${section}" is at min (${fewest})`);
  return withSection(template, section, options.filter((option) => option.id !== id));
}

export function renameTemplateOption(template: IndirectAbcFormTemplate, section: TemplateSection, id: string, label: string): IndirectAbcFormTemplate {
  return withSection(template, section, templateOptions(template, section).map((option) => (option.id === id ? { ...option, label } : option)));
}

export function revertTemplateOption(template: IndirectAbcFormTemplate, section: TemplateSection, id: string): IndirectAbcFormTemplate {
  return withSection(
    template,
    section,
    templateOptions(template, section).map((option) => {
      const standard = option.id === id ? defaultOptionOf(section, option.defaultKey) : undefined;
      if (!standard) return option;
      return { ...option, label: standard.label, ...(standard.group ? { group: standard.group } : {}) };
    }),
  );
}

export function resetTemplateSection(template: IndirectAbcFormTemplate, section: TemplateSection): IndirectAbcFormTemplate {
  return withSection(template, section, defaultSectionOptions(section));
}

export function swapTemplateOptions(template: IndirectAbcFormTemplate, section: TemplateSection, i: number, j: number): IndirectAbcFormTemplate {
  const options = [...templateOptions(template, section)];
  if (i < 0 || j < 0 || i >= options.length || j >= options.length) return template;
  [options[i], options[j]] = [options[j], options[i]];
  return withSection(template, section, options);
}

/** The count under a section: "{n} of {most}", " · at cap" at the most, " · {k} changed". */
export function sectionCountText(template: IndirectAbcFormTemplate, section: TemplateSection): string {
  const options = templateOptions(template, section);
  const { most } = TEMPLATE_LIMITS[section];
  const changed = options.filter((option) => isOptionChanged(section, option)).length;
  return `${options.length} of ${most}${options.length >= most ? ' · at cap' : ''}${changed > 0 ? ` · ${changed} changed` : ''}`;
}

export const removeDisabledTitle = (section: TemplateSection) => `At minimum (${TEMPLATE_LIMITS[section].fewest})`;

function readOption(value: unknown): TemplateOption | null {
  if (typeof value !== 'object' || value === null) return null;
  const item = value as Record<string, unknown>;
  if (typeof item.id !== 'string') return null;
  const option: TemplateOption = { id: item.id, label: typeof item.label === 'string' ? item.label : '' };
  if (typeof item.defaultKey === 'string') option.defaultKey = item.defaultKey;
  if (typeof item.group === 'string') option.group = item.group;
  return option;
}

function fromStored(studentId: string, stored: FormTemplate): IndirectAbcFormTemplate {
  const read = (list: unknown[]) => list.map(readOption).filter((option): option is TemplateOption => option !== null);
  return {
    studentId,
    templateVersion: 1,
    activityOptions: read(stored.activityOptions),
    antecedentOptions: read(stored.antecedentOptions),
    consequenceOptions: read(stored.consequenceOptions),
  };
}

type TemplateRows = Pick<typeof settingsRecords.formTemplate, 'read' | 'write'>;

/** The student's template, or the default one when none is stored or it cannot be read. */
export async function loadFormTemplate(studentId: string, rows: TemplateRows = settingsRecords.formTemplate): Promise<IndirectAbcFormTemplate> {
  try {
    const stored = await rows.read(studentId);
    return stored ? fromStored(studentId, stored) : defaultFormTemplate(studentId);
  } catch (error) {
    console.error('Failed to load form template', error);
    return defaultFormTemplate(studentId);
  }
}

export function saveFormTemplate(template: IndirectAbcFormTemplate, rows: TemplateRows = settingsRecords.formTemplate): Promise<void> {
  return rows.write(template.studentId, template as unknown as Record<string, unknown>);
}

export const CATEGORIES_SAVED = 'Categories saved';
export const categoriesSaveFailed = (message: string) => `Failed to save categories: ${message}`;
export const couldNotAddOption = (message: string) => `Could not add option: ${message}`;

/**
 * "+ Add" while typing an incident of a log without a snapshot: the option
 * goes through the add operation (consequences into "other") and is saved at
 * once. Answers the saved template.
 */
export async function addOptionWhileEntering(
  studentId: string,
  section: TemplateSection,
  label: string,
  rows: TemplateRows = settingsRecords.formTemplate,
): Promise<IndirectAbcFormTemplate> {
  // Read and written whole: under the row's lock so two quick additions keep both.
  return withKeyLock(isDemoMode(), FORM_TEMPLATE_PREFIX + studentId, async () => {
    const template = await loadFormTemplate(studentId, rows);
    const next = addTemplateOption(template, section, label, section === 'consequence' ? 'other' : undefined);
    await saveFormTemplate(next, rows);
    return next;
  });
}
