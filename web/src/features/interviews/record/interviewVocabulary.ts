// The antecedents, consequences, setting events and functions the interview
// analysis speaks in. Ids, labels, short labels and groups are the teacher
// form's categories, so one list serves both.
import { DEFAULT_ANTECEDENT_OPTIONS, DEFAULT_CONSEQUENCE_OPTIONS } from '../formTemplate';

export interface VocabularyItem {
  id: string;
  label: string;
  proseLabel: string;
  detailTemplate?: string;
}
export interface ConsequenceItem extends VocabularyItem {
  shortLabel: string;
  group: 'get' | 'avoid';
  function: string | null;
}
export interface SettingEventItem extends VocabularyItem {
  group: string;
  placeholder: string;
  detailTemplate: string;
}

const ANTECEDENT_PROSE: Record<string, string> = {
  'task-too-hard': 'a task that was too hard for the student',
  'task-too-easy': 'a task that was too easy for the student',
  'bored-with-task': 'boredom with the task',
  'task-too-long': 'a task that ran too long',
  'physical-demand': 'a physically demanding task',
  'adult-correction': 'being corrected or reprimanded by an adult',
  'whole-class': 'large-group instruction',
  'small-group': 'small-group work',
  'seatwork-alone': 'independent seatwork',
  unstructured: 'unstructured time',
  transition: 'transitioning between activities',
  'peer-interaction': 'a peer interacting with the student',
  'adult-elsewhere': 'no adult attention being available',
  other: 'another trigger the teacher described',
};

const CONSEQUENCE_PROSE: Record<string, [string, string | null]> = {
  'get-adult-attention': ['obtaining adult attention', 'attention'],
  'get-peer-attention': ['obtaining peer attention', 'attention'],
  'get-preferred-activity': ['gaining access to a preferred activity', 'tangible'],
  'get-object': ['gaining access to a preferred object or item', 'tangible'],
  'get-sensation': ['obtaining a preferred sensation', 'automatic'],
  'avoid-task': ['escaping or avoiding the task', 'escape'],
  'avoid-sensation': ['escaping or avoiding an unwanted sensation', 'escape'],
  'avoid-adult-attention': ['escaping or avoiding adult attention', 'escape'],
  'avoid-peer-attention': ['escaping or avoiding peer attention', 'escape'],
  'get-other': ['obtaining something else the teacher described', null],
  'avoid-other': ['escaping or avoiding something else the teacher described', null],
};

export const ESCAPE_HATCH_IDS: readonly string[] = ['other', 'get-other', 'avoid-other', 'setting-other'];

export const ANTECEDENTS: readonly VocabularyItem[] = DEFAULT_ANTECEDENT_OPTIONS.map((option) => ({
  id: option.key,
  label: option.label,
  proseLabel: ANTECEDENT_PROSE[option.key],
  ...(option.key === 'other' ? { detailTemplate: '{detail}' } : {}),
}));

export const CONSEQUENCES: readonly ConsequenceItem[] = DEFAULT_CONSEQUENCE_OPTIONS.map((option) => {
  const [proseLabel, fn] = CONSEQUENCE_PROSE[option.key];
  return {
    id: option.key,
    label: option.label,
    shortLabel: option.shortLabel ?? option.label,
    group: option.group === 'avoid' ? 'avoid' : 'get',
    proseLabel,
    function: fn,
    ...(fn === null ? { detailTemplate: '{detail}' } : {}),
  };
});

const setting = (id: string, label: string, group: string, proseLabel: string, placeholder: string, detailTemplate = `${proseLabel} ({detail})`): SettingEventItem => ({
  id,
  label,
  group,
  proseLabel,
  placeholder,
  detailTemplate,
});

export const SETTING_EVENTS: readonly SettingEventItem[] = [
  setting('lack-of-sleep', 'Lack of sleep / fatigue', 'biological', 'the student is fatigued or has had insufficient sleep', 'e.g., Mondays, after late nights'),
  setting('hunger', 'Hunger / missed meals', 'biological', 'the student is hungry or has missed a meal', 'e.g., before lunch, skipped breakfast'),
  setting('illness-pain', 'Illness or pain', 'biological', 'the student is experiencing illness or pain', 'e.g., headaches, chronic condition, stomachache', 'the student is experiencing {detail}'),
  setting('medication-change', 'Medication change or missed dose', 'biological', 'there has been a medication change or missed dose', 'e.g., missed morning dose, new medication'),
  setting('sensory-overload-earlier', 'Sensory overload earlier in day (loud assembly, fire drill)', 'biological', 'the student experienced sensory overload earlier in the day', 'e.g., noisy assembly, crowded hallway, fire drill'),
  setting('conflict-at-home', 'Conflict at home / family disruption', 'social', 'there has been conflict at home or family disruption', 'e.g., custody transitions, after weekends'),
  setting('peer-conflict-earlier', 'Conflict with peer earlier in day', 'social', 'there was a conflict with a peer earlier in the day', 'e.g., argument on bus, lunchroom conflict'),
  setting('adult-correction-earlier', 'Correction from adult earlier in day', 'social', 'the student received a correction from an adult earlier in the day', 'e.g., corrected in previous class'),
  setting('disrupted-morning', 'Rushed or chaotic morning routine', 'social', 'the student had a rushed or chaotic morning routine', 'e.g., overslept, parent argument'),
  setting('staff-change', 'Change in staff or teacher', 'environmental', 'there has been a change in staff or teacher', 'e.g., substitute teacher, new paraprofessional'),
  setting('missed-preferred-activity', 'Missed preferred activity', 'environmental', 'the student missed a preferred activity', 'e.g., PE cancelled, no recess'),
  setting('transportation-problems', 'Transportation problems', 'environmental', 'there were transportation problems', 'e.g., missed bus, late arrival'),
  setting('cumulative-workload', 'Difficult or lengthy academic load earlier in day', 'environmental', 'the student has had a difficult or lengthy academic load earlier in the day', 'e.g., morning testing block, back-to-back non-preferred classes'),
  setting('anticipated-event', 'Anxiety about upcoming event (test, meeting, transition)', 'environmental', 'the student is anxious about an upcoming event', 'e.g., upcoming test, IEP meeting, custody visit', 'the student is anxious about {detail}'),
  setting('academic-failure-earlier', 'Failure or frustration in earlier class', 'environmental', 'the student experienced failure or frustration earlier in the day', 'e.g., failed quiz that morning, difficult reading block'),
  setting('schedule-change', 'Change in schedule or routine (assembly, special event)', 'environmental', 'there has been a change in the usual schedule or routine', 'e.g., assembly, altered schedule, field trip'),
  setting('setting-other', 'Other', 'other', 'another background condition the teacher described', 'describe the background condition', '{detail}'),
];

export const FUNCTIONS: readonly VocabularyItem[] = [
  { id: 'escape', label: 'Escape/Avoidance', proseLabel: 'escape or avoidance' },
  { id: 'attention', label: 'Attention', proseLabel: 'attention' },
  { id: 'tangible', label: 'Access to Tangibles', proseLabel: 'access to tangibles' },
  { id: 'automatic', label: 'Sensory/Automatic', proseLabel: 'sensory or automatic reinforcement' },
];

export const CATEGORY_LISTS: Readonly<Record<'antecedents' | 'consequences' | 'setting_events', readonly VocabularyItem[]>> = {
  antecedents: ANTECEDENTS,
  consequences: CONSEQUENCES,
  setting_events: SETTING_EVENTS,
};

/** Trim, collapse white space, lower-case: the identity form of a text. */
export const norm = (text: string): string => text.trim().replace(/\s+/g, ' ').toLowerCase();

const lowerFirst = (text: string) => (text === '' ? text : text[0].toLowerCase() + text.slice(1));

/** A vocabulary item in words, with the teacher's detail worked in. */
export function describeItem(list: readonly VocabularyItem[], id: string, detail: string | null | undefined): string {
  const item = list.find((entry) => entry.id === id);
  const base = item ? item.proseLabel || item.label : id;
  const cleaned = (detail ?? '').trim().replace(/\.$/, '');
  if (cleaned === '') return base;
  if (item?.detailTemplate) return item.detailTemplate.replace('{detail}', lowerFirst(cleaned));
  return `${base} (${lowerFirst(cleaned)})`;
}
