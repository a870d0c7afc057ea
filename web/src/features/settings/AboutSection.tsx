// About: the version and updates, where to get help and the keyboard shortcuts.
import { lazy, Suspense, useRef, useState } from 'react';
import { APP_VERSION } from '../../shared/buildFlags';
import { helpTarget, NO_ADDRESS_NOTICE, openHelpLink } from '../../shared/helpLinks';
import { useUpdateSurfaces } from '../../shared/updateSurfaces';
import { inDesktopShell } from '../../ipc';
import { Group, Row } from '../../shared/ui/controls';
import { loadFeedbackDialog } from '../diagnostics';

const FeedbackDialog = lazy(() => loadFeedbackDialog());

/** The screen name feedback sent from here carries. */
export const SETTINGS_FEEDBACK_SCREEN = 'settings-feedback';
export const DOCS_HINT = 'Learn how to use Corvane and set up Companion.';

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

export interface AboutSectionProps {
  notify: (message: string) => void;
  desktop?: boolean;
  /** Changes each time the menu asks for an update check here. */
  checkRequest?: number;
  onCheckRequestHandled?: () => void;
}

export function AboutSection({ notify, desktop = inDesktopShell(), checkRequest, onCheckRequestHandled }: AboutSectionProps) {
  const [feedbackOpen, setFeedbackOpen] = useState(false);
  const sendButton = useRef<HTMLButtonElement>(null);
  const docs = helpTarget('docs') !== null;
  const UpdateAboutRow = useUpdateSurfaces()?.AboutRow;
  return (
    <>
      <Group>
        {desktop && UpdateAboutRow ? <UpdateAboutRow row={Row} checkRequest={checkRequest} onCheckRequestHandled={onCheckRequestHandled} /> : <Row label="Corvane" hint={`Version ${APP_VERSION}`} />}
      </Group>
      <Group title="Help">
        {desktop && (
          <Row label="Send feedback" hint="Report a bug, request a feature, or tell us what you think. Also on the Help menu.">
            <button ref={sendButton} type="button" aria-label="Send feedback" onClick={() => setFeedbackOpen(true)}>
              Send…
            </button>
          </Row>
        )}
        <Row label="Guides and documentation" hint={docs ? DOCS_HINT : `${DOCS_HINT} ${NO_ADDRESS_NOTICE.docs}`}>
          <button type="button" aria-label="Open guides and documentation" disabled={!docs} onClick={() => openHelpLink('docs', notify)}>
            Open
          </button>
        </Row>
      </Group>
      {feedbackOpen && (
        <Suspense fallback={null}>
          <FeedbackDialog
            currentScreen={SETTINGS_FEEDBACK_SCREEN}
            externalOpen
            onClose={() => {
              setFeedbackOpen(false);
              // Back where the keyboard was when the dialog opened.
              requestAnimationFrame(() => sendButton.current?.focus());
            }}
          />
        </Suspense>
      )}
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
