// The setup's sections: the interrupted recording it offers back, the row of
// places to start from, the timing, the options and the clock-start event.
import type { ActivitySet } from '../../domain/abc/activitySets';
import { activitySets as defaultActivityStore } from '../abc';
import {
  cadenceChoices,
  cadenceText,
  clockStartFamilies,
  familyName,
  INTERVAL_PRESETS,
  LENGTH_PRESETS,
  lastSessionLabel,
  methodName,
  minutesSeconds,
  PROFILES,
  peerSplit,
  type PastSession,
  type SetupForm,
  type SetupMethod,
} from '../../domain/setup/setupLogic';
import type { SessionTemplate } from '../../domain/setup/templates';
import ActivitySetChoice from './ActivitySetChoice';

/** Sets one field of the form and marks it as the observer's own. */
export type SetField = <K extends keyof SetupForm>(field: K, value: SetupForm[K]) => void;
type Profile = (typeof PROFILES)[SetupMethod];

/** The interrupted recording the setup offers back. */
export interface InterruptedRecording {
  studentName: string;
  behaviors: string[];
  method: string;
  elapsed: number;
}

export function InterruptedCard({ interrupted, onResume, onDiscard }: { interrupted: InterruptedRecording; onResume: () => void; onDiscard?: () => void }) {
  return (
    <section className="setup-card setup-card--warn" aria-label="Interrupted session found">
      <h2>Interrupted session found</h2>
      <p>
        <strong>{interrupted.studentName}</strong>
        {interrupted.behaviors.length > 0 && ` · ${interrupted.behaviors.join(', ')}`}
      </p>
      <p className="cv-muted">{`${methodName(interrupted.method)} • ${minutesSeconds(interrupted.elapsed)} elapsed`}</p>
      <div className="setup-row">
        <button type="button" className="cv-button cv-primary" onClick={onResume}>
          Resume
        </button>
        <button type="button" className="cv-button" onClick={onDiscard}>
          Discard
        </button>
      </div>
    </section>
  );
}

export function StartsRow({ templates, templatesLoaded, onTemplate, lastSession, onLastSession, fbaTargets, onTargets }: {
  templates: SessionTemplate[];
  templatesLoaded: boolean;
  onTemplate: (template: SessionTemplate) => void;
  lastSession: PastSession | null;
  onLastSession: () => void;
  fbaTargets?: { date?: string | null; behaviors: { name: string }[] } | null;
  onTargets: () => void;
}) {
  return (
    <div className="setup-row setup-row--wrap setup-row--starts">
      <label className="setup-inline">
        Template
        <select
          value=""
          disabled={templates.length === 0}
          onChange={(e) => {
            const template = templates.find((t) => t.id === e.target.value);
            if (template) onTemplate(template);
          }}
        >
          <option value="">{templatesLoaded && templates.length === 0 ? 'No saved templates yet' : 'Choose a template…'}</option>
          {templates.map((t) => (
            <option key={t.id} value={t.id}>
              {t.name}
            </option>
          ))}
        </select>
      </label>
      {lastSession && (
        <button type="button" className="cv-button" onClick={onLastSession}>
          {lastSessionLabel(lastSession)}
        </button>
      )}
      {fbaTargets && (
        <button type="button" className="cv-button" onClick={onTargets}>
          Use targets
          <span className="cv-muted">{` Use targets from this student's FBA workspace, ${[fbaTargets.date, fbaTargets.behaviors.map((b) => b.name).join(', ')].filter(Boolean).join(' · ')}`}</span>
        </button>
      )}
    </div>
  );
}

export function TimingSection({ form, profile, count, set, setLength }: { form: SetupForm; profile: Profile; count: number | null; set: SetField; setLength: (length: string) => void }) {
  if (!(profile.length || profile.interval)) return null;
  return (
    <section className="setup-section" aria-labelledby="setup-timing">
      <h2 id="setup-timing" className="setup-heading">
        Timing
      </h2>
      {profile.length && (
        <div className="setup-field">
          <span className="setup-label" id="setup-length">
            Length
          </span>
          <div className="setup-row setup-row--wrap" role="group" aria-labelledby="setup-length">
            {LENGTH_PRESETS.map((n) => (
              <button
                key={n}
                type="button"
                className="setup-preset"
                aria-pressed={!form.continuous && form.length === String(n)}
                onClick={() => setLength(String(n))}
              >
                {`${n} min`}
              </button>
            ))}
            <input
              className="setup-input setup-number"
              inputMode="numeric"
              aria-label="Length in minutes"
              value={form.length}
              onChange={(e) => setLength(e.target.value)}
            />
            <span className="cv-muted">min</span>
            <button type="button" className="setup-preset" aria-pressed={form.continuous} onClick={() => set('continuous', !form.continuous)}>
              No limit
            </button>
          </div>
        </div>
      )}
      {profile.interval && (
        <div className="setup-field">
          <span className="setup-label" id="setup-interval">
            Interval
          </span>
          <div className="setup-row setup-row--wrap" role="group" aria-labelledby="setup-interval">
            {INTERVAL_PRESETS.map((n) => (
              <button key={n} type="button" className="setup-preset" aria-pressed={form.interval === String(n)} onClick={() => set('interval', String(n))}>
                {`${n} s`}
              </button>
            ))}
            <input className="setup-input setup-number" inputMode="numeric" aria-label="Interval in seconds" value={form.interval} onChange={(e) => set('interval', e.target.value)} />
            <span className="cv-muted">s</span>
          </div>
          {count !== null && count > 0 && <p className="cv-muted">{`${count} ${count === 1 ? 'interval' : 'intervals'}${form.continuous ? ' per block' : ''}`}</p>}
        </div>
      )}
      {profile.prompt && (
        <label className="setup-toggle">
          <input type="checkbox" checked={form.promptEachInterval} onChange={(e) => set('promptEachInterval', e.target.checked)} />
          <span>
            Pause to score each interval
            <span className="cv-muted setup-help">Pause after each interval to score each behavior before continuing. When off, intervals advance automatically.</span>
          </span>
        </label>
      )}
    </section>
  );
}

export function OptionsSection({ form, setForm, profile, count, isAbc, set, lastActivitySetId, limitNoteShown }: {
  form: SetupForm;
  setForm: React.Dispatch<React.SetStateAction<SetupForm>>;
  profile: Profile;
  count: number | null;
  isAbc: boolean;
  set: SetField;
  lastActivitySetId: string | null;
  limitNoteShown: boolean;
}) {
  return (
    <section className="setup-section" aria-labelledby="setup-options">
      <h2 id="setup-options" className="setup-heading">
        Options
      </h2>
      {profile.audio && (
        <label className="setup-toggle">
          <input type="checkbox" checked={form.signalEnabled} onChange={(e) => set('signalEnabled', e.target.checked)} />
          <span>Audio signal</span>
        </label>
      )}
      {profile.activity && (
        <div>
          <label className="setup-toggle">
            <input type="checkbox" checked={isAbc || form.trackActivity} disabled={profile.activityLocked} onChange={(e) => set('trackActivity', e.target.checked)} />
            <span>
              Track activities
              <span className="cv-muted setup-help">
                Select the current activity, such as large group instruction, small group work, or independent work. Update it when the activity changes so you can review behavior during each activity.
              </span>
            </span>
          </label>
          {(isAbc || form.trackActivity) && (
            <ActivitySetChoice
              studentId={form.studentId}
              studentName={form.studentName}
              lastUsedSetId={lastActivitySetId}
              selected={form.activitySet}
              onSelect={(s: ActivitySet | null) => setForm((f) => ({ ...f, activitySet: s }))}
              store={defaultActivityStore}
            />
          )}
        </div>
      )}
      {profile.peer && (
        <div>
          <label className="setup-toggle">
            <input type="checkbox" checked={form.peerEnabled} onChange={(e) => set('peerEnabled', e.target.checked)} />
            <span>Peer comparison</span>
          </label>
          {form.peerEnabled && profile.intervalCount && count !== null && count >= 2 && (
            <div className="setup-row setup-indent">
              <label className="setup-inline">
                Peer interval
                <select value={form.peerEveryN} onChange={(e) => set('peerEveryN', Number(e.target.value))}>
                  {cadenceChoices(count, form.peerEveryN).map((n) => (
                    <option key={n} value={n}>
                      {cadenceText(n)}
                    </option>
                  ))}
                </select>
              </label>
              <span className="cv-muted">{peerSplit(count, form.peerEveryN)}</span>
            </div>
          )}
        </div>
      )}
      {profile.note && !limitNoteShown && <p className="setup-note">{profile.note}</p>}
      <label className="setup-field">
        <span className="setup-label">Context</span>
        <input className="setup-input" value={form.context} placeholder="e.g., Math block, Room 12" onChange={(e) => set('context', e.target.value)} />
      </label>
    </section>
  );
}

export function ClockStart({ value, onChange }: { value: string; onChange: (value: string) => void }) {
  const families = clockStartFamilies();
  return (
    <section className="setup-section" aria-labelledby="setup-clock">
      <h2 id="setup-clock" className="setup-heading">
        Clock starts when
      </h2>
      <p className="cv-muted">The event that starts each trial</p>
      <select aria-label="Choose a clock-start event" value={families.flatMap((f) => f.events).some((e) => e.text === value) ? value : ''} onChange={(e) => e.target.value && onChange(e.target.value)}>
        <option value="">Choose an event…</option>
        {families.map((group) => (
          <optgroup key={group.family} label={familyName(group.family)}>
            {group.events.map((event) => (
              <option key={event.id} value={event.text}>
                {event.kind === 'under-broad' ? `  ${event.text}` : event.text}
              </option>
            ))}
          </optgroup>
        ))}
      </select>
      <input className="setup-input" aria-label="Clock starts when" placeholder="Or describe the event in your own words" value={value} onChange={(e) => onChange(e.target.value)} />
    </section>
  );
}
