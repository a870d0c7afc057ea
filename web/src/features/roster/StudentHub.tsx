// One student's screen: who the student is, the details and background, the
// archive and delete actions, and the doors to sessions, the case file and
// the analyses.
import * as DropdownMenu from '@radix-ui/react-dropdown-menu';
import { lazy, Suspense, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { invalidateCache, useCacheInvalidation } from '../../data/dataCache';
import type { Student, StudentWithInterventions } from '../../data/records/roster';
import type { SessionRecord } from '../../data/records/session';
import { storage } from '../../data/storage';
import { useToast } from '../../shared/toasts';
import { useNativeMenuGuard, type NavigationGuard } from '../../shared/nativeMenu';
import type { ScreenProps } from '../../shared/navigation';
import { captureEvent } from '../../shared/telemetry/analytics';
import { findMethod } from '../../data/records/methods';
import {
  archiveConfirmation,
  changedDetails,
  compareText,
  deleteConfirmation,
  deletionReportText,
  DELETION_NOTE,
  formatShortDate,
  GRADES,
  isOutstanding,
  parseStoredDate,
  PRONOUNS,
  schoolOptions,
  validateDetails,
  type DeletionCounts,
  type StudentDetails,
} from './rosterLogic';
import { PhasesEditor } from './PhasesEditor';
import { TargetBehaviors } from './TargetBehaviors';
import { FbaWriteUpWorkspace } from '../writeup';
import { SchoolChooser } from './SchoolChooser';
import { MenuContent, MenuItem, studentName, useConfirm } from './ui';
import './roster.css';
import { sweepRecordingSlot } from './sweepRecordingSlot';
import { openScheduledEntry, StudentPlans } from '../plans/StudentPlans';
import { usePlannedObservations } from '../plans/usePlannedObservations';
import { SessionHistory } from '../sessions/SessionHistory';
import { ImportSessionDialog } from '../sharing/SessionFileDialogs';
import { importNotice } from '../sharing/sessionFileImport';
import type { Row } from '../../data/runtime';
import SetupHost from '../setup/SetupHost';
import { useRecoveryOfferProps } from '../recording/recovery';
import type { SessionTemplate } from '../setup/templates';
import { buildSessionRecord } from '../recording/sessionRecord';
import type { FinishedRecording } from '../recording/recordingScreen';
import { visibleSessionIds } from '../sessions/history';
import { pagerItems, pagerState, type PagerItem } from '../results/sessionPager';
import { GraphsPanel } from '../graphs/GraphsPanel';
import { useHiddenFeature } from '../../shared/hiddenFeatures';
import { CaseFileHandoffContext } from '../graphs/CaseFileProposalsFlow';
import type { PhaseProposal } from './PhasesEditor';
import { useTeacherLogs } from '../interviews/useTeacherLogs';
import { loadStudentTargets, TARGETS_RETURN, type StudentTarget } from '../interviews/studentTargets';
import { subscribeStudentRecords } from '../../data/settingsRecords';
import { IndirectDataSection, TeacherLogsAlert, TeacherReportSection } from '../interviews/TeacherLogLists';
import { deriveTeacherLogState, logCalendarDay, reopenForIncidents, type IndirectAbcSessionCount, type TeacherLogState } from '../interviews/teacherLogs';
import { logDates, opensResults, teacherLogCountText } from '../interviews/teacherLogResults';
import { INTERVIEW_WORKSPACE, MANUAL_ENTRY } from '../../shared/buildFlags';
import { InterviewsSection } from '../interviews';
import { isDemoMode } from '../../data/runtime';
import { EnterByHandMenu, ManualEntryMenuSection } from '../manual/ManualEntryMenu';
import { LogTotalsDialog } from '../manual/LogTotalsDialog';
import { aiRunManager } from '../llm';
import { preloadableLazy } from './preloadableLazy';

// A session's results are not part of the hub's own load: their code is
// fetched once the hub has listed sessions and the page is idle, so the first
// session opened does not wait for it.
const { Screen: ResultsScreen, preload: loadResultsScreen } = preloadableLazy(() => import('../results/ResultsScreen'));
const TeacherLogResults = lazy(() => import('../interviews/TeacherLogResults').then((m) => ({ default: m.TeacherLogResults })));
const RESULTS_PREFETCH_DELAY_MS = 1500;

type Destination = 'sessions' | 'caseFile' | 'fba' | 'graphs' | 'compare' | 'library';
const DESTINATION_IDS: ReadonlySet<string> = new Set(['sessions', 'caseFile', 'fba', 'graphs', 'compare', 'library']);
const returnedTo = (back: string | null | undefined): Destination | null =>
  back === TARGETS_RETURN ? 'fba' : back && DESTINATION_IDS.has(back) ? (back as Destination) : null;

const LibraryOverlay = lazy(() => import('../library/LibraryOverlay'));
const ComparisonScreen = lazy(() => import('../comparison/ComparisonScreen'));
const FbaConvergenceSection = lazy(() => import('../writeup').then((m) => ({ default: m.FbaConvergenceSection })));

const DESTINATIONS: { id: Destination; label: string }[] = [
  { id: 'sessions', label: 'Sessions' },
  { id: 'caseFile', label: 'Case File' },
  { id: 'fba', label: 'FBA Workspace' },
  { id: 'graphs', label: 'Graphs' },
];

const detailsOf = (s: Partial<Student>): StudentDetails => ({
  name: s.name ?? '',
  pronouns: s.pronouns ?? '',
  grade: s.grade ?? '',
  school: s.school ?? '',
  teacher: s.teacher ?? '',
});

const plural = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;

const fullDate = new Intl.DateTimeFormat('en-US', { month: 'short', day: 'numeric', year: 'numeric' });
const shortDate = new Intl.DateTimeFormat('en-US', { month: 'short', day: 'numeric' });

/** "Mar 4, 2026", "Mar 4–Apr 2, 2026" or "Dec 1, 2025–Jan 5, 2026". */
export function dateSpan(dates: Date[]): string | null {
  if (dates.length === 0) return null;
  const times = dates.map((d) => d.getTime());
  const first = new Date(Math.min(...times));
  const last = new Date(Math.max(...times));
  if (fullDate.format(first) === fullDate.format(last)) return fullDate.format(first);
  if (first.getFullYear() === last.getFullYear()) return `${shortDate.format(first)}–${shortDate.format(last)}, ${first.getFullYear()}`;
  return `${fullDate.format(first)}–${fullDate.format(last)}`;
}

export function phasesSubtitle(interventions: { startDate?: string | null }[]): string | null {
  if (interventions.length === 0) return null;
  const starts = interventions.map((i) => i.startDate).filter((d): d is string => !!d).sort();
  const since = starts.length > 0 ? ` · since ${formatShortDate(starts[0])}` : '';
  return `${plural(interventions.length, 'phase', 'phases')}${since}`;
}

/** Forms of the case file say here whether they hold something not saved; leaving asks while one does. */
type RegisterDirty = (check: () => boolean) => () => void;

/** Keeps the form's answer current for the hub's guard, and withdraws it when the form goes. */
function useDirtyCheck(register: RegisterDirty, dirty: boolean) {
  const now = useRef(dirty);
  now.current = dirty;
  useEffect(() => register(() => now.current), [register]);
}

/**
 * The case's target behaviours with the student's definitions, read again
 * whenever they change, for the setup to offer as "Use targets". Without
 * them the setup opens as it would for any student.
 */
function useCaseTargets(studentId: string | null, setupOpen: boolean): StudentTarget[] {
  const [found, setFound] = useState<{ studentId: string; targets: StudentTarget[] } | null>(null);
  // The Library may have renamed a definition since: the setup reads them again as it opens.
  const [reads, setReads] = useState(0);
  useEffect(() => {
    if (setupOpen) setReads((n) => n + 1);
  }, [setupOpen]);
  useEffect(() => {
    if (!studentId) return;
    let live = true;
    const load = () =>
      loadStudentTargets(studentId).then(
        (targets) => live && setFound({ studentId, targets }),
        (error: unknown) => {
          console.error('[StudentHubScreen] Failed to resolve case behaviors:', error);
          if (live) setFound({ studentId, targets: [] });
        },
      );
    void load();
    const unsubscribe = subscribeStudentRecords('caseBehaviors', studentId, () => void load());
    return () => {
      live = false;
      unsubscribe();
    };
  }, [studentId, reads]);
  return found && found.studentId === studentId ? found.targets : [];
}

function DetailsForm({
  student,
  schools,
  focusRequest,
  onSaved,
  registerDirty,
}: {
  student: StudentWithInterventions;
  schools: string[];
  focusRequest: number;
  onSaved: (changes: Record<string, string | null>) => void;
  registerDirty: RegisterDirty;
}) {
  const toast = useToast();
  // Only what was typed is held here; every other field shows the record as
  // stored, so a record read again (after a save, or after the hub opened on
  // an older copy) shows in the form instead of counting as edits.
  const [typed, setTyped] = useState<Partial<StudentDetails>>({});
  const [errors, setErrors] = useState<Partial<Record<keyof StudentDetails, string>>>({});
  const [saving, setSaving] = useState(false);
  const nameRef = useRef<HTMLInputElement>(null);
  const values: StudentDetails = { ...detailsOf(student), ...typed };
  useEffect(() => {
    setTyped({});
    setErrors({});
  }, [student.id]);
  useEffect(() => {
    if (focusRequest > 0) nameRef.current?.focus();
  }, [focusRequest]);
  const changes = changedDetails(values, student);
  const staged = Object.keys(changes).length;
  useDirtyCheck(registerDirty, staged > 0);
  const set = (key: keyof StudentDetails, value: string) => {
    setTyped((t) => ({ ...t, [key]: value }));
    setErrors((e) => ({ ...e, [key]: undefined }));
  };
  const revert = () => {
    setTyped({});
    setErrors({});
  };
  const save = async () => {
    let others: string[] | null = null;
    try {
      const all = await storage.students.list({ includeArchived: true });
      others = (all ?? []).filter((s) => s.id !== student.id).map((s) => s.name);
    } catch {
      others = null;
    }
    const problems = validateDetails(values, others);
    setErrors(problems);
    if (Object.keys(problems).length > 0) return;
    const sent = changedDetails(values, student);
    // What is typed while the save runs stays typed; what was saved is the record's now.
    const savedTyping = typed;
    const dropSaved = () =>
      setTyped((t) => Object.fromEntries(Object.entries(t).filter(([key, value]) => savedTyping[key as keyof StudentDetails] !== value)) as Partial<StudentDetails>);
    if (Object.keys(sent).length === 0) {
      dropSaved();
      return;
    }
    setSaving(true);
    try {
      await storage.students.update(student.id, sent);
      onSaved(sent);
      dropSaved();
      setErrors({});
    } catch (error) {
      console.error('[hub] details save failed:', error);
      toast('Failed to save student info', 2000);
    } finally {
      setSaving(false);
    }
  };
  const field = (key: keyof StudentDetails, label: string, control: React.ReactNode) => (
    <div className="cv-detail-row" data-staged={changes[key] !== undefined || undefined}>
      <label className="cv-field">
        <span>{label}</span>
        {control}
      </label>
      {errors[key] && (
        <p className="cv-field-error" role="alert">
          {errors[key]}
        </p>
      )}
    </div>
  );
  return (
    <form
      className="cv-details"
      aria-label="Student"
      onSubmit={(e) => {
        e.preventDefault();
        void save();
      }}
    >
      {field('name', 'Name', <input ref={nameRef} value={values.name} onChange={(e) => set('name', e.target.value)} aria-invalid={errors.name ? true : undefined} />)}
      {field(
        'pronouns',
        'Pronouns',
        <select value={values.pronouns} onChange={(e) => set('pronouns', e.target.value)}>
          <option value="">Not set</option>
          {PRONOUNS.map((p) => (
            <option key={p.value} value={p.value}>
              {p.label}
            </option>
          ))}
        </select>,
      )}
      {field(
        'grade',
        'Grade',
        <select value={values.grade} onChange={(e) => set('grade', e.target.value)}>
          <option value="">Not set</option>
          {GRADES.map((g) => (
            <option key={g} value={g}>
              {g}
            </option>
          ))}
        </select>,
      )}
      {field('school', 'School', <SchoolChooser schools={schools} value={values.school} onChange={(v) => set('school', v)} />)}
      {field('teacher', 'Teacher', <input value={values.teacher} onChange={(e) => set('teacher', e.target.value)} />)}
      {staged > 0 && (
        <div className="cv-staged">
          <span>
            {staged} {staged === 1 ? 'edit' : 'edits'} not saved
          </span>
          <button type="button" className="cv-button" onClick={revert}>
            Revert
          </button>
          <button type="submit" className="cv-button cv-primary" disabled={saving}>
            Save
          </button>
        </div>
      )}
    </form>
  );
}

function Background({ student, onSaved, registerDirty }: { student: StudentWithInterventions; onSaved: (notes: string) => void; registerDirty: RegisterDirty }) {
  const toast = useToast();
  const [editing, setEditing] = useState(false);
  const [text, setText] = useState(student.notes ?? '');
  const dirty = editing && text.trim() !== (student.notes ?? '').trim();
  useDirtyCheck(registerDirty, dirty);
  useEffect(() => {
    setEditing(false);
    setText(student.notes ?? '');
  }, [student.id]); // eslint-disable-line react-hooks/exhaustive-deps
  // The editor opens on the notes as stored now, not as they were when the hub opened.
  const edit = () => {
    setText(student.notes ?? '');
    setEditing(true);
  };
  const save = async () => {
    try {
      await storage.students.update(student.id, { notes: text.trim() });
      onSaved(text.trim());
      setEditing(false);
    } catch (error) {
      console.error('[hub] background save failed:', error);
      toast('Failed to save student info', 2000);
    }
  };
  return (
    <section className="cv-hub-section" aria-labelledby="cv-background">
      <h3 id="cv-background">Background</h3>
      {editing ? (
        <div className="cv-form">
          <textarea rows={4} autoFocus value={text} aria-label="Background" onChange={(e) => setText(e.target.value)} />
          <div className="cv-dialog-buttons">
            <button type="button" className="cv-button" onClick={() => (setEditing(false), setText(student.notes ?? ''))}>
              Cancel
            </button>
            <button type="button" className="cv-button cv-primary" onClick={() => void save()}>
              Save
            </button>
          </div>
        </div>
      ) : student.notes ? (
        <div className="cv-background-text">
          <p
            className="cv-wrap"
            onClick={() => {
              if (!window.getSelection()?.toString()) edit();
            }}
          >
            {student.notes}
          </p>
          <button type="button" className="cv-button" onClick={edit}>
            Edit
          </button>
        </div>
      ) : (
        <div className="cv-background-text">
          <p className="cv-muted">Placement, prior evaluations, anything worth keeping with the case.</p>
          <button type="button" className="cv-button" onClick={edit}>
            Write
          </button>
        </div>
      )}
    </section>
  );
}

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
  useEffect(() => {
    if (!hasSessions) return;
    const timer = setTimeout(() => void loadResultsScreen().catch(() => {}), RESULTS_PREFETCH_DELAY_MS);
    return () => clearTimeout(timer);
  }, [hasSessions]);

  useCacheInvalidation('sessions', () => {
    fetchRecord('Failed to refresh student record:');
    loadSessions();
  });
  useCacheInvalidation('checkedOutObservations', loadSessions);

  // A session asked for by id (from the list, or from the menu's last session) opens its results here.
  useEffect(() => {
    if (!pendingId || pendingView !== 'results') return;
    let live = true;
    setOpenFailed(false);
    // The session was just read to find its student; an hour of marks is not read twice.
    const given = nav.state.pendingSession;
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

  // A recording started from a plan carries the plan's id, so that saving it completes the plan.
  const plans = usePlannedObservations(String(student.id));
  const scheduled = openScheduledEntry(plans.planned);
  const startPlan = (plan: SessionRecord) =>
    setSetup({ method: typeof plan.method === 'string' ? plan.method : undefined, planId: typeof plan.id === 'string' ? plan.id : undefined });
  const recovery = useRecoveryOfferProps((slot) => {
    setSetup(null);
    nav.restoreSession(slot);
  });
  const startObservation = (preset?: SessionRecord) => setSetup({ method: typeof preset?.method === 'string' ? preset.method : undefined });
  menuGuard.current = (go) =>
    void leave(() => {
      setSetup(null);
      go();
    });
  const newest = sessions?.[0];
  const newestMethod = newest ? findMethod(newest.method) : undefined;

  const meta = [student.grade ? `Grade ${student.grade}` : null, student.school, student.teacher].filter(Boolean).join(' · ');

  return (
    // While a session's results show, the hub stays mounted underneath, so nothing typed in the case file is lost.
    <div className="cv-hub" data-results={viewing || recorded || viewingLog ? 'open' : undefined}>
      {(viewing || recorded || viewingLog) && (
        <div className="cv-hub-results">
          <Suspense fallback={<p className="cv-hub-results-loading" aria-busy="true">Opening the results…</p>}>
            {viewingLog && !viewing && !recorded ? (
              <TeacherLogResults
                key={`log:${String(viewingLog.id)}`}
                log={viewingLog}
                counts={teacherLogs.counts.get(String(viewingLog.id))}
                studentName={name}
                listEntries={storage.indirectAbc.listEntriesForSession}
                onAddIncidents={logStates.get(String(viewingLog.id)) === 'finished' ? () => addIncidents(viewingLog) : undefined}
                onEditIncident={(entryId) => {
                  setViewingLogId(null);
                  enterLog({ logId: String(viewingLog.id), entryId, returnTo: tab, reopenLog: true });
                }}
                onReprint={() => printForm(String(viewingLog.id), tab)}
                onDiscard={async () => {
                  await teacherLogs.discard(String(viewingLog.id));
                  setViewingLogId(null);
                }}
                onBack={closeResults}
                pager={pager}
                onMove={moveTo}
                focus={pagedBy}
              />
            ) : viewing ? (
              <ResultsScreen
                key={`stored:${String(viewing.id)}`}
                session={viewing}
                openedFromHistory
                onBack={closeResults}
                detail={{ pager, onMove: moveTo, focus: pagedBy }}
              />
            ) : (
              recorded && <ResultsScreen key="recorded" session={recorded} openedFromHistory={false} onBack={closeResults} />
            )}
          </Suspense>
        </div>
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
      <nav className="cv-sidebar cv-hub-side" aria-label="Student">
        <button type="button" className="cv-nav-button cv-back" onClick={() => void leave(nav.goToPicker)}>
          Back to Students
        </button>
        <DropdownMenu.Root>
          <DropdownMenu.Trigger className="cv-switcher" aria-label={`Switch student, current: ${name}`}>
            <span className="cv-wrap">{name}</span> ▾
          </DropdownMenu.Trigger>
          <MenuContent align="start">
            <DropdownMenu.RadioGroup value={student.id}>
              {active.map((s) => (
                <DropdownMenu.RadioItem key={s.id} className="cv-menu-item" value={s.id} onSelect={() => s.id !== student.id && void leave(() => nav.selectStudent(s))}>
                  <span className="cv-wrap">{s.name}</span>
                  {s.id === student.id && ' ✓'}
                </DropdownMenu.RadioItem>
              ))}
            </DropdownMenu.RadioGroup>
          </MenuContent>
        </DropdownMenu.Root>
        <div className="cv-hub-meta">
          <span className="cv-wrap">{meta || 'No grade, school or teacher yet'}</span>
          <button
            type="button"
            className="cv-icon-button"
            aria-label="Edit student info"
            onClick={() => {
              setDestination('caseFile');
              setFocusRequest((n) => n + 1);
            }}
          >
            ✎
          </button>
        </div>
        <div className="cv-hub-actions">
          <button type="button" className="cv-button cv-primary" onClick={() => startObservation()}>
            Start Observation
          </button>
          <DropdownMenu.Root>
            <DropdownMenu.Trigger className="cv-button cv-primary" aria-label="More ways to start">
              ▾
            </DropdownMenu.Trigger>
            <MenuContent align="start">
              {scheduled && (
                <MenuItem disabled={scheduled.disabled} onSelect={() => scheduled.plan && void leave(() => startPlan(scheduled.plan))}>
                  {scheduled.label}
                  {scheduled.detail && <span className="cv-menu-detail">{scheduled.detail}</span>}
                </MenuItem>
              )}
              <MenuItem disabled={!newest} onSelect={() => newest && startObservation(newest)}>
                Repeat last session
                {newest && (
                  <span className="cv-menu-detail">
                    {newestMethod?.shortLabel ?? String(newest.method ?? '')}
                    {newest.context ? ` · ${String(newest.context)}` : ''}
                  </span>
                )}
              </MenuItem>
              {MANUAL_ENTRY && <ManualEntryMenuSection onLogTotals={() => setLoggingTotals(true)} onReconstruct={(key) => void leave(() => nav.startManualEntryDetail(key))} />}
            </MenuContent>
          </DropdownMenu.Root>
          <DropdownMenu.Root>
            <DropdownMenu.Trigger className="cv-button">More actions ▾</DropdownMenu.Trigger>
            <MenuContent align="start">
              <MenuItem onSelect={() => setImporting(true)}>Import</MenuItem>
              <MenuItem onSelect={() => void archive()}>Archive Student</MenuItem>
              <MenuItem danger onSelect={() => void remove()}>
                Delete Student
              </MenuItem>
            </MenuContent>
          </DropdownMenu.Root>
        </div>
        <ul className="cv-nav" aria-label="Destinations">
          {DESTINATIONS.filter((d) => d.id !== 'graphs' || graphsOn).map((d) => (
            <li key={d.id} className="cv-nav-entry" data-active={destination === d.id || undefined}>
              <button type="button" className="cv-nav-button" aria-current={destination === d.id ? 'page' : undefined} onClick={() => setDestination(d.id)}>
                {d.label}
              </button>
            </li>
          ))}
          <li className="cv-nav-heading">Reference</li>
          <li className="cv-nav-entry" data-active={destination === 'library' || undefined}>
            <button type="button" className="cv-nav-button" aria-current={destination === 'library' ? 'page' : undefined} onClick={() => openLibrary()}>
              Library
            </button>
          </li>
        </ul>
        <ul className="cv-nav cv-nav-footer">
          <li>
            <button type="button" className="cv-nav-button" onClick={() => openSettings()}>
              Settings
            </button>
          </li>
        </ul>
      </nav>
      <section className="cv-hub-main" aria-label={name}>
        <h1 className="cv-hub-name cv-wrap">{name}</h1>
        <StudentPlans student={student} plans={plans} onStart={(plan) => void leave(() => startPlan(plan))} />
        {destination === 'sessions' && (
          <SessionsDestination
            sessions={sessions ?? []}
            archived={archivedSessions}
            errors={loadError}
            onRetry={loadSessions}
            studentName={name}
            teacherLogs={teacherLogs.enabled ? { logs: teacherLogs.logs, counts: teacherLogs.counts, error: teacherLogs.error, onRetry: () => void teacherLogs.reload() } : null}
            onOpenLog={(log, state) => openLogFromList(log, state, 'sessions')}
            onStart={() => startObservation()}
            onCompare={() => setDestination('compare')}
            onLogTotals={() => setLoggingTotals(true)}
            onReconstruct={(key) => void leave(() => nav.startManualEntryDetail(key))}
            checkouts={checkouts}
            selectedId={lastOpened}
            onOpen={(sessionId, ids) => {
              setListIds(ids);
              setPagedBy(null);
              void nav.openSessionById(sessionId, 'results');
            }}
          />
        )}
        {destination !== null && (
          // Stays mounted while another destination shows, so nothing typed here is lost.
          <section aria-labelledby="cv-casefile" hidden={destination !== 'caseFile'}>
            <header className="cv-destination-head">
              <h2 id="cv-casefile">Case File</h2>
              {phasesSubtitle(student.interventions ?? []) && <p className="cv-muted">{phasesSubtitle(student.interventions ?? [])}</p>}
            </header>
            <section className="cv-hub-section" aria-labelledby="cv-student-details">
              <h3 id="cv-student-details">Student</h3>
              <DetailsForm
                student={student}
                schools={schools}
                focusRequest={focusRequest}
                onSaved={(changes) => {
                  setStudent((s) => (s ? ({ ...s, ...changes } as StudentWithInterventions) : s));
                  fetchRecord('Failed to refresh student record:');
                }}
                registerDirty={registerDirty}
              />
            </section>
            <Background
              student={student}
              onSaved={(notes) => {
                setStudent((s) => (s ? { ...s, notes } : s));
                fetchRecord('Failed to refresh student record:');
              }}
              registerDirty={registerDirty}
            />
            {INTERVIEW_WORKSPACE && (
              <Suspense fallback={null}>
                <InterviewsSection studentId={String(student.id)} studentName={name} openSettings={openSettings} />
              </Suspense>
            )}
            <TargetBehaviors studentId={String(student.id)} headingId="cv-casefile-targets" visible={destination === 'caseFile'} onOpenLibrary={() => openLibrary('definitions')} />
            <PhasesEditor
              studentId={student.id}
              interventions={student.interventions ?? []}
              onChanged={() => fetchRecord('Failed to refresh student record:')}
              proposals={graphProposals}
              onProposalsDone={() => setGraphProposals([])}
            />
          </section>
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
          <section aria-labelledby="cv-later">
            <header className="cv-destination-head">
              <h2 id="cv-later">FBA Workspace</h2>
            </header>
            <TargetBehaviors studentId={String(student.id)} headingId="cv-fba-targets" visible focusRequest={targetsFocus} onOpenLibrary={() => openLibrary('definitions')} />
            {teacherLogs.enabled && <TeacherLogsAlert error={teacherLogs.error} onRetry={() => void teacherLogs.reload()} />}
            {teacherLogs.enabled ? (
              <TeacherReportSection
                logs={teacherLogs.logs}
                counts={teacherLogs.counts}
                studentName={name}
                onPrint={() => printForm(null, 'fba')}
                onEnterFilled={() => enterLog({ returnTo: 'fba' })}
                onContinue={(log) => enterLog({ logId: String(log.id), returnTo: 'fba' })}
                onOpenResults={(log) => openLogFromList(log, 'finished', 'fba')}
                onReprint={(log) => printForm(String(log.id), 'fba')}
                onMarkNoneReported={(log, state) => teacherLogs.markNoneReported(String(log.id), state)}
                onDiscard={(log) => teacherLogs.discard(String(log.id))}
              />
            ) : (
              <p className="cv-muted">This part of Corvane is not available in this version yet.</p>
            )}
            {/* The write-up draws on what stands above it: the targets and the teacher's reports. */}
            <FbaWriteUpWorkspace
              key={String(student.id)}
              studentId={String(student.id)}
              studentName={name}
              studentPronouns={typeof student.pronouns === 'string' && student.pronouns ? student.pronouns : null}
              sessions={sessions ?? []}
              targets={caseTargets.map((t) => t.name)}
              besideEditor={(view) => (
                <Suspense fallback={null}>
                  <FbaConvergenceSection student={{ id: String(student.id), name, fbaWriteUp: view.writeUp }} sessions={sessions ?? []} />
                </Suspense>
              )}
            />
            <button type="button" className="cv-button" onClick={() => setDestination(sessions && sessions.length > 0 ? 'sessions' : 'caseFile')}>
              Back to {sessions && sessions.length > 0 ? 'Sessions' : 'Case File'}
            </button>
          </section>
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

function SessionsDestination({
  sessions,
  archived,
  errors,
  onRetry,
  onStart,
  onCompare,
  onLogTotals,
  onReconstruct,
  checkouts,
  selectedId,
  onOpen,
  studentName,
  teacherLogs,
  onOpenLog,
}: {
  teacherLogs: { logs: Row[]; counts: ReadonlyMap<string, IndirectAbcSessionCount>; error: string | null; onRetry: () => void } | null;
  onOpenLog: (log: Row, state: TeacherLogState) => void;
  sessions: SessionRecord[];
  archived: SessionRecord[];
  errors: string[];
  onRetry: () => void;
  studentName: string;
  onStart: () => void;
  onCompare: () => void;
  onLogTotals: () => void;
  onReconstruct: (key: string) => void;
  checkouts: Row[];
  selectedId: string | null;
  onOpen: (sessionId: string, listIds: readonly string[]) => void;
}) {
  const logs = teacherLogs?.logs ?? [];
  const dates = [
    ...[...sessions, ...archived].map((s) => parseStoredDate(s.date)),
    // A teacher log's dates widen the span the student's data covers.
    ...logDates(logs).map(logCalendarDay),
  ].filter((d): d is Date => d !== null);
  const phrase =
    sessions.length > 0
      ? plural(sessions.length, 'direct session', 'direct sessions')
      : archived.length > 0
        ? 'No active sessions.'
        : 'No sessions recorded.';
  const subtitle = [phrase, logs.length > 0 ? teacherLogCountText(logs.length) : null, dateSpan(dates)].filter(Boolean).join(' · ');
  return (
    <section aria-labelledby="cv-sessions">
      <header className="cv-destination-head">
        <h2 id="cv-sessions">Sessions</h2>
        <p className="cv-muted">{subtitle}</p>
        {sessions.length > 0 && (
          <button type="button" className="cv-button cv-compare-open" style={{ margin: '8px 0 16px' }} onClick={onCompare}>
            Compare sessions
          </button>
        )}
      </header>
      {errors.includes('sessions') && (
        <p role="alert" className="cv-alert">
          Unable to load this student’s sessions.{' '}
          <button type="button" className="cv-link" onClick={onRetry}>
            Try again
          </button>
        </p>
      )}
      {errors.includes('archived') && (
        <p role="alert" className="cv-alert">
          Unable to load archived sessions.{' '}
          <button type="button" className="cv-link" onClick={onRetry}>
            Try again
          </button>
        </p>
      )}
      {sessions.length === 0 ? (
        <div className="cv-first">
          <p>
            Record an observation to start collecting data.
            {MANUAL_ENTRY && ' Already have it on paper? Enter it by hand.'}
          </p>
          <div className="cv-dialog-buttons" style={{ justifyContent: 'center' }}>
            <button type="button" className="cv-button cv-primary" onClick={onStart}>
              Start observation
            </button>
            {MANUAL_ENTRY && <EnterByHandMenu onLogTotals={onLogTotals} onReconstruct={onReconstruct} />}
          </div>
        </div>
      ) : null}
      {(sessions.length > 0 || archived.length > 0 || checkouts.some((c) => c.status === 'checked-out' || c.status === 'lost')) && (
        <SessionHistory sessions={sessions} archived={archived} checkouts={checkouts} selectedId={selectedId} onOpen={onOpen} onChanged={onRetry} studentName={studentName} />
      )}
      {teacherLogs && <TeacherLogsAlert error={teacherLogs.error} onRetry={teacherLogs.onRetry} />}
      {teacherLogs && <IndirectDataSection logs={teacherLogs.logs} counts={teacherLogs.counts} onOpen={onOpenLog} />}
    </section>
  );
}
