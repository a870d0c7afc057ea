// The Settings dialog over the main window: a list of sections on the left and
// the chosen one on the right. It is modal: focus moves into it and back,
// Escape closes it, and nothing behind it takes a click while it is open.
import * as Dialog from '@radix-ui/react-dialog';
import { useCallback, useEffect, useRef, useState } from 'react';
import { APP_VERSION } from '../../shared/buildFlags';
import type { SettingsRequest } from '../../shared/settingsOverlay';
import { useToast } from '../../shared/toasts';
import { AboutSection } from './AboutSection';
import { AiSection } from './AiSection';
import { CompanionSettingsPage } from './companion';
import { GeneralSection } from './GeneralSection';
import { NewObservationSection } from './NewObservationSection';
import { PrivacySection } from './PrivacySection';
import { RecordingSection } from './RecordingSection';
import { SampleDataSection } from './SampleRosterRow';
import { listedSections, sectionFor, type SectionId } from './sections';
import { TranscriptionSection } from './TranscriptionSection';
import { useSettingsRecord } from './useSettingsRecord';
import './settings.css';

export interface SettingsDialogProps {
  initialSection: string | null;
  request: SettingsRequest | null;
  onRequestHandled: (id: number) => void;
  onClose: () => void;
}

export default function SettingsDialog({ initialSection, request, onRequestHandled, onClose }: SettingsDialogProps) {
  const toast = useToast();
  const notify = useCallback((message: string) => toast(message), [toast]);
  const { record, change } = useSettingsRecord({
    onSaveFailed: notify,
    keepOnFailure: ['observerName', 'observerCredentials', 'observerRole', 'district'],
  });
  const devMode = record.devMode === true;
  // A request is handled once, with developer mode as it is then.
  const devModeNow = useRef(devMode);
  devModeNow.current = devMode;
  const [section, setSection] = useState<SectionId>(() => sectionFor(initialSection) ?? 'general');
  // The menu's Check for Updates: About checks once per request.
  const [checkRequest, setCheckRequest] = useState(0);
  const checkRequestHandled = useCallback(() => setCheckRequest(0), []);

  useEffect(() => {
    if (!request) return;
    const asked = sectionFor(request.section, devModeNow.current);
    if (asked) setSection(asked);
    if (asked === 'about' && request.checkForUpdates) setCheckRequest(request.id);
    onRequestHandled(request.id);
  }, [request, onRequestHandled]);

  const sections = listedSections(devMode);
  const current = sections.find((s) => s.id === section) ?? sections[0];
  const props = { record, change, notify };

  return (
    <Dialog.Root open onOpenChange={(open) => !open && onClose()}>
      <Dialog.Portal>
        <Dialog.Overlay className="cv-dialog-overlay" />
        <Dialog.Content className="cv-settings" aria-label="Settings" aria-describedby={undefined}>
          <nav className="cv-settings-nav" aria-label="Settings sections">
            <Dialog.Title className="cv-settings-title">Settings</Dialog.Title>
            <ul>
              {sections.map((s, index) => (
                <li key={s.id} className={s.developer && !sections[index - 1]?.developer ? 'cv-settings-nav-separated' : undefined}>
                  <button
                    type="button"
                    className="cv-settings-nav-item"
                    aria-current={s.id === current.id ? 'page' : undefined}
                    onClick={() => setSection(s.id)}
                  >
                    {s.label}
                  </button>
                </li>
              ))}
            </ul>
            <p className="cv-settings-version">v{APP_VERSION}</p>
          </nav>
          <div className="cv-settings-pane" role="region" aria-label={current.label}>
            <header className="cv-settings-pane-header">
              <h2>{current.label}</h2>
              <Dialog.Close className="cv-button">Close</Dialog.Close>
            </header>
            {current.id === 'general' && <GeneralSection {...props} />}
            {current.id === 'recording' && <RecordingSection {...props} />}
            {current.id === 'new-observation' && <NewObservationSection {...props} />}
            {current.id === 'ai' && <AiSection notify={notify} />}
            {current.id === 'transcription' && <TranscriptionSection notify={notify} />}
            {current.id === 'companion' && <CompanionSettingsPage />}
            {current.id === 'data' && <PrivacySection notify={notify} />}
            {current.id === 'about' && <AboutSection notify={notify} checkRequest={checkRequest} onCheckRequestHandled={checkRequestHandled} />}
            {current.id === 'dev-data' && <SampleDataSection notify={notify} />}
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
