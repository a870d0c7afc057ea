// The FBA write-up of a student: the case's target behaviours with the
// function each is taken to serve and the condition its statement names, and
// the write-up editor whose document is kept with the student (written when
// typing pauses, when the workspace closes and when the application quits).
// "Draft hypothesis" writes one hypothesis statement per behaviour into the
// write-up, with the local model when it is ready and from the template
// otherwise; a drafted statement can be regenerated or rewritten in place, and
// the ABC entries of the case can be written up one by one. A card from
// another part of the workspace can stand beside the editor (`besideEditor`).
import type { Editor } from '@tiptap/core';
import { lazy, Suspense, useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore, type ReactNode } from 'react';
import { useToast } from '../../../shared/toasts';
import { chooseFunction, useFbaClaims } from '../../../shared/rosterHooks';
import { storage as defaultStorage, type Storage } from '../../../data/storage';
import { aiRunManager, AiRunProgress, beginAiAttempt, STOPPED_CARD, useAiRun, type AiRunManager, createLLMService, ensurePolicyText, loadLLMSettings } from '../../llm';
import { AiPreparationNotice } from '../../models';
import type { ConditionSource } from '../fbaHypothesisFacts';
import { DraftingNotice } from '../DraftingNotice';
import { WriteUpEditorAi } from '../WriteUpEditorAi';
import { useWriteUpDrafting } from '../useWriteUpDrafting';
import { hasUnsupportedContent, type WriteUpDoc } from '../writeUpDocument';
import { BehaviorClaims } from './BehaviorClaims';
import { abcSessionsOf, fbaCaseOf, type FbaCase } from './fbaCase';
import { documentOf, draftedBehaviors, readFbaWriteUp, withDocument, type FbaWriteUp } from './fbaWriteUpRecord';
import { createFbaWriteUpSaver, writesSettled } from './fbaWriteUpSaver';
import { draftHypotheses, ALREADY_DRAFTING, INSERTED_AT_CURSOR, type HypothesisDraftDeps } from './hypothesisDrafting';
import { insertSnapshotOf, placeStatements, statementParagraph } from './hypothesisInsert';
import { usePronounRequest } from './PronounRequest';
import { useWriteUpFlushOnQuit } from './quitFlush';
import { StatementActions, useStatementAtCursor } from './StatementActions';
import { WorkspaceEntries } from './WorkspaceEntries';
import '../writeup.css';
import './fbaWorkspace.css';

const WriteUpEditor = lazy(() => import('../WriteUpEditor'));

export const DRAFT_HYPOTHESIS = 'Draft hypothesis';
export const SUGGESTION_WAITING = 'Accept or reject the current suggestion first';
/** Writes up the selected sessions that have no session write-up in the document yet. */
export const WRITE_UP_SESSIONS = 'Write up sessions';
export const LOAD_FAILED = "Couldn't open the FBA write-up. Check that Corvane can reach its data, then try again.";
export const UNSUPPORTED = 'This write-up holds content that this editor can’t show, so it is shown read-only and left unchanged.';

/** What a card beside the editor may read of the workspace. */
export interface FbaWorkspaceView {
  studentId: string;
  fbaCase: FbaCase;
  claims: Readonly<Record<string, string>>;
  /** The write-up as last changed (document, plain text and the sessions it was written over). */
  writeUp: FbaWriteUp;
}

export interface FbaWriteUpWorkspaceProps {
  studentId: string;
  studentName: string;
  studentPronouns?: string | null;
  /** The student's sessions; the ABC ones among them are the case's records. */
  sessions: readonly Record<string, unknown>[];
  /** The case's target behaviours by name, in their order. */
  targets: readonly string[];
  /** A card shown beside the editor. */
  besideEditor?: (view: FbaWorkspaceView) => ReactNode;
  storage?: Storage;
  manager?: AiRunManager;
}

let insertionCounter = 0;
const newInsertionId = () => `ins-${Date.now().toString(36)}-${(insertionCounter++).toString(36)}`;

export function FbaWriteUpWorkspace({
  studentId,
  studentName,
  studentPronouns = null,
  sessions,
  targets,
  besideEditor,
  storage = defaultStorage,
  manager = aiRunManager,
}: FbaWriteUpWorkspaceProps) {
  const toast = useToast();
  const origin = `fba-writeup:${studentId}`;
  const { claims, persist } = useFbaClaims(studentId, storage);
  const onChoose = useMemo(() => chooseFunction(persist, claims), [persist, claims]);
  const { run, busy, stop } = useAiRun(origin, manager);

  // The stored write-up: loaded once the writes still under way have settled.
  const [stored, setStored] = useState<FbaWriteUp | null>(null);
  const [loadFailed, setLoadFailed] = useState(false);
  const [loadRequest, setLoadRequest] = useState(0);
  const storedRef = useRef<FbaWriteUp>({});
  useEffect(() => {
    let alive = true;
    setLoadFailed(false);
    writesSettled(studentId)
      .then(() => storage.students.get(studentId))
      .then((student) => {
        if (!alive) return;
        const value = readFbaWriteUp(student?.fbaWriteUp ?? null);
        storedRef.current = value;
        setStored(value);
      })
      .catch(() => alive && setLoadFailed(true));
    return () => {
      alive = false;
    };
  }, [studentId, storage, loadRequest]);

  const saver = useMemo(
    () => createFbaWriteUpSaver(studentId, (id, value) => storage.students.update(id, { fbaWriteUp: value })),
    [studentId, storage],
  );
  const saveState = useSyncExternalStore(saver.subscribe, saver.state);
  useEffect(() => () => void saver.flush(), [saver]);
  useWriteUpFlushOnQuit(saver, toast);

  const [changed, setChanged] = useState<FbaWriteUp | null>(null);
  const conditionSource = (changed ?? stored)?.conditionSource;
  // The hub hands a new list on each render; the case is worked out again only when the names change.
  const targetKey = targets.join('\u0000');
  const fbaCase = useMemo(
    () => fbaCaseOf(sessions, targetKey ? targetKey.split('\u0000') : [], { studentName, conditionSource }),
    [sessions, targetKey, studentName, conditionSource],
  );
  const record = useCallback((value: FbaWriteUp) => {
    storedRef.current = value;
    setChanged(value);
    saver.change(value);
  }, [saver]);
  const loaded = stored !== null;
  const onChooseCondition = useCallback(
    (behavior: string, source: ConditionSource) => {
      // Before the stored write-up is read, a change would be written over it.
      if (!loaded) return;
      record({ ...storedRef.current, conditionSource: { ...storedRef.current.conditionSource, [behavior]: source } });
    },
    [loaded, record],
  );
  const onChange = useCallback(
    (doc: WriteUpDoc) => {
      const { sessionIds, sessionDates, entryCount } = fbaCase;
      record({ ...withDocument(storedRef.current, doc), sessionIds, sessionDates, entryCount });
    },
    [fbaCase, record],
  );

  const editor = useRef<Editor | null>(null);
  const [readyEditor, setReadyEditor] = useState<Editor | null>(null);
  const onReady = useCallback((ready: Editor) => {
    editor.current = ready;
    setReadyEditor(ready);
  }, []);
  const initialDoc = useMemo(() => (stored ? documentOf(stored) : null), [stored]);
  const unsupported = useMemo(() => (initialDoc ? hasUnsupportedContent(initialDoc) : false), [initialDoc]);

  // Closing the workspace stops its run.
  useEffect(() => () => {
    if (manager.current()?.origin === origin) manager.stop();
  }, [manager, origin]);

  const pronouns = usePronounRequest(studentName, studentPronouns);
  const requestPronouns = pronouns.request;
  // The event write-ups of the case's entries, over the sessions the write-up is written over.
  const caseSessions = useMemo(() => abcSessionsOf(sessions).map((s) => s.session), [sessions]);
  // Out-of-date passages are told with the pronouns they were written with.
  const writingPronouns = pronouns.pronouns;
  const student = useMemo(() => ({ id: studentId, name: studentName, pronouns: writingPronouns }), [studentId, studentName, writingPronouns]);
  const events = useWriteUpDrafting({
    editor: readyEditor,
    surface: 'writeup-fba',
    origin,
    student,
    sessions: caseSessions,
    selectedSessionIds: fbaCase.sessionIds,
    readOnly: unsupported,
    requestPronouns,
    manager,
  });

  const [notReady, setNotReady] = useState(false);
  // The outcome of a hypothesis draft stays in view until dismissed; its guards are short toasts.
  const [outcomeNotice, setOutcomeNotice] = useState<string | null>(null);
  const suggestionPending = useRef(false);
  const onPendingChange = useCallback((pending: boolean) => void (suggestionPending.current = pending), []);
  const drafting = useRef(false);
  const draft = useCallback(async (request: { replaceId?: string; rewrite?: boolean } = {}) => {
    const current = editor.current;
    if (!current || current.isDestroyed || unsupported) return;
    if (drafting.current) {
      toast(ALREADY_DRAFTING, 2500);
      return;
    }
    if (suggestionPending.current) {
      toast(SUGGESTION_WAITING, 2500);
      return;
    }
    drafting.current = true;
    setNotReady(false);
    setOutcomeNotice(null);
    const deps: HypothesisDraftDeps = {
      manager,
      loadSettings: () => loadLLMSettings(),
      createService: createLLMService,
      ensurePolicyText,
      beginAttempt: beginAiAttempt,
      notify: (message, ms) => (ms >= 3000 ? setOutcomeNotice(message) : toast(message, ms)),
      showReadiness: () => setNotReady(true),
      requestPronouns,
    };
    const replaced = request.replaceId ? storedRef.current.insertSnapshots?.[request.replaceId] : undefined;
    try {
      const outcome = await draftHypotheses(deps, {
        origin,
        studentId,
        studentName,
        studentPronouns,
        fbaCase,
        claims,
        drafted: draftedBehaviors(storedRef.current, current.getJSON() as WriteUpDoc),
        ...(request.replaceId ? { replaceId: request.replaceId, behaviors: Object.keys(replaced?.behaviors ?? {}), rewrite: request.rewrite === true } : {}),
      });
      const target = editor.current;
      if (!outcome || !target || target.isDestroyed) return;
      // One insertion holds the statements of one draft.
      const id = newInsertionId();
      const snapshots = { ...storedRef.current.insertSnapshots, [id]: insertSnapshotOf(outcome.statements, claims, fbaCase, new Date()) };
      storedRef.current = { ...storedRef.current, insertSnapshots: snapshots };
      const blocks = outcome.statements.map((s) => statementParagraph(s, id, null));
      if (placeStatements(target, blocks, outcome.replaceId) && outcome.replaceId) {
        // The replaced insertion's basis goes with it.
        const { [outcome.replaceId]: _replaced, ...kept } = storedRef.current.insertSnapshots ?? {};
        record({ ...storedRef.current, insertSnapshots: kept });
      }
      if (outcome.keptOriginal) toast(INSERTED_AT_CURSOR, 5000);
    } finally {
      drafting.current = false;
    }
  }, [unsupported, toast, manager, origin, studentId, studentName, studentPronouns, fbaCase, claims, requestPronouns, record]);
  const statementAt = useStatementAtCursor(readyEditor);
  // Rewrite and Tighten on the FBA write-up are recorded in the refine audit under the student's write-up.
  const aiSession = useMemo(() => ({ id: `fba:${studentId}`, studentId, studentName }), [studentId, studentName]);

  const view: FbaWorkspaceView = { studentId, fbaCase, claims, writeUp: changed ?? stored ?? {} };
  const running = run?.status === 'running';
  // The run's own card already says a stop added nothing.
  const eventNotice = events.notice === STOPPED_CARD && run?.status === 'stopped' ? null : events.notice;

  return (
    <div className="cv-fba-workspace">
      <BehaviorClaims
        cards={fbaCase.cards}
        claims={claims}
        onChoose={onChoose}
        conditionSources={fbaCase.evidence.coverage?.conditionSource ?? {}}
        coverage={fbaCase.evidence.coverage}
        onChooseCondition={onChooseCondition}
      />
      <section className="cv-fba-writeup" aria-labelledby="cv-fba-writeup-heading">
        <div className="cv-fba-writeup-head">
          <h3 id="cv-fba-writeup-heading">FBA write-up</h3>
          <button
            type="button"
            className="cv-button cv-primary"
            disabled={!initialDoc || unsupported || busy}
            onMouseDown={(e) => e.preventDefault()}
            onClick={() => void draft()}
          >
            {DRAFT_HYPOTHESIS}
          </button>
          {events.aiEnabled && (
            <button
              type="button"
              className="cv-button"
              disabled={!initialDoc || unsupported || busy}
              onMouseDown={(e) => e.preventDefault()}
              onClick={() => void events.writeSessions()}
            >
              {WRITE_UP_SESSIONS}
            </button>
          )}
          <span className="cv-writeup-save" role="status">
            {saveState}
          </span>
        </div>
        <AiRunProgress run={run} onStop={stop} />
        <DraftingNotice text={eventNotice} onDismiss={events.dismissNotice} />
        <DraftingNotice text={outcomeNotice} onDismiss={() => setOutcomeNotice(null)} />
        {notReady && !running && <AiPreparationNotice offerSetup />}
        {loadFailed ? (
          <p role="alert">
            {LOAD_FAILED}{' '}
            <button type="button" className="cv-button" onClick={() => setLoadRequest((n) => n + 1)}>
              Try again
            </button>
          </p>
        ) : !initialDoc ? (
          <p aria-busy="true">Opening the write-up…</p>
        ) : (
          <div className={besideEditor ? 'cv-fba-compose' : undefined}>
            <div className="cv-fba-editor">
              {unsupported && (
                <p role="note" className="cv-writeup-notice">
                  {UNSUPPORTED}
                </p>
              )}
              <WriteUpEditorAi
                editor={readyEditor}
                session={aiSession}
                surface="writeup-fba"
                readOnly={unsupported}
                hostBusy={busy ? 'drafting' : null}
                onPendingChange={onPendingChange}
              />
              <Suspense fallback={<p aria-busy="true">Opening the editor…</p>}>
                <WriteUpEditor initialDoc={initialDoc} readOnly={unsupported} onChange={onChange} onReady={onReady} />
              </Suspense>
              {/* Below the document, so the text does not move when the actions appear. */}
              {statementAt && !unsupported && (
                <StatementActions
                  aiEnabled={events.aiEnabled}
                  disabled={busy}
                  onRegenerate={() => void draft({ replaceId: statementAt })}
                  onRewrite={() => void draft({ replaceId: statementAt, rewrite: true })}
                />
              )}
              <WorkspaceEntries sessions={caseSessions} drafting={events} />
            </div>
            {besideEditor && <aside className="cv-fba-beside">{besideEditor(view)}</aside>}
          </div>
        )}
      </section>
      {pronouns.dialog}
    </div>
  );
}
