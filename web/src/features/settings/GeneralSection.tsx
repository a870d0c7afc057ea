// General: appearance, the report header and demo mode.
import { useId } from 'react';
import { useTheme, type ColorTheme, type ThemePreference } from '../../shared/theme';
import { useDemoMode } from '../demo';
import type { AppSettings } from '../../data/preferences';
import { Group, Row, Segmented, SwitchRow } from '../../shared/ui/controls';
import { ResetRow } from './ResetRow';
import { SAVE_FAILED_MESSAGE } from './useSettingsRecord';

const THEMES: { value: ThemePreference; label: string }[] = [
  { value: 'light', label: 'Light' },
  { value: 'dark', label: 'Dark' },
  { value: 'system', label: 'System' },
];

export const COLOR_THEME_CHOICES: { value: ColorTheme; label: string; light: string; dark: string }[] = [
  { value: 'corvane', label: 'Corvane', light: '#006c66', dark: '#29a79f' },
  { value: 'harbor', label: 'Harbor', light: '#2c5a9d', dark: '#6c97d5' },
  { value: 'iris', label: 'Iris', light: '#594c9c', dark: '#928bd2' },
  { value: 'moss', label: 'Moss', light: '#256b3a', dark: '#63a772' },
];

const HEADER_FIELDS: { member: 'observerName' | 'observerCredentials' | 'observerRole' | 'district'; label: string }[] = [
  { member: 'observerName', label: 'Name' },
  { member: 'observerCredentials', label: 'Credentials' },
  { member: 'observerRole', label: 'Role' },
  { member: 'district', label: 'District' },
];

export interface SectionProps {
  record: AppSettings;
  change: (changes: Partial<AppSettings>) => Promise<boolean>;
  notify: (message: string) => void;
}

export function GeneralSection({ record, change, notify }: SectionProps) {
  const theme = useTheme();
  const demo = useDemoMode();
  const colorId = useId();
  const failed = (ok: boolean) => {
    if (!ok) notify(SAVE_FAILED_MESSAGE);
  };

  return (
    <>
      <Group title="Appearance">
        <Row label="Theme">
          <Segmented label="Theme" value={theme.preference} options={THEMES} onChange={(v) => void theme.setPreference(v).then(failed)} />
        </Row>
        <Row label="Color theme" htmlFor={colorId}>
          <div id={colorId} role="radiogroup" aria-label="Color theme" className="cv-color-themes">
            {COLOR_THEME_CHOICES.map((choice) => (
              <button
                key={choice.value}
                type="button"
                role="radio"
                aria-checked={theme.colorTheme === choice.value}
                className="cv-color-theme"
                onClick={() => void theme.setColorTheme(choice.value).then(failed)}
              >
                <span className="cv-color-dot" style={{ background: theme.mode === 'dark' ? choice.dark : choice.light }} aria-hidden="true" />
                {choice.label}
              </button>
            ))}
          </div>
        </Row>
        <SwitchRow
          label="Increase contrast"
          hint="Darker outlines and stronger cell borders throughout the app"
          checked={theme.contrast === 'high'}
          onChange={(on) => void theme.setContrast(on ? 'high' : 'normal').then(failed)}
        />
      </Group>

      <Group title="Report header" note="Included in PDF and Word exports, at the top and in signature blocks.">
        {HEADER_FIELDS.map((field) => (
          <TextRow
            key={field.member}
            label={field.label}
            value={typeof record[field.member] === 'string' ? (record[field.member] as string) : ''}
            onChange={(value) => void change({ [field.member]: value })}
          />
        ))}
      </Group>

      <Group title="Demo mode">
        <SwitchRow
          label="Demo mode"
          hint="Explore with pre-loaded sample data. Your real data is hidden while active."
          checked={demo.demoActive}
          disabled={demo.loading}
          onChange={() => void demo.toggleDemo('settings')}
        />
        <SwitchRow
          label="Show demo shortcuts"
          hint="Adds a demo shortcut to the sidebar and to an empty caseload. While the demo is on, its sidebar row always shows."
          checked={demo.showToggle}
          onChange={(on) => void demo.setShowToggle(on).then(failed)}
        />
        {demo.demoActive && (
          <ResetRow
            label="Reset demo data"
            hint="Restores the demo students and sessions to their original state."
            disabled={demo.loading}
            question={{
              title: 'Reset demo data?',
              message: 'This will restore the demo students and sessions to their original state.',
              confirmLabel: 'Reset',
            }}
            run={demo.resetDemo}
            done="Demo data reset."
            failed="Couldn't reset the demo data. Try again."
            notify={notify}
          />
        )}
      </Group>
    </>
  );
}

function TextRow({ label, value, onChange }: { label: string; value: string; onChange: (value: string) => void }) {
  const id = useId();
  return (
    <Row label={label} htmlFor={id}>
      <input id={id} type="text" className="cv-settings-text" value={value} onChange={(event) => onChange(event.target.value)} />
    </Row>
  );
}
