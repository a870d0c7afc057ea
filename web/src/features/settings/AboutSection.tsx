// About: the version and the keyboard shortcuts.
import { APP_VERSION } from '../../app/buildFlags';
import { UpdateNeedsCopyRow } from '../../app/lifecycle/RelocationNoteBanner';
import { Group, Row } from './controls';

const MOD = /Mac/i.test(globalThis.navigator?.platform ?? '') ? '⌘' : 'Ctrl+';

export const SHORTCUTS: { label: string; keys: string }[] = [
  { label: 'Start/pause', keys: 'Space' },
  { label: 'Score behavior', keys: '1–9' },
  { label: 'Add note', keys: 'N' },
  { label: 'Undo last action', keys: `${MOD}Z` },
  { label: 'Redo last undo', keys: `${MOD}Shift+Z` },
  { label: 'End session', keys: `${MOD}E` },
  { label: 'Toggle Zen mode', keys: `${MOD}Shift+F` },
  { label: 'Show shortcuts', keys: `${MOD}/` },
  { label: 'Show definitions', keys: '?' },
  { label: 'Export PDF', keys: `${MOD}P` },
  { label: 'Export CSV', keys: `${MOD}Shift+C` },
  { label: 'New observation', keys: `${MOD}N` },
];

const showShortcuts = SHORTCUTS.find((s) => s.label === 'Show shortcuts')!.keys;

export function AboutSection() {
  return (
    <>
      <Group>
        <Row label="Corvane" hint={`Version ${APP_VERSION}`} />
        <UpdateNeedsCopyRow row={Row} />
      </Group>
      <Group title="Keyboard shortcuts" note={`While recording or reviewing results, ${showShortcuts} shows these over the screen.`}>
        {SHORTCUTS.map((shortcut) => (
          <Row key={shortcut.label} label={shortcut.label}>
            <kbd className="cv-kbd">{shortcut.keys}</kbd>
          </Row>
        ))}
      </Group>
    </>
  );
}
