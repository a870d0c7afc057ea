// New observation: the method preselected for a new observation, and each
// method's saved set-up defaults.
import { useEffect, useId, useState } from 'react';
import { methodLabel } from '../../data/records/methods';
import {
  INTERVAL_PRESETS_SEC,
  LENGTH_PRESETS_MIN,
  MIN_INTERVAL_SEC,
  MIN_LENGTH_MIN,
  SETUP_METHODS,
  SETUP_PROFILES,
  cadenceLabel,
  defaultMethodOf,
  entryAfterChange,
  peerCadenceChoices,
  shownDefaults,
  type SetupDefaults,
  type SetupMethodId,
} from '../../domain/sessions/setupProfile';
import { Group, Row, SwitchRow } from '../../shared/ui/controls';
import type { SectionProps } from './GeneralSection';

const NO_LIMIT = 'no-limit';
const OTHER = 'other';

export function NewObservationSection({ record, change }: SectionProps) {
  const defaultMethod = defaultMethodOf(record.defaultMethod);
  const [defaultsFor, setDefaultsFor] = useState<SetupMethodId>(defaultMethod);
  // The method whose defaults are shown follows the default method when it changes.
  useEffect(() => setDefaultsFor(defaultMethod), [defaultMethod]);

  const stored = (record.setupDefaults ?? {}) as Record<string, Record<string, unknown>>;
  const entry = stored[defaultsFor];
  const shown = shownDefaults(defaultsFor, entry);
  const profile = SETUP_PROFILES[defaultsFor];
  const store = (fieldChange: Partial<SetupDefaults>) =>
    void change({ setupDefaults: { ...stored, [defaultsFor]: entryAfterChange(defaultsFor, entry, fieldChange) } });
  const resetMethod = () => {
    const { [defaultsFor]: _removed, ...rest } = stored;
    void change({ setupDefaults: rest });
  };

  const defaultId = useId();
  const forId = useId();
  return (
    <>
      <Group>
        <Row label="Default method" hint="Preselected when you start a new observation" htmlFor={defaultId}>
          <MethodSelect id={defaultId} value={defaultMethod} onChange={(m) => void change({ defaultMethod: m })} />
        </Row>
        <Row label="Defaults for" htmlFor={forId}>
          <MethodSelect id={forId} value={defaultsFor} onChange={setDefaultsFor} />
        </Row>
      </Group>
      <Group>
        {profile.length && (
          <NumberChoiceRow
            label="Session length"
            unit="min"
            presets={LENGTH_PRESETS_MIN}
            min={MIN_LENGTH_MIN}
            value={shown.continuous ? null : shown.sessionLengthMin}
            noLimit
            onChange={(minutes) =>
              store(minutes === null ? { continuous: true } : { sessionLengthMin: minutes, continuous: false })
            }
          />
        )}
        {profile.interval && (
          <NumberChoiceRow
            label="Interval size"
            unit="sec"
            presets={INTERVAL_PRESETS_SEC}
            min={MIN_INTERVAL_SEC}
            value={shown.intervalSizeSec}
            onChange={(seconds) => seconds !== null && store({ intervalSizeSec: seconds })}
          />
        )}
        {profile.promptToggle && (
          <SwitchRow
            label="Pause to score each interval"
            hint="Pause after each interval to score each behavior before continuing. When off, intervals advance automatically."
            checked={shown.promptEachInterval}
            onChange={(on) => store({ promptEachInterval: on })}
          />
        )}
        {profile.audio && (
          <SwitchRow
            label="Sound at each interval"
            hint="Uses the sound chosen in Recording"
            checked={shown.signalEnabled}
            onChange={(on) => store({ signalEnabled: on })}
          />
        )}
        {profile.peer && profile.intervalCount && (
          <PeerCadenceRow
            enabled={shown.peerEnabled}
            every={shown.peerEveryN}
            onChange={(every) => store(every === null ? { peerEnabled: false } : { peerEnabled: true, peerEveryN: every })}
          />
        )}
        {profile.peer && !profile.intervalCount && (
          <SwitchRow label="Peer comparison" checked={shown.peerEnabled} onChange={(on) => store({ peerEnabled: on })} />
        )}
        {!profile.activityLocked && (
          <SwitchRow
            label="Track activities"
            hint="Select the current activity, such as large group instruction, small group work, or independent work. Update it when the activity changes so you can review behavior during each activity."
            checked={shown.trackActivity}
            onChange={(on) => store({ trackActivity: on })}
          />
        )}
      </Group>
      {entry && (
        <button type="button" className="cv-link" onClick={resetMethod}>
          Reset {methodLabel(defaultsFor)} to app defaults
        </button>
      )}
    </>
  );
}

function MethodSelect({ id, value, onChange }: { id: string; value: SetupMethodId; onChange: (method: SetupMethodId) => void }) {
  return (
    <select id={id} value={value} onChange={(event) => onChange(event.target.value as SetupMethodId)}>
      {SETUP_METHODS.map((method) => (
        <option key={method} value={method}>
          {methodLabel(method)}
        </option>
      ))}
    </select>
  );
}

/** Presets, another whole number of at least the minimum, and optionally "No limit" (null). */
function NumberChoiceRow({
  label,
  unit,
  presets,
  min,
  value,
  noLimit,
  onChange,
}: {
  label: string;
  unit: string;
  presets: readonly number[];
  min: number;
  value: number | null;
  noLimit?: boolean;
  onChange: (value: number | null) => void;
}) {
  const id = useId();
  const isPreset = value !== null && presets.includes(value);
  const [other, setOther] = useState(value !== null && !isPreset);
  const [draft, setDraft] = useState(value !== null && !isPreset ? String(value) : '');
  const selected = value === null ? NO_LIMIT : other || !isPreset ? OTHER : String(value);
  const commitDraft = () => {
    const n = Number(draft);
    if (Number.isInteger(n) && n >= min) onChange(n);
  };
  return (
    <Row label={label} htmlFor={id}>
      <div className="cv-number-choice">
        <select
          id={id}
          value={selected}
          onChange={(event) => {
            const choice = event.target.value;
            if (choice === OTHER) {
              setOther(true);
              setDraft(value === null ? '' : String(value));
            } else {
              setOther(false);
              onChange(choice === NO_LIMIT ? null : Number(choice));
            }
          }}
        >
          {presets.map((p) => (
            <option key={p} value={String(p)}>
              {p} {unit}
            </option>
          ))}
          <option value={OTHER}>Other…</option>
          {noLimit && <option value={NO_LIMIT}>No limit</option>}
        </select>
        {selected === OTHER && (
          <input
            type="number"
            aria-label={`${label} (${unit})`}
            min={min}
            step={1}
            value={draft}
            onChange={(event) => setDraft(event.target.value)}
            onBlur={commitDraft}
            onKeyDown={(event) => event.key === 'Enter' && commitDraft()}
          />
        )}
      </div>
    </Row>
  );
}

function PeerCadenceRow({ enabled, every, onChange }: { enabled: boolean; every: number; onChange: (every: number | null) => void }) {
  const id = useId();
  return (
    <Row label="Peer comparison" htmlFor={id}>
      <select id={id} value={enabled ? String(every) : 'off'} onChange={(event) => onChange(event.target.value === 'off' ? null : Number(event.target.value))}>
        <option value="off">Off</option>
        {peerCadenceChoices(every, null).map((n) => (
          <option key={n} value={String(n)}>
            {cadenceLabel(n)}
          </option>
        ))}
      </select>
    </Row>
  );
}
