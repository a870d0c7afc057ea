// One row of "Needs attention" per returned observation that could not be
// taken in: what it is, why it waits, and the ways out its kind allows.
import { findMethod } from '../../data/records/methods';
import type { RetainedBundle } from './retainedList';

type ListedClass =
  | 'orphaned'
  | 'malformed'
  | 'mismatched'
  | 'newer_version'
  | 'unverified'
  | 'needs_voice_model'
  | 'needs_transcription'
  | 'refused';

export type RowAction = 'retry' | 'attach' | 'export' | 'discard';

export const ACTION_TEXTS: Record<RowAction, string> = {
  retry: 'Retry',
  attach: 'Attach to student…',
  export: 'Export for support…',
  discard: 'Discard…',
};

interface ClassTexts {
  /** Null: the observation's label, else "Observation". */
  title: string | null;
  reason: string;
  extra: string | null;
  actions: RowAction[];
}

const UNREADABLE = 'Unreadable observation';
const CLASS_TEXTS: Record<ListedClass, ClassTexts> = {
  orphaned: { title: null, reason: 'Student record missing', extra: null, actions: ['attach', 'discard'] },
  malformed: { title: UNREADABLE, reason: "Couldn't be read", extra: null, actions: ['export', 'discard'] },
  mismatched: { title: null, reason: "The returned observation doesn't match the setup sent to this phone", extra: null, actions: ['export', 'discard'] },
  newer_version: { title: UNREADABLE, reason: 'Requires a newer version of Corvane', extra: null, actions: ['export', 'discard'] },
  unverified: {
    title: null,
    reason: "Returned by a phone that isn't paired to this computer",
    extra: 'Pair the phone again and it will send this recording back.',
    actions: ['export', 'discard'],
  },
  needs_voice_model: {
    title: null,
    reason: "The transcription model isn't downloaded",
    extra: 'Download the transcription model above to automatically import this observation and transcribe its voice notes.',
    actions: ['discard'],
  },
  needs_transcription: {
    title: null,
    reason: "A voice note couldn't be transcribed",
    extra: 'The observation and its voice notes stay on this computer and on the phone until their words are stored. Retry once the transcription model works.',
    actions: ['retry', 'export', 'discard'],
  },
  // Nothing of it is on this computer to export or discard: the bridge's
  // sentence says why and what to do.
  refused: { title: null, reason: 'Not taken from the phone', extra: null, actions: [] },
};

/** The reason a voice note could not be transcribed, as the voice engine gave it. */
const TRANSCRIPTION_PREFIX = /^voice note \d+ could not be transcribed: /;

export interface AttentionRow {
  token: string;
  classification: ListedClass;
  title: string;
  /** The method and the date beside the title; each absent when unknown. */
  method: string | null;
  date: string | null;
  reason: string;
  extra: string | null;
  actions: RowAction[];
  bundle: RetainedBundle;
}

const text = (value: unknown) => (typeof value === 'string' && value.trim() !== '' ? value.trim() : null);
const isObject = (value: unknown): value is Record<string, unknown> => typeof value === 'object' && value !== null && !Array.isArray(value);

/** The method named beside a row that has a manifest. */
export function methodLabel(manifest: Record<string, unknown>): string {
  const kind = manifest.kind;
  if (typeof kind !== 'string' || kind === '') return 'Observation';
  if (kind === 'abc') return 'ABC';
  if (kind === 'narrative_voice') return 'Anecdotal';
  if (kind === 'timed' || kind === 'interval') return findMethod(manifest.method)?.name ?? (kind === 'timed' ? 'Timed' : 'Interval');
  return kind;
}

const SHORT_DATE = new Intl.DateTimeFormat('en-US', { month: 'short', day: 'numeric' });
const finite = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value);

export function rowDate(bundle: Pick<RetainedBundle, 'sealedAt' | 'landedAtMs'>): string | null {
  const at = finite(bundle.sealedAt) ? bundle.sealedAt : finite(bundle.landedAtMs) ? bundle.landedAtMs : null;
  return at === null ? null : SHORT_DATE.format(new Date(at));
}

export function attentionRow(bundle: RetainedBundle): AttentionRow | null {
  if (!Object.hasOwn(CLASS_TEXTS, bundle.classification)) return null;
  const classification = bundle.classification as ListedClass;
  const texts = CLASS_TEXTS[classification];
  return {
    token: bundle.token,
    classification,
    title: texts.title ?? text(bundle.label) ?? 'Observation',
    method: isObject(bundle.manifest) ? methodLabel(bundle.manifest) : null,
    date: rowDate(bundle),
    reason: classification === 'refused' && text(bundle.detail) ? text(bundle.detail)! : texts.reason,
    extra:
      classification === 'needs_transcription' && bundle.message
        ? `${texts.extra} ${bundle.message.replace(TRANSCRIPTION_PREFIX, 'The voice engine said: ')}`
        : texts.extra,
    actions: texts.actions,
    bundle,
  };
}

/** The rows of the retained list, newest landing first. */
export function attentionRows(bundles: readonly RetainedBundle[]): AttentionRow[] {
  return [...bundles]
    .sort((a, b) => (finite(b.landedAtMs) ? b.landedAtMs : 0) - (finite(a.landedAtMs) ? a.landedAtMs : 0))
    .map(attentionRow)
    .filter((row): row is AttentionRow => row !== null);
}
