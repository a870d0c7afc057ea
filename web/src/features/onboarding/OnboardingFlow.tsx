// The onboarding screens: the agreement to the terms and the privacy policy
// (with an export of the user's data before agreeing), then the consent
// question for usage data and crash reports.
import { useEffect, useId, useRef, useState } from 'react';
import { Markdown } from '../../shared/Markdown';
import { storage } from '../../data/storage';
import { createSnapshotNow, DATABASE_FILTERS, exportSnapshot, listSnapshots, saveFileDialog, usePassphraseDialog } from '../backups';
import { SwitchRow } from '../../shared/ui/controls';
import { captureEvent, readTelemetryConsent, recordTelemetryConsent } from '../../shared/telemetry/analytics';
import { consentSettings } from '../../shared/telemetry/consentStore';
import { applyCrashReportingConsent } from '../../shared/telemetry/crashReporting';
import { recordAgreement, recordCompletion, type LegalChanges, type OnboardingEntry, type OnboardingSettings } from './entryDecision';
import { newestSnapshot, shortUsDate, termsTitle } from './termsScreen';
import { PRIVACY_POLICY, TERMS_OF_SERVICE } from './legalTexts';
import '../settings/settings.css';
import './onboarding.css';

export const EXPORT_FAILED = 'The backup export did not finish. Your data remains in Corvane. Try exporting again.';

type Step = 'terms' | 'consent';
type Document = 'terms' | 'privacy';

export interface OnboardingFlowProps {
  entry: Exclude<OnboardingEntry, 'loading' | 'complete'>;
  changes: LegalChanges | null;
  settings: OnboardingSettings;
  onComplete: () => void;
}

export default function OnboardingFlow({ entry, changes, settings, onComplete }: OnboardingFlowProps) {
  const [step, setStep] = useState<Step>('terms');
  const [dataExists, setDataExists] = useState(false);
  const { askPassphrase, passphraseDialog } = usePassphraseDialog();

  useEffect(() => {
    let live = true;
    storage.students.list({ includeArchived: true }).then(
      (students) => live && setDataExists(Array.isArray(students) && students.length > 0),
      // Better to offer the export once too often than to hide it from someone with data.
      () => live && setDataExists(true),
    );
    return () => {
      live = false;
    };
  }, []);

  const complete = async () => {
    captureEvent('first_run_completed');
    try {
      await recordCompletion(settings);
    } catch (error) {
      console.warn('[onboarding] failed to record first-run completion:', error);
    }
    onComplete();
  };

  return (
    <div className="cv-onboarding" data-onboarding={step}>
      <div className="cv-titlebar" />
      {step === 'terms' ? (
        <TermsStep
          entry={entry}
          changes={changes}
          dataExists={dataExists}
          settings={settings}
          askPassphrase={askPassphrase}
          onAgreed={() => (entry === 'terms-only' ? onComplete() : setStep('consent'))}
        />
      ) : (
        <ConsentStep onDone={complete} />
      )}
      {passphraseDialog}
    </div>
  );
}

function Mark() {
  return (
    <svg className="cv-onboarding-mark" width="64" height="64" viewBox="0 0 64 64" aria-hidden="true">
      <rect x="2" y="2" width="60" height="60" rx="16" fill="var(--cv-accent)" />
      <path d="M42 22a14 14 0 1 0 0 20" fill="none" stroke="#fff" strokeWidth="6" strokeLinecap="round" />
    </svg>
  );
}

function ChangeList({ changes }: { changes: LegalChanges }) {
  const entries = [
    ...changes.terms.map((change) => ({ name: 'Terms of Service', change })),
    ...changes.privacy.map((change) => ({ name: 'Privacy Policy', change })),
  ];
  return (
    <div className="cv-onboarding-changes">
      <ul>
        {entries.map(({ name, change }) => (
          <li key={`${name}-${change.version}`}>
            <strong>{name}</strong>{' '}
            <span className="cv-onboarding-muted">
              Effective {shortUsDate(change.effectiveDate)}
            </span>
            <p>{change.summary}</p>
          </li>
        ))}
      </ul>
      <p className="cv-onboarding-muted">
        {entries.length === 1 ? 'This summary highlights' : 'These summaries highlight'} key changes. Review the full documents before agreeing.
      </p>
    </div>
  );
}

function TermsStep({
  entry,
  changes,
  dataExists,
  settings,
  askPassphrase,
  onAgreed,
}: {
  entry: OnboardingFlowProps['entry'];
  changes: LegalChanges | null;
  dataExists: boolean;
  settings: OnboardingSettings;
  askPassphrase: ReturnType<typeof usePassphraseDialog>['askPassphrase'];
  onAgreed: () => void;
}) {
  const [agreed, setAgreed] = useState(false);
  const [invalid, setInvalid] = useState(false);
  const [busy, setBusy] = useState(false);
  const [document, setDocument] = useState<Document | null>(null);
  const [exporting, setExporting] = useState(false);
  const [exportFailed, setExportFailed] = useState(false);
  const busyRef = useRef(false);
  const exportingRef = useRef(false);
  const closeRef = useRef<HTMLButtonElement>(null);
  const linkRefs = { terms: useRef<HTMLButtonElement>(null), privacy: useRef<HTMLButtonElement>(null) };
  const lastLink = useRef<Document | null>(null);
  const checkboxId = useId();
  const errorId = useId();
  const documentTitleId = useId();
  const listChanges = entry === 'terms-only' && changes !== null;

  useEffect(() => {
    if (document) closeRef.current?.focus();
  }, [document]);

  const openDocument = (which: Document) => {
    lastLink.current = which;
    setDocument(which);
  };
  const closeDocument = () => {
    setDocument(null);
    const link = lastLink.current;
    if (link) requestAnimationFrame(() => linkRefs[link].current?.focus());
  };

  const onContinue = async () => {
    if (busyRef.current) return;
    if (!agreed) {
      setInvalid(true);
      return;
    }
    busyRef.current = true;
    setBusy(true);
    try {
      await recordAgreement(settings);
    } catch (error) {
      console.error('[legal] assent write failed; accepting for session:', error);
    }
    onAgreed();
  };

  const onExport = async () => {
    if (exportingRef.current) return;
    exportingRef.current = true;
    setExporting(true);
    setExportFailed(false);
    try {
      await createSnapshotNow();
      const snapshot = newestSnapshot(await listSnapshots());
      if (!snapshot) return;
      const destination = await saveFileDialog({ defaultPath: snapshot.fileName, filters: DATABASE_FILTERS });
      if (!destination) return;
      const passphrase = await askPassphrase({ mode: 'set' });
      if (passphrase === null) return;
      await exportSnapshot(snapshot.fileName, destination, passphrase);
    } catch (error) {
      console.error('[legal] data export failed:', error);
      setExportFailed(true);
    } finally {
      exportingRef.current = false;
      setExporting(false);
    }
  };

  return (
    <main className="cv-onboarding-column cv-onboarding-welcome" aria-labelledby="cv-onboarding-title">
      <Mark />
      <h1 id="cv-onboarding-title">{termsTitle(entry, changes)}</h1>
      <p className="cv-onboarding-subtitle">
        {listChanges ? 'Please review and agree to continue using Corvane.' : 'The desktop app for behavioral observation.'}
      </p>
      {listChanges && <ChangeList changes={changes} />}

      <div className="cv-onboarding-agree">
        <input
          id={checkboxId}
          type="checkbox"
          checked={agreed}
          aria-invalid={invalid}
          aria-describedby={invalid ? errorId : undefined}
          onChange={(event) => {
            setAgreed(event.target.checked);
            setInvalid(false);
          }}
        />
        <span>
          <label htmlFor={checkboxId}>I agree to the </label>
          <button type="button" className="cv-onboarding-link" ref={linkRefs.terms} onClick={() => openDocument('terms')}>
            Terms of Service
          </button>
          <label htmlFor={checkboxId}> and </label>
          <button type="button" className="cv-onboarding-link" ref={linkRefs.privacy} onClick={() => openDocument('privacy')}>
            Privacy Policy
          </button>
        </span>
      </div>
      {invalid && (
        <p id={errorId} className="cv-onboarding-error" role="alert">
          Please agree to continue.
        </p>
      )}

      {document && (
        <section className="cv-onboarding-document" aria-labelledby={documentTitleId}>
          <button type="button" ref={closeRef} className="cv-onboarding-close" aria-label="Close legal document" onClick={closeDocument}>
            ×
          </button>
          <Markdown source={document === 'terms' ? TERMS_OF_SERVICE : PRIVACY_POLICY} headingId={documentTitleId} />
        </section>
      )}

      {exportFailed && (
        <p className="cv-onboarding-error" role="alert">
          {EXPORT_FAILED}
        </p>
      )}
      <div className="cv-onboarding-actions">
        {dataExists && (
          <button type="button" className="cv-onboarding-secondary" aria-busy={exporting} disabled={busy} onClick={onExport}>
            {exporting ? 'Exporting…' : 'Export my data'}
          </button>
        )}
        <button type="button" className="cv-onboarding-primary" aria-busy={busy} onClick={onContinue}>
          Continue
        </button>
      </div>
    </main>
  );
}

function ConsentStep({ onDone }: { onDone: () => Promise<void> }) {
  const [usage, setUsage] = useState(false);
  const [crash, setCrash] = useState(false);
  const [busy, setBusy] = useState(false);
  const busyRef = useRef(false);
  const touched = useRef(false);

  useEffect(() => {
    let live = true;
    readTelemetryConsent(consentSettings).then(
      (stored) => {
        if (!live || touched.current || !stored.recorded) return;
        setUsage(stored.usage);
        setCrash(stored.crash);
      },
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);

  const onContinue = async () => {
    if (busyRef.current) return;
    busyRef.current = true;
    setBusy(true);
    try {
      await recordTelemetryConsent(consentSettings, { usage, crash });
      await applyCrashReportingConsent();
    } catch (error) {
      console.error('[telemetry] Failed to record consent choice:', error);
    }
    await onDone();
  };

  return (
    <main className="cv-onboarding-column cv-onboarding-consent" aria-labelledby="cv-consent-title">
      <h1 id="cv-consent-title">Help Corvane improve</h1>
      <p className="cv-onboarding-subtitle">Both are optional and stay off unless you turn them on.</p>
      <div className="cv-onboarding-card">
        <SwitchRow
          label="Anonymous usage data"
          hint="Which features get used and how long common tasks take."
          checked={usage}
          onChange={(on) => {
            touched.current = true;
            setUsage(on);
          }}
        />
        <SwitchRow
          label="Crash reports"
          hint="Technical details about where the app failed, so it can be fixed."
          checked={crash}
          onChange={(on) => {
            touched.current = true;
            setCrash(on);
          }}
        />
      </div>
      <p className="cv-onboarding-note">
        <svg width="16" height="16" viewBox="0 0 16 16" aria-hidden="true">
          <path d="M8 1l6 2.5v4C14 11 11.5 14 8 15 4.5 14 2 11 2 7.5v-4z" fill="none" stroke="currentColor" strokeWidth="1.5" />
        </svg>
        Neither includes student names or observations. Change both in Settings.
      </p>
      <div className="cv-onboarding-steps" aria-label="Step 2 of 2">
        <span className="cv-onboarding-bar cv-onboarding-bar-done" />
        <span className="cv-onboarding-bar cv-onboarding-bar-done" />
        <span className="cv-onboarding-muted">Step 2 of 2</span>
      </div>
      <div className="cv-onboarding-actions">
        <button type="button" className="cv-onboarding-primary" aria-busy={busy} onClick={onContinue}>
          Continue
        </button>
      </div>
    </main>
  );
}
