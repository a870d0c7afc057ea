// What the job manager's check before an import found missing, each model with
// its size and the settings section where it is downloaded.
import type { MissingModel, Preflight } from '../jobs/interviewJobManager';

export type SettingsOpener = (section: 'transcription' | 'ai') => void;

type Refusal = Exclude<Preflight, { ok: true }>;

/** Whether the check lets an import start: only optional models may be missing. */
export function preflightAllowsImport(check: Preflight): boolean {
  return check.ok || (check.reason === 'models' && (check.missing ?? []).every((m) => !m.required));
}

/** The speech models live in Transcription, the extraction model in AI Assistant. */
const sectionOf = (model: MissingModel) => (model.id === 'qwen3.5:4b' ? 'ai' : 'transcription');
const SECTION_LINK = { transcription: 'Open Transcription settings', ai: 'Open AI Assistant settings' } as const;

export function ModelsNeeded({ check, openSettings }: { check: Refusal; openSettings: SettingsOpener }) {
  if (check.reason === 'busy') return <p className="cv-interview-error">Another interview is being worked on. Import this one when it has finished.</p>;
  if (check.reason === 'platform')
    return <p className="cv-interview-error">Interviews can't be transcribed on this computer, so none can be imported here. Import them on a computer where Corvane's speech-to-text runs.</p>;
  const missing = check.missing ?? [];
  const blocking = missing.some((m) => m.required);
  const sections = [...new Set(missing.map(sectionOf))];
  return (
    <div className="cv-interview-models" role="alert">
      <p className={blocking ? 'cv-interview-error' : 'cv-muted'}>
        {blocking
          ? 'Download these models before importing an interview:'
          : 'Speakers will not be told apart in this interview. Download this model to label who is speaking in the next one:'}
      </p>
      <ul>
        {missing.map((m) => (
          <li key={m.id} data-model={m.id}>
            {m.label} · {m.size} · {m.required ? 'required' : 'optional'}
          </li>
        ))}
      </ul>
      <div className="cv-interview-actions">
        {sections.map((section) => (
          <button key={section} type="button" className="cv-button" onClick={() => openSettings(section)}>
            {SECTION_LINK[section]}
          </button>
        ))}
      </div>
    </div>
  );
}
