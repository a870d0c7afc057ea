// The write-up of the comparison: the "Write-up" action and its side panel
// when two or more sessions can be synthesised, else a card that says why
// not. It wires the panel to the drafts of the selection, the student's
// record and the AI setup.
import { useEffect, useMemo, useState } from 'react';
import type { Row } from '../../data/runtime';
import { LLM_SETTINGS_CHANGED, type LLMSettings, loadLLMSettings } from '../llm';
import { AiSetupWizard } from '../models';
import { compareSubtitle, compareWriteUpArgs } from './compareWriteUpArgs';
import { useCompareDraft } from './compareDraftStore';
import { CompareWriteUpPanel } from './CompareWriteUpPanel';
import { draftBasis, draftsOf } from './compareWriteUpDraft';
import { createCrossSessionSummary } from './crossSessionPipeline';
import { isEligibleSession } from './crossSessionInputs';
import { usePronounQuestion } from './pronounQuestion';

export const ONE_SESSION_TITLE = 'Cross-session summary becomes available after a second observation.';
export const ONE_SESSION_TEXT = 'Open this observation’s session record to review its summary.';
export const NONE_TITLE = 'Cross-session summary isn’t available for these sessions.';
export const NONE_TEXT = 'These observation types chart individually but aren’t synthesized into a cross-session write-up.';

type Settings = Pick<LLMSettings, 'enabled' | 'provider' | 'model'>;
const AI_OFF: Settings = { enabled: false, provider: 'llamacpp', model: '' };

function useAiSettings(): Settings {
  const [settings, setSettings] = useState<Settings>(AI_OFF);
  useEffect(() => {
    let live = true;
    const load = () =>
      loadLLMSettings().then(
        (s) => live && setSettings({ enabled: s.enabled, provider: s.provider, model: s.model }),
        (error: unknown) => console.error('Loading the AI settings failed:', error),
      );
    void load();
    window.addEventListener(LLM_SETTINGS_CHANGED, load);
    return () => {
      live = false;
      window.removeEventListener(LLM_SETTINGS_CHANGED, load);
    };
  }, []);
  return settings;
}

interface Props {
  studentId: string;
  studentName: string;
  sessions: readonly Row[];
}

interface EntryProps {
  sessions: readonly Row[];
  /** Whether any session charts at all (a card is shown only then). */
  charted: boolean;
  open: boolean;
  onOpen: () => void;
  onOpenSession?: (sessionId: string) => void;
}

/** The write-up action, or the card that stands in its place; null when neither applies. */
export function CompareWriteUpEntry({ sessions, charted, open, onOpen, onOpenSession }: EntryProps) {
  const eligible = sessions.filter(isEligibleSession);
  if (eligible.length >= 2) {
    return (
      <button type="button" className="cv-button cv-compare-writeup-open" aria-expanded={open} onClick={onOpen}>
        Write-up
      </button>
    );
  }
  if (eligible.length === 1) {
    const id = eligible[0].id;
    return (
      <div className="cv-compare-writeup-card">
        <strong>{ONE_SESSION_TITLE}</strong>
        <p className="cv-muted">{ONE_SESSION_TEXT}</p>
        {onOpenSession && typeof id === 'string' && (
          <button type="button" className="cv-button" onClick={() => onOpenSession(id)}>
            Open session record
          </button>
        )}
      </div>
    );
  }
  if (!charted) return null;
  return (
    <div className="cv-compare-writeup-card">
      <strong>{NONE_TITLE}</strong>
      <p className="cv-muted">{NONE_TEXT}</p>
    </div>
  );
}

export function CompareWriteUp({ studentId, studentName, sessions, onClose }: Props & { onClose: () => void }) {
  const settings = useAiSettings();
  const [setupOpen, setSetupOpen] = useState(false);
  const [notice, setNotice] = useState<string | null>(null);
  useEffect(() => {
    if (!notice) return;
    const timer = setTimeout(() => setNotice(null), 5000);
    return () => clearTimeout(timer);
  }, [notice]);
  const summary = useMemo(
    () => createCrossSessionSummary(compareWriteUpArgs({ id: studentId, name: studentName, pronouns: null }, sessions, settings), { notify: (message) => setNotice(message) }),
    [studentId, studentName, sessions, settings],
  );
  useEffect(() => () => summary.dispose(), [summary]);
  const store = useCompareDraft(studentId, true);
  const pronouns = usePronounQuestion();
  const eligible = useMemo(() => sessions.filter(isEligibleSession), [sessions]);
  const currentBasis = useMemo(() => draftBasis(eligible), [eligible]);

  return (
    <>
      <CompareWriteUpPanel
        {...draftsOf(summary)}
        askPronouns={() => pronouns.ask({ id: studentId, name: studentName })}
        hasLLM={summary.hasLLM}
        onSetupAI={() => setSetupOpen(true)}
        studentName={studentName}
        studentId={studentId}
        subtitle={compareSubtitle(eligible)}
        model={settings.model || null}
        draftStore={store}
        currentBasis={currentBasis}
        onClose={onClose}
      />
      {notice && (
        <p className="cv-compare-writeup-notice" role="status">
          {notice}
        </p>
      )}
      {pronouns.dialog}
      <AiSetupWizard open={setupOpen} onClose={() => setSetupOpen(false)} />
    </>
  );
}
