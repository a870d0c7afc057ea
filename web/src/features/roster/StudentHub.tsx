// One student's screen: who the student is, the details and background, the
// archive and delete actions, and the doors to sessions, the case file and
// the analyses.
import { lazy, Suspense, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { invalidateCache, useCacheInvalidation } from '../../data/dataCache';
import type { Student, StudentWithInterventions } from '../../data/records/roster';
import type { SessionRecord } from '../../data/records/session';
import { storage } from '../../data/storage';
import { useToast } from '../../shared/toasts';
import { useNativeMenuGuard, type NavigationGuard } from '../../shared/nativeMenu';
import type { ScreenProps } from '../../shared/navigation';
import { captureEvent } from '../../shared/telemetry/analytics';
import { archiveConfirmation, compareText, deleteConfirmation, deletionReportText, DELETION_NOTE, isOutstanding, schoolOptions, type DeletionCounts } from './rosterLogic';
import { studentName, useConfirm } from '../../shared/ui/ui';
import './roster.css';
import { sweepRecordingSlot } from './sweepRecordingSlot';
import { openScheduledEntry, StudentPlans, usePlannedObservations } from '../plans';
import { importNotice, ImportSessionDialog } from '../sharing';
import type { Row } from '../../data/runtime';
import { SetupHost } from '../setup';
import { useRecoveryOfferProps } from '../recording';
import type { SessionTemplate } from '../../domain/setup/templates';
import { buildSessionRecord } from '../../domain/recording/sessionRecord';
import type { FinishedRecording } from '../../domain/recording/recordingScreen';
import { visibleSessionIds } from '../../domain/sessions/history';
import { pagerItems, pagerState, type PagerItem } from '../../domain/results/sessionPager';
import { CaseFileHandoffContext, GraphsPanel } from '../graphs';
import { useHiddenFeature } from '../../shared/hiddenFeatures';
import type { PhaseProposal } from './PhasesEditor';
import { IndirectDataSection, logDates, opensResults, teacherLogCountText, TeacherLogsAlert, useTeacherLogs } from '../interviews';
import { TARGETS_RETURN } from '../../domain/interviews/studentTargets';
import { deriveTeacherLogState, logCalendarDay, reopenForIncidents, type TeacherLogState } from '../../domain/interviews/teacherLogs';
import { MANUAL_ENTRY } from '../../shared/buildFlags';
import { EnterByHandMenu, LogTotalsDialog, ManualEntryMenuSection } from '../manual';
import { SessionHistory } from '../sessions';
import { isDemoMode } from '../../data/runtime';
import { aiRunManager } from '../llm';
import type { RegisterDirty } from './hubCaseFile';
import { SessionsDestination } from './HubSessions';
import { HubSidebar, type Destination } from './HubSidebar';
import { useCaseTargets } from './useCaseTargets';
import { CaseFileDestination } from './CaseFileDestination';
import { FbaDestination } from './FbaDestination';
import { HubResultsTray, useResultsPrefetch } from './HubResultsTray';
import { loadComparisonScreen } from '../comparison';
import { loadLibraryOverlay } from '../library';


const DESTINATION_IDS: ReadonlySet<string> = new Set(['sessions', 'caseFile', 'fba', 'graphs', 'compare', 'library']);
const returnedTo = (back: string | null | undefined): Destination | null =>
  back === TARGETS_RETURN ? 'fba' : back && DESTINATION_IDS.has(back) ? (back as Destination) : null;

const LibraryOverlay = lazy(() => loadLibraryOverlay());
const ComparisonScreen = lazy(() => loadComparisonScreen());

export { dateSpan, phasesSubtitle } from './HubSessions';

export default function StudentHub({ nav, openSettings }: ScreenProps) {
  const toast = useToast();
  const { ask, dialog } = useConfirm();
  const given = nav.state.selectedStudent as Student | null;
  const [student, setStudent] = useState<StudentWithInterventions | null>(given ? { interventions: [], ...given } : null);
  const [sessions, setSessions] = useState<SessionRecord[] | undefined>(undefined);
  const [archivedSessions, setArchivedSessions] = useState<SessionRecord[]>([]);
  const [loadError, setLoadError] = useState<string[]>([]);
  const [destination, setDestination] = useState<Destination | null>(null);
  // Graphs show only while their hidden switch is on; switching it off leaves for the sessions.
  const graphsOn = useHiddenFeature('graphs');
  useEffect(() => {
    if (!graphsOn && destination === 'graphs') setDestination(sessions && sessions.length > 0 ? 'sessions' : 'caseFile');
  }, [graphsOn, destination, sessions]);
  // Changes a graph proposes for the Case File, walked through by the phases editor.
  const [graphProposals, setGraphProposals] = useState<PhaseProposal[]>([]);
  const handToCaseFile = useCallback((proposals: PhaseProposal[]) => {
    setGraphProposals(proposals);
    setDestination('caseFile');
  }, []);
  // The Library opens over the hub; closing it comes back to where the hub was.
  const beforeLibrary = useRef<Destination | null>(null);
  const [librarySection, setLibrarySection] = useState<'templates' | 'definitions'>('templates');
  const [focusRequest, setFocusRequest] = useState(0);
  const [roster, setRoster] = useState<Student[]>([]);
  const [checkouts, setCheckouts] = useState<Row[]>([]);
  // The stored session whose results are open over the hub, and the row to return to.
  const [viewing, setViewing] = useState<SessionRecord | null>(null);
  const [lastOpened, setLastOpened] = useState<string | null>(null);
  const [openFailed, setOpenFailed] = useState(false);
  // The session ids of the list the open session came from, in its order, and the pager button last used.
  const [listIds, setListIds] = useState<readonly string[] | null>(null);
  const [pagedBy, setPagedBy] = useState<'newer' | 'older' | null>(null);
  const [importing, setImporting] = useState(false);
  const [loggingTotals, setLoggingTotals] = useState(false);
  // A finished recording handed over by "View Results": its results open here and save it once.
  const [recorded, setRecorded] = useState<SessionRecord | null>(null);
  const takenRecording = useRef<unknown>(null);
  const pendingRecording = nav.state.pendingRecording as FinishedRecording | null;
  const pendingId = nav.state.pendingWriteUpSessionId ?? null;
  const pendingView = nav.state.pendingSessionView;
  // The case file's forms that hold something not saved, asked at the moment of leaving.
  const dirtyChecks = useRef(new Set<() => boolean>());
  const registerDirty = useCallback<RegisterDirty>((check) => {
    dirtyChecks.current.add(check);
    return () => void dirtyChecks.current.delete(check);
  }, []);
  // The open setup's own question before it is left (null while none is open).
  const setupExit = useRef<(() => Promise<boolean>) | null>(null);
  // The menu bar's New Session, Recent Students and Open Latest Session Results
  // go through the same way out as the hub's own buttons.
  const menuGuard = useRef<NavigationGuard>((go) => go());
  useNativeMenuGuard(useCallback<NavigationGuard>((go) => menuGuard.current(go), []));
  const current = useRef<string | null>(given?.id ?? null);
  const id = given?.id ?? null;
  current.current = id;
  // Coming back from the teacher-form screens: the tab to show, and a log whose results open again once it is finished.
  const hubReturn = useRef({ destination: (nav.state.hubReturnDestination ?? null) as string | null, logId: nav.state.hubReturnLogId ?? null });
  // Each new number takes the keyboard to the FBA Workspace's target behaviours.
  const [targetsFocus, setTargetsFocus] = useState(0);
  const [reopenLogId, setReopenLogId] = useState<string | null>(hubReturn.current.logId);
  useEffect(() => {
    if (hubReturn.current.destination || hubReturn.current.logId) nav.clearHubReturn();
  }, []); // eslint-disable-line react-hooks/exhaustive-deps
  const teacherLogs = useTeacherLogs(id);
  // The setup opens over the hub; the recording starts from what it hands back.
  // A template from the Library opens the setup with it applied, or to be edited and saved back.
  const [setup, setSetup] = useState<{ method?: string; template?: SessionTemplate; editing?: boolean; planId?: string } | null>(null);
  const caseTargets = useCaseTargets(id, setup !== null);
  // The teacher log whose results are open in the tray.
  const [viewingLogId, setViewingLogId] = useState<string | null>(null);

  useEffect(() => captureEvent('screen_viewed:hub', { screen: 'hub' }), []);

  const fetchRecord = useCallback(
    (what: string) => {
      if (!id) return;
      storage.students
        .get(id)
        .then((full) => {
          if (full && current.current === id) setStudent(full);
        })
        .catch((error: unknown) => console.error(what, error));
    },
    [id],
  );
  const loadSessions = useCallback(() => {
    if (!id) return;
    storage.students.sessions(id).then(
      (rows) => {
        if (current.current !== id) return;
        setSessions(rows as SessionRecord[]);
        setLoadError((e) => e.filter((x) => x !== 'sessions'));
      },
      () => current.current === id && setLoadError((e) => [...new Set([...e, 'sessions'])]),
    );
    storage.sessions.listArchived(id).then(
      (rows) => {
        if (current.current !== id) return;
        setArchivedSessions(rows);
        setLoadError((e) => e.filter((x) => x !== 'archived'));
      },
      () => current.current === id && setLoadError((e) => [...new Set([...e, 'archived'])]),
    );
    storage.checkedOutObservations.listForStudent(id).then(
      (rows) => current.current === id && setCheckouts(rows ?? []),
      (error: unknown) => console.error('[hub] checkout listing failed:', error),
    );
  }, [id]);

  useEffect(() => {
    setStudent(given ? { interventions: [], ...given } : null);
    setSessions(undefined);
    setArchivedSessions([]);
    setLoadError([]);
    setDestination(returnedTo(hubReturn.current.destination));
    if (hubReturn.current.destination === TARGETS_RETURN) setTargetsFocus((n) => n + 1);
    hubReturn.current.destination = null;
    if (hubReturn.current.logId === null) setReopenLogId(null);
    hubReturn.current.logId = null;
    setViewingLogId(null);
    fetchRecord('Failed to load full student record:');
    loadSessions();
    storage.students
      .list({ includeArchived: true })
      .then((all) => setRoster(all ?? []))
      .catch(() => setRoster([]));
  }, [id]); // eslint-disable-line react-hooks/exhaustive-deps

  const hasSessions = (sessions?.length ?? 0) > 0;
  useResultsPrefetch(hasSessions);

  useCacheInvalidation('sessions', () => {
    fetchRecord('Failed to refresh student record:');
    loadSessions();
  });
  useCacheInvalidation('checkedOutObservations', loadSessions);

  // The session read to find its student is taken when the effect runs, not reacted to.
  const pendingSession = useRef(nav.state.pendingSession);
  pendingSession.current = nav.state.pendingSession;
  // A session asked for by id (from the list, or from the menu's last session) opens its results here.
  useEffect(() => {
    if (!pendingId || pendingView !== 'results') return;
    let live = true;
    setOpenFailed(false);
    // The session was just read to find its student; an hour of marks is not read twice.
    const given = pendingSession.current;
    const read = given && String(given.id) === pendingId ? Promise.resolve(given as SessionRecord) : storage.sessions.get(pendingId);
    read.then(
      async (record) => {
        if (!live) return;
        if (record && String(record.studentId) === id) {
          // A session recorded on the phone without a live link counts as reviewed once it is opened.
          if (record.source === 'companion-untethered') {
            await storage.checkedOutObservations.markReviewedBySessionId(pendingId).catch((error: unknown) => console.error('mark return reviewed failed', error));
            invalidateCache('checkedOutObservations');
            if (!live) return;
          }
          setViewing(record);
          setLastOpened(pendingId);
        } else setOpenFailed(true);
      },
      (error: unknown) => {
        console.error('[hub] session open failed:', error);
        if (live) setOpenFailed(true);
      },
    );
    return () => {
      live = false;
    };
  }, [pendingId, pendingView, id]);
  useEffect(() => {
    if (!openFailed) return;
    toast("Couldn't open that session. It may have been deleted.", 4000);
    nav.closePendingSession();
  }, [openFailed]); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => {
    if (!pendingRecording || takenRecording.current === pendingRecording) return;
    takenRecording.current = pendingRecording;
    setViewing(null);
    setRecorded(buildSessionRecord(pendingRecording));
    nav.clearPendingRecording();
  }, [pendingRecording]); // eslint-disable-line react-hooks/exhaustive-deps
  const closeResults = () => {
    const closedLog = viewingLogId;
    setViewingLogId(null);
    setListIds(null);
    setPagedBy(null);
    setViewing(null);
    setRecorded(null);
    nav.closePendingSession();
    setDestination('sessions');
    // Back on the list, the keyboard continues from the row that was opened.
    requestAnimationFrame(() => {
      if (closedLog) {
        const logRow = [...document.querySelectorAll<HTMLElement>('.cv-log-row[data-log-id]')].find((el) => el.dataset.logId === closedLog);
        logRow?.querySelector<HTMLElement>('.cv-log-row-open')?.focus();
        return;
      }
      const row = [...document.querySelectorAll<HTMLElement>('.cv-history [data-session-id]')].find((el) => el.dataset.sessionId === lastOpened);
      row?.querySelector<HTMLElement>('.cv-history-open')?.focus();
    });
  };

  // The first destination: the sessions when there are some, else the case file,
  // with the name ready to type when nothing is known about the student yet.
  useEffect(() => {
    if (destination || sessions === undefined || !student) return;
    // Back from a teacher form: the tab it was opened from.
    const back = returnedTo(nav.state.hubReturnDestination);
    if (back === 'fba' || back === 'sessions') {
      setDestination(back);
      return;
    }
    if (sessions.length > 0) {
      setDestination('sessions');
      return;
    }
    setDestination('caseFile');
    if (!student.school && !student.teacher && !student.grade && !student.pronouns && !student.notes) setFocusRequest((n) => n + 1);
  }, [destination, sessions, student, nav.state.hubReturnDestination]);

  const active = useMemo(() => roster.filter((s) => !s.archivedAt).sort((a, b) => compareText(a.name, b.name)), [roster]);
  // Teacher logs: each with its display state; finished and none-reported ones open in the tray.
  const logStates = useMemo(
    () => new Map(teacherLogs.logs.map((log) => [String(log.id), deriveTeacherLogState(log, teacherLogs.counts.get(String(log.id))?.count ?? 0)] as const)),
    [teacherLogs.logs, teacherLogs.counts],
  );
  const trayLogIds = useMemo(() => teacherLogs.logs.map((log) => String(log.id)).filter((logId) => opensResults(logStates.get(logId) ?? 'out')), [teacherLogs.logs, logStates]);
  const viewingLog = viewingLogId ? (teacherLogs.logs.find((log) => String(log.id) === viewingLogId) ?? null) : null;
  // A log that stops being finished or none reported (incidents added, discarded) leaves the tray.
  useEffect(() => {
    if (viewingLogId && !trayLogIds.includes(viewingLogId)) setViewingLogId(null);
  }, [viewingLogId, trayLogIds]);
  // Back from entering with a log to reopen: its results open as soon as it is finished.
  useEffect(() => {
    if (!reopenLogId || !trayLogIds.includes(reopenLogId)) return;
    setViewing(null);
    setViewingLogId(reopenLogId);
    setReopenLogId(null);
  }, [reopenLogId, trayLogIds]);
  // The pager steps through the list the session was opened from, else through the student's sessions as the list shows them.
  const pagerList = useMemo(() => {
    const loaded = new Map([...(sessions ?? []), ...archivedSessions].map((s) => [String(s.id), s] as const));
    return pagerItems(listIds ?? visibleSessionIds(sessions ?? []), loaded, trayLogIds);
  }, [listIds, sessions, archivedSessions, trayLogIds]);
  const pager = viewing
    ? pagerState(pagerList, { kind: 'session', id: String(viewing.id) })
    : viewingLogId
      ? pagerState(pagerList, { kind: 'teacherLog', id: viewingLogId })
      : null;
  const moveTo = (item: PagerItem, by: 'newer' | 'older') => {
    setPagedBy(by);
    if (item.kind === 'teacherLog') {
      setViewing(null);
      nav.closePendingSession();
      setViewingLogId(item.id);
      return;
    }
    setViewingLogId(null);
    void nav.openSessionById(item.id, 'results');
  };
  const schools = useMemo(() => schoolOptions(roster), [roster]);
  // The target behaviours open the Library at its definitions, where a behaviour to choose is written.
  const openLibrary = (section: 'templates' | 'definitions' = 'templates') => {
    if (destination !== 'library') beforeLibrary.current = destination;
    setLibrarySection(section);
    setDestination('library');
  };

  // A recording started from a plan carries the plan's id, so that saving it completes the plan.
  // Every hook runs before the hub knows whether it has a student to show.
  const plans = usePlannedObservations(student ? String(student.id) : null);
  const recovery = useRecoveryOfferProps((slot) => {
    setSetup(null);
    nav.restoreSession(slot);
  });

  if (!student) return null;
  const name = studentName(student);

  const archive = async () => {
    let outstanding = 0;
    try {
      outstanding = ((await storage.checkedOutObservations.listForStudent(student.id)) ?? []).filter(isOutstanding).length;
    } catch (error) {
      console.error('[hub] checkout listing failed:', error);
      toast("Couldn't check for outstanding field work. Nothing was archived.", 2000);
      return;
    }
    if (!(await ask(archiveConfirmation([name], [outstanding])))) return;
    try {
      await storage.students.archive(student.id);
      nav.goToPicker();
    } catch (error) {
      console.error('[hub] archive failed:', error);
      toast('Failed to archive student', 2000);
    }
  };
  const remove = async () => {
    if (!(await ask(deleteConfirmation([name])))) return;
    try {
      aiRunManager.stopForStudent(student.id);
      const counts = (await storage.students.delete(student.id)) as DeletionCounts;
      void sweepRecordingSlot(student.id);
      toast(`${deletionReportText(name, counts)}\n${DELETION_NOTE}`, 5000);
      nav.goToPicker();
    } catch (error) {
      console.error('[hub] delete failed:', error);
      toast('Failed to delete student', 2000);
    }
  };
  const leave = async (go: () => void) => {
    if (setupExit.current && !(await setupExit.current())) return;
    if ([...dirtyChecks.current].some((dirty) => dirty())) {
      const ok = await ask({ title: 'Leave without saving?', message: `Your changes to ${name} are not saved.`, confirm: 'Leave', cancel: 'Keep editing', danger: true });
      if (!ok) return;
    }
    go();
  };
  // The teacher-form screens, and where they bring the practitioner back to.
  const tab = (destination ?? 'sessions') as string;
  const enterLog = (options: { logId?: string; entryId?: string; returnTo: string; reopenLog?: boolean }) =>
    void leave(() => nav.startManualEntryDetail('teacher-log', options));
  const printForm = (logId: string | null, returnTo: string) => void leave(() => nav.startPrintableTeacherForm({ logId, returnTo }));
  const openLogFromList = (log: Row, state: TeacherLogState, returnTo: string) => {
    const logId = String(log.id);
    if (state === 'out' || state === 'entering') {
      enterLog({ logId, returnTo });
      return;
    }
    setViewing(null);
    setRecorded(null);
    nav.closePendingSession();
    setPagedBy(null);
    setViewingLogId(logId);
  };
  const addIncidents = async (log: Row) => {
    const logId = String(log.id);
    await reopenForIncidents(storage.indirectAbc, logId, logStates.get(logId) ?? 'out');
    setViewingLogId(null);
    enterLog({ logId, returnTo: tab, reopenLog: true });
  };

  const scheduled = openScheduledEntry(plans.planned);
  const startPlan = (plan: SessionRecord) =>
    setSetup({ method: typeof plan.method === 'string' ? plan.method : undefined, planId: typeof plan.id === 'string' ? plan.id : undefined });
  const startObservation = (preset?: SessionRecord) => setSetup({ method: typeof preset?.method === 'string' ? preset.method : undefined });
  menuGuard.current = (go) =>
    void leave(() => {
      setSetup(null);
      go();
    });

  return (
    // While a session's results show, the hub stays mounted underneath, so nothing typed in the case file is lost.
    <div className="cv-hub" data-results={viewing || recorded || viewingLog ? 'open' : undefined}>
      {(viewing || recorded || viewingLog) && (
        <HubResultsTray
          viewing={viewing}
          recorded={recorded}
          viewingLog={viewingLog}
          teacherLogs={teacherLogs}
          logStates={logStates}
          name={name}
          tab={tab}
          addIncidents={addIncidents}
          setViewingLogId={setViewingLogId}
          enterLog={enterLog}
          printForm={printForm}
          closeResults={closeResults}
          pager={pager}
          moveTo={moveTo}
          pagedBy={pagedBy}
        />
      )}
      {setup && (
        <SetupHost
          student={{ id: student.id, name, school: student.school, teacher: student.teacher }}
          initialMethod={setup.method}
          fbaTargets={caseTargets.length > 0 ? { behaviors: caseTargets.map((t) => ({ name: t.name, definition: t.definition ?? undefined, definitionId: t.definitionId })) } : null}
          pendingTemplate={setup.template && !setup.editing ? setup.template : null}
          editingTemplate={setup.template && setup.editing ? setup.template : null}
          {...recovery}
          exitCheck={setupExit}
          onCancel={() => setSetup(null)}
          onStart={(config) => {
            setSetup(null);
            nav.startObservation(setup.planId ? { ...config, planId: setup.planId } : config);
          }}
        />
      )}
      <HubSidebar
        nav={nav}
        student={student}
        name={name}
        active={active}
        scheduled={scheduled}
        newest={sessions?.[0]}
        destination={destination}
        graphsOn={graphsOn}
        onLeave={(go) => void leave(go)}
        onStart={startObservation}
        onStartPlan={startPlan}
        byHand={MANUAL_ENTRY && <ManualEntryMenuSection onLogTotals={() => setLoggingTotals(true)} onReconstruct={(key) => void leave(() => nav.startManualEntryDetail(key))} />}
        onImport={() => setImporting(true)}
        onArchive={() => void archive()}
        onRemove={() => void remove()}
        onEditInfo={() => {
          setDestination('caseFile');
          setFocusRequest((n) => n + 1);
        }}
        onDestination={setDestination}
        onOpenLibrary={() => openLibrary()}
        onOpenSettings={() => openSettings()}
      />
      <section className="cv-hub-main" aria-label={name}>
        <h1 className="cv-hub-name cv-wrap">{name}</h1>
        <StudentPlans student={student} plans={plans} onStart={(plan) => void leave(() => startPlan(plan))} />
        {destination === 'sessions' && (
          <SessionsDestination
            sessions={sessions ?? []}
            archived={archivedSessions}
            errors={loadError}
            onRetry={loadSessions}
            onStart={() => startObservation()}
            onCompare={() => setDestination('compare')}
            checkouts={checkouts}
            history={
              <SessionHistory
                sessions={sessions ?? []}
                archived={archivedSessions}
                checkouts={checkouts}
                selectedId={lastOpened}
                onOpen={(sessionId, ids) => {
                  setListIds(ids);
                  setPagedBy(null);
                  void nav.openSessionById(sessionId, 'results');
                }}
                onChanged={loadSessions}
                studentName={name}
              />
            }
            byHand={<EnterByHandMenu onLogTotals={() => setLoggingTotals(true)} onReconstruct={(key) => void leave(() => nav.startManualEntryDetail(key))} />}
            logDays={teacherLogs.enabled ? logDates(teacherLogs.logs).map(logCalendarDay) : []}
            logCountText={teacherLogs.enabled && teacherLogs.logs.length > 0 ? teacherLogCountText(teacherLogs.logs.length) : null}
            teacherLogs={
              teacherLogs.enabled && (
                <>
                  <TeacherLogsAlert error={teacherLogs.error} onRetry={() => void teacherLogs.reload()} />
                  <IndirectDataSection logs={teacherLogs.logs} counts={teacherLogs.counts} onOpen={(log, state) => openLogFromList(log, state, 'sessions')} />
                </>
              )
            }
          />
        )}
        {destination !== null && (
          // Stays mounted while another destination shows, so nothing typed here is lost.
          <CaseFileDestination
            student={student}
            name={name}
            destination={destination}
            schools={schools}
            focusRequest={focusRequest}
            setStudent={setStudent}
            fetchRecord={fetchRecord}
            registerDirty={registerDirty}
            openSettings={openSettings}
            openLibrary={openLibrary}
            graphProposals={graphProposals}
            setGraphProposals={setGraphProposals}
          />
        )}
        {destination === 'library' && (
          <Suspense fallback={null}>
            <LibraryOverlay
              initialSection={librarySection}
              student={{ id: student.id, name }}
              onClose={() => setDestination(beforeLibrary.current ?? (sessions && sessions.length > 0 ? 'sessions' : 'caseFile'))}
              onTemplate={(kind, template) => void leave(() => setSetup({ template, editing: kind === 'edit' }))}
            />
          </Suspense>
        )}
        {destination === 'compare' && (
          <Suspense fallback={<p aria-busy="true">Opening the comparison…</p>}>
            <ComparisonScreen studentId={student.id} studentName={name} sessions={sessions ?? []} backLabel="Back to Sessions" onOpenSession={(id) => void nav.openSessionById(id, 'results')} onBack={() => {
                setDestination('sessions');
                requestAnimationFrame(() => document.querySelector<HTMLElement>('.cv-compare-open')?.focus());
              }} />
          </Suspense>
        )}
        {destination === 'graphs' && graphsOn && (
          <CaseFileHandoffContext.Provider value={handToCaseFile}>
            <GraphsPanel student={{ id: student.id, name, interventions: student.interventions ?? [] }} sessions={sessions ?? []} />
          </CaseFileHandoffContext.Provider>
        )}
        {destination === 'fba' && (
          <FbaDestination
            student={student}
            name={name}
            sessions={sessions}
            caseTargets={caseTargets}
            targetsFocus={targetsFocus}
            teacherLogs={teacherLogs}
            openLibrary={openLibrary}
            printForm={printForm}
            enterLog={enterLog}
            openLogFromList={openLogFromList}
            setDestination={setDestination}
          />
        )}
      </section>
      {dialog}
      <LogTotalsDialog
        open={loggingTotals}
        student={{ id: student.id, name }}
        demo={isDemoMode()}
        notify={(message) => toast(message, 4000)}
        onClose={() => setLoggingTotals(false)}
        onSaved={() => {
          setLoggingTotals(false);
          loadSessions();
        }}
      />
      <ImportSessionDialog
        open={importing}
        onClose={() => setImporting(false)}
        onImported={(result) => {
          toast(importNotice(result), 4000);
          loadSessions();
        }}
      />
    </div>
  );
}
