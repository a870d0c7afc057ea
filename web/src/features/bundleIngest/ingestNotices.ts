// What the practitioner is told about a returned observation: its class of
// failure, and the words of the toasts for a success, a demonstration
// observation that was not kept, and each class of failure.
import type { IngestFailureCode } from './ingestBundle';

export type RetainedClass =
  | 'orphaned'
  | 'malformed'
  | 'mismatched'
  | 'newer_version'
  | 'unverified'
  | 'needs_voice_model'
  | 'needs_transcription'
  | 'refused'
  | 'transient'
  | 'unexpected';

export function classifyFailure(code: IngestFailureCode): RetainedClass {
  switch (code) {
    case 'unresolvable':
      return 'orphaned';
    case 'binding_mismatch':
      return 'mismatched';
    case 'version':
      return 'newer_version';
    case 'envelope_invalid':
      return 'unverified';
    case 'voice_model_missing':
      return 'needs_voice_model';
    case 'transcription_failed':
      return 'needs_transcription';
    case 'save_failed':
    case 'flip_failed':
    case 'db_unavailable':
      return 'transient';
    default:
      return 'malformed';
  }
}

const PROBLEMS: Record<RetainedClass, string> = {
  orphaned: 'returned observation needs attention',
  malformed: 'returned observation could not be read',
  mismatched: "returned observation doesn't match the setup sent to this phone",
  newer_version: 'returned observation could not be read',
  unverified: "returned observation came from a phone that isn't paired to this computer",
  needs_voice_model: 'returned observation needs the transcription model',
  needs_transcription: 'returned observation has a voice note that could not be transcribed',
  refused: 'returned observation was not taken from the phone',
  transient: 'returned observation could not be saved',
  unexpected: 'returned observation could not be processed',
};

/** What to do about a failure of the class. */
function hintFor(cls: RetainedClass): string {
  if (cls === 'transient' || cls === 'unexpected') return 'Restart Corvane to try again.';
  if (cls === 'unverified') return 'Pair the phone again and it will send the observation back.';
  if (cls === 'needs_voice_model') return 'Download the transcription model in Settings \u2192 Transcription.';
  return 'Open the phone menu in the title bar.';
}

export interface Notice {
  title: string;
  description?: string;
}

/** The student's name and the label when it says something else, both trimmed; empty ones absent. */
function naming(name: string | undefined, label: string | undefined) {
  const n = (name ?? '').trim();
  const l = (label ?? '').trim();
  return { name: n || null, label: l && l !== n ? l : null };
}

function returned(kind: 'success' | 'demo', name?: string, label?: string): Notice {
  const who = naming(name, label);
  const [forName, withLabel, bare] =
    kind === 'success'
      ? ['Observation returned for ', 'Observation returned: ', 'Observation returned']
      : ['Demo observation not kept for ', 'Demo observation not kept: ', 'Demo observation was not kept'];
  if (who.name) return who.label ? { title: forName + who.name, description: who.label } : { title: forName + who.name };
  return { title: who.label ? withLabel + who.label : bare };
}

export const successNotice = (name?: string, label?: string) => returned('success', name, label);
export const demoNotice = (name?: string, label?: string) => returned('demo', name, label);

export function failureNotice(cls: RetainedClass, code: IngestFailureCode | 'unexpected' | 'refused', name?: string, label?: string): Notice {
  const who = naming(name, label);
  const problem = cls === 'transient' && code === 'flip_failed' ? 'returned observation was saved but could not be finalized' : PROBLEMS[cls];
  const subject = who.name ?? who.label;
  const hint = hintFor(cls);
  return {
    title: subject ? `${subject}: ${problem}` : `A ${problem}`,
    description: who.name && who.label ? `${who.label}. ${hint}` : hint,
  };
}

/** A notice as one toast line. */
export const noticeText = (notice: Notice) => (notice.description ? `${notice.title}. ${notice.description}` : notice.title);
