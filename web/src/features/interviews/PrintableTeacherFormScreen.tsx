// The printable teacher form: the practitioner prepares a form for one
// student's teacher (who, when, which behaviours, which response options),
// watches the PDF take shape, and exports it. Saving the PDF of a new form
// stores the teacher log that waits "With teacher" until the paper comes back;
// a stored form is reprinted exactly as issued.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useDemoMode } from '../demo';
import type { Row } from '../../data/runtime';
import { storage } from '../../data/storage';
import { abcTagSets } from '../../domain/abc/tagSetStore';
import { SavedFileNote } from '../exports';
import { saveBlobWithDialog } from '../../shared/exportSaving';
import {
  canExport,
  DEFAULT_ROW_COUNT,
  defaultTeacherFormDates,
  initialTicked,
  LIST_TITLES,
  listCountText,
  longDate,
  notTrackedText,
  overLimitStatus,
  pageCountText,
  printedTeacherLog,
  reprintDatesText,
  reprintNotice,
  TEXTS,
} from './printableTeacherForm';
import { buildTeacherFormPdf, prepareTeacherFormPdf } from './renderTeacherFormPdf';
import { loadStudentTargets, TARGETS_RETURN, type StudentTarget } from '../../domain/interviews/studentTargets';
import type { HighlightColumn } from './teacherFormDocument';
import { TeacherFormListEditor, type ListAction } from './TeacherFormListEditor';
import {
  buildTeacherFormSnapshot,
  keepListsLabel,
  listsDiffer,
  pickOption,
  revertList,
  rewordOption,
  snapshotListsOf,
  untickOption,
  type PrintListsState,
} from './teacherFormLists';
import { keepPrintedListsForStudent, loadTeacherFormLists, resolvePendingOptions, applyListsToAllStudents, type LoadedTeacherFormLists } from './teacherFormStore';
import { CONSEQUENCE_CATEGORY_ORDER, consequenceCategoryWord, MAX_FORM_BEHAVIORS, readTeacherFormSnapshot, type SnapshotListName, type TeacherFormSnapshot } from '../../domain/interviews/teacherFormSnapshot';
import { firstNameOf } from '../../domain/interviews/teacherLogs';
import { DateField, reportUnreadableDate } from '../dates';
import { Previews } from './TeacherFormPreviews';
import { UseForAllDialog } from './UseForAllDialog';
import './teacherForm.css';

export interface PrintableTeacherFormProps {
  student: Row;
  /** The stored log to reprint; null for a new form. */
  logId: string | null;
  onLeave: (destination?: string) => void;
}

const newLogId = () => globalThis.crypto?.randomUUID?.() ?? `${Date.now()}-${Math.random().toString(16).slice(2)}`;
const studentText = (value: unknown) => (typeof value === 'string' ? value : '');

function useFreshStudent(student: Row) {
  const [fresh, setFresh] = useState<Row>(student);
  useEffect(() => {
    let live = true;
    storage.students
      .get(String(student.id))
      .then((row) => live && row && setFresh(row as Row))
      .catch((error: unknown) => console.error('[teacher-form] reading the student failed:', error));
    return () => {
      live = false;
    };
  }, [student.id]);
  return fresh;
}

/**
 * How long the form rests before its PDF is made ahead of a save: long enough
 * that a pause in typing does not set the whole form laid out beside the
 * preview, short enough that it is made while the user looks the form over.
 */
const MAKE_AHEAD_AFTER_MS = 2000;

/** Has the whole form's PDF made ahead once the form has rested, so "Export PDF" finds it made. */
function usePdfMadeAhead(snapshot: TeacherFormSnapshot | null | undefined) {
  useEffect(() => {
    if (!snapshot) return;
    const timer = setTimeout(() => prepareTeacherFormPdf({ snapshot }), MAKE_AHEAD_AFTER_MS);
    return () => clearTimeout(timer);
  }, [snapshot]);
}

export default function PrintableTeacherFormScreen(props: PrintableTeacherFormProps) {
  return props.logId ? <ReprintForm {...props} logId={props.logId} /> : <NewForm {...props} />;
}

function ScreenHeader({ onBack, name, grade }: { onBack: () => void; name: string; grade: string }) {
  return (
    <header className="cv-tf-header">
      <button type="button" className="cv-button" onClick={onBack}>
        {TEXTS.back}
      </button>
      <h1>{TEXTS.title}</h1>
      <span className="cv-tf-student">
        {name}
        {grade ? ` · Grade ${grade}` : ''}
      </span>
    </header>
  );
}

function NewForm({ student, onLeave }: PrintableTeacherFormProps) {
  const { demoActive } = useDemoMode();
  const studentId = String(student.id);
  const fresh = useFreshStudent(student);
  const name = studentText(fresh.name) || studentText(student.name);
  const firstName = firstNameOf(name);
  const [teacher, setTeacher] = useState(studentText(student.teacher));
  const typedTeacher = useRef(false);
  const screenRef = useRef<HTMLElement>(null);
  const [dates, setDates] = useState(() => defaultTeacherFormDates(new Date()));
  const [rowCount, setRowCount] = useState(DEFAULT_ROW_COUNT);
  const [targets, setTargets] = useState<StudentTarget[] | null>(null);
  const [ticked, setTicked] = useState<Set<string>>(new Set());
  const [loaded, setLoaded] = useState<LoadedTeacherFormLists | null>(null);
  const [lists, setLists] = useState<PrintListsState | null>(null);
  const [loadFailed, setLoadFailed] = useState(false);
  const [keepLists, setKeepLists] = useState(true);
  const [tab, setTab] = useState<SnapshotListName>('setting');
  const [toast, setToast] = useState<{ text: string; before: PrintListsState } | null>(null);
  const [justAdded, setJustAdded] = useState<Set<string>>(new Set());
  const [exporting, setExporting] = useState(false);
  const [message, setMessage] = useState<string | null>(null);
  const [savedNote, setSavedNote] = useState<{ path: string; text: string } | null>(null);
  const [retryLog, setRetryLog] = useState<Row | null>(null);
  const [endedWithMessage, setEndedWithMessage] = useState(false);
  const [pages, setPages] = useState<number | null>(null);
  const [confirmAll, setConfirmAll] = useState(false);

  useEffect(() => {
    if (!typedTeacher.current && typeof fresh.teacher === 'string') setTeacher(fresh.teacher);
  }, [fresh.teacher]);

  useEffect(() => {
    let live = true;
    Promise.all([loadStudentTargets(studentId), loadTeacherFormLists(abcTagSets, studentId)])
      .then(([found, forms]) => {
        if (!live) return;
        setTargets(found);
        setTicked(initialTicked(found.map((t) => t.definitionId)));
        setLoaded(forms);
        setLists(forms.state);
      })
      .catch((error: unknown) => {
        console.error('[teacher-form] loading the lists failed:', error);
        if (live) setLoadFailed(true);
      });
    return () => {
      live = false;
    };
  }, [studentId]);

  const tickedTargets = useMemo(() => (targets ?? []).filter((t) => ticked.has(t.definitionId)), [targets, ticked]);
  const snapshot = useMemo<TeacherFormSnapshot | null>(() => {
    if (!lists || !loaded) return null;
    return buildTeacherFormSnapshot({
      use: 'print',
      student: { name, grade: studentText(fresh.grade) || null, school: studentText(fresh.school) || null },
      teacherName: teacher,
      dateFrom: dates.from,
      dateTo: dates.to,
      returnBy: dates.returnBy,
      rowCount,
      targets: tickedTargets.map((t) => ({ id: t.definitionId, name: t.name, definition: t.definition })),
      lists: lists.lists,
      tagSetId: loaded.tagSetId,
    });
  }, [lists, loaded, name, fresh.grade, fresh.school, teacher, dates, rowCount, tickedTargets]);
  usePdfMadeAhead(snapshot);

  const act = useCallback(
    (action: ListAction) => {
      if (!lists) return;
      const result =
        action.kind === 'untick'
          ? untickOption(lists, action.list, action.id)
          : action.kind === 'pick'
            ? pickOption(lists, action.list, action.option)
            : action.kind === 'reword'
              ? rewordOption(lists, action.list, action.id, action.text)
              : revertList(lists, action.list);
      setLists(result.state);
      if (action.kind === 'pick') setJustAdded((s) => new Set(s).add(action.option.id));
      if (result.toast) setToast({ text: result.toast, before: lists });
      else if (action.kind !== 'reword') setToast(null);
    },
    [lists],
  );

  const store = async (log: Row, hadMessage: boolean) => {
    try {
      await storage.indirectAbc.createSession(log);
    } catch (error) {
      console.error('[teacher-form] creating the teacher log failed:', error);
      setRetryLog(log);
      return;
    }
    setRetryLog(null);
    if (hadMessage) setEndedWithMessage(true);
    else if (!demoActive) onLeave();
  };

  const exportPdf = async () => {
    if (!snapshot || !lists || !loaded) return;
    // A date that is no date yet is not printed as none: the field says what to type.
    if (reportUnreadableDate(screenRef.current)) return;
    setMessage(null);
    setSavedNote(null);
    setToast(null);
    setExporting(true);
    performance.mark('teacher-form-export-start');
    try {
      const { blob, filename } = await buildTeacherFormPdf({ snapshot });
      performance.mark('teacher-form-pdf-bytes');
      const outcome = await saveBlobWithDialog(blob, filename);
      if (outcome.cancelled) return;
      if (outcome.error) setMessage(outcome.error);
      if (!outcome.filePath) return;
      if (outcome.notOpened) setSavedNote({ path: outcome.filePath, text: outcome.notOpened });
      let printed = snapshot;
      let state = lists;
      try {
        const resolved = await resolvePendingOptions(abcTagSets, studentId, lists);
        if (resolved.state !== lists) {
          state = resolved.state;
          setLists(state);
          printed = { ...snapshot, ...snapshotListsOf(state.lists) };
        }
        if (keepLists) await keepPrintedListsForStudent(abcTagSets, studentId, loaded, state);
      } catch (error) {
        console.error('[teacher-form] save failed:', error);
      }
      // A form no viewer opened keeps the screen, so where it was saved can be read.
      await store(printedTeacherLog(newLogId(), studentId, printed, new Date().toISOString()), outcome.notOpened !== undefined);
    } catch (error) {
      console.error('[teacher-form] save failed:', error);
      setMessage(TEXTS.saveFailed);
    } finally {
      setExporting(false);
    }
  };

  const retry = async () => {
    if (!retryLog) return;
    setExporting(true);
    try {
      await store(retryLog, message !== null);
    } finally {
      setExporting(false);
    }
  };

  const listControls = lists && loaded && (listsDiffer(lists.lists, lists.standard) || listsDiffer(lists.lists, loaded.loaded));
  const overStatus = lists ? overLimitStatus(lists.lists) : '';
  const enabled = canExport({
    reprint: false,
    storedLoaded: false,
    teacherName: teacher,
    tickedCount: tickedTargets.length,
    listsLoaded: lists !== null && !loadFailed,
    lists: lists?.lists ?? null,
    exporting,
    retryPending: retryLog !== null,
    endedWithMessage,
  });
  const full = ticked.size >= MAX_FORM_BEHAVIORS;

  return (
    <section ref={screenRef} className="cv-tf-screen" aria-label={TEXTS.title}>
      <ScreenHeader onBack={() => onLeave()} name={name} grade={studentText(fresh.grade)} />
      <div className="cv-tf-body">
        <aside className="cv-tf-panel">
          <section aria-labelledby="tf-details">
            <h2 id="tf-details">{TEXTS.formDetails}</h2>
            <label className="cv-tf-field">
              <span>{TEXTS.teacher}</span>
              <input
                className="cv-input"
                placeholder={TEXTS.teacherPlaceholder}
                value={teacher}
                onChange={(e) => {
                  typedTeacher.current = true;
                  setTeacher(e.target.value);
                }}
              />
            </label>
            {teacher.trim() === '' && <p className="cv-tf-hint">{TEXTS.teacherMissing}</p>}
            <div className="cv-tf-field">
              <span id="tf-dates">{TEXTS.dates}</span>
              <div className="cv-tf-dates" role="group" aria-labelledby="tf-dates">
                <DateField className="cv-input" aria-label={TEXTS.startDate} value={dates.from} onChange={(from) => setDates((d) => ({ ...d, from }))} />
                <span>to</span>
                <DateField className="cv-input" aria-label={TEXTS.endDate} value={dates.to} onChange={(to) => setDates((d) => ({ ...d, to }))} />
              </div>
            </div>
            <label className="cv-tf-field">
              <span>{TEXTS.returnBy}</span>
              <DateField className="cv-input" value={dates.returnBy} onChange={(returnBy) => setDates((d) => ({ ...d, returnBy }))} />
            </label>
          </section>
          <section aria-labelledby="tf-targets">
            <div className="cv-tf-section-head">
              <h2 id="tf-targets">{TEXTS.targets}</h2>
              {targets && targets.length > 0 && (
                <button type="button" className="cv-link" onClick={() => onLeave(TARGETS_RETURN)}>
                  {TEXTS.editTargets}
                </button>
              )}
            </div>
            {targets && targets.length === 0 && (
              <>
                <p className="cv-tf-hint">{TEXTS.noTargets}</p>
                <button type="button" className="cv-button" onClick={() => onLeave(TARGETS_RETURN)}>
                  {TEXTS.goToTargets}
                </button>
              </>
            )}
            {targets && targets.length > 0 && (
              <ul className="cv-tf-targets">
                {targets.map((target, index) => {
                  const on = ticked.has(target.definitionId);
                  const number = tickedTargets.findIndex((t) => t.definitionId === target.definitionId) + 1;
                  const disabled = !on && full;
                  return (
                    <li key={target.definitionId} title={disabled ? TEXTS.fullTip : undefined}>
                      <label data-disabled={disabled || undefined}>
                        <input
                          type="checkbox"
                          checked={on}
                          disabled={disabled}
                          onChange={() =>
                            setTicked((s) => {
                              const next = new Set(s);
                              if (next.has(target.definitionId)) next.delete(target.definitionId);
                              else next.add(target.definitionId);
                              return next;
                            })
                          }
                        />
                        {on && (
                          <span className="cv-tf-number" style={{ background: `var(--cv-behavior-${(index % 8) + 1}, var(--cv-accent))` }}>
                            {number}
                          </span>
                        )}
                        <span>{target.name}</span>
                      </label>
                    </li>
                  );
                })}
              </ul>
            )}
            {full && targets && targets.length > MAX_FORM_BEHAVIORS && <p className="cv-tf-hint">{TEXTS.fullTip}</p>}
            {targets && targets.length > 0 && ticked.size === 0 && <p className="cv-tf-hint">{TEXTS.noneTicked}</p>}
          </section>
          <section aria-labelledby="tf-options">
            <h2 id="tf-options">{TEXTS.responseOptions}</h2>
            {lists && loaded ? (
              <TeacherFormListEditor state={lists} tab={tab} onTab={setTab} customTags={loaded.customTags} justAdded={justAdded} onAction={act} />
            ) : loadFailed ? (
              <p role="alert">The response lists couldn't be loaded. Go back and open the form again.</p>
            ) : (
              <p aria-busy="true">Loading the response lists…</p>
            )}
          </section>
          {demoActive && <p className="cv-tf-hint">{TEXTS.demoNote}</p>}
        </aside>
        <Previews snapshot={snapshot} highlightColumn={tab as HighlightColumn} logFirst onRowCount={setRowCount} onPageCount={setPages} />
      </div>
      {toast && (
        <div className="cv-tf-toast" role="status">
          <span>{toast.text}</span>
          <button
            type="button"
            className="cv-link"
            onClick={() => {
              setLists(toast.before);
              setToast(null);
            }}
          >
            {TEXTS.undo}
          </button>
          <button type="button" className="cv-link" onClick={() => setToast(null)}>
            {TEXTS.dismiss}
          </button>
        </div>
      )}
      <footer className="cv-tf-footer">
        {listControls && (
          <div className="cv-tf-list-controls">
            <label>
              <input type="checkbox" checked={keepLists} onChange={(e) => setKeepLists(e.target.checked)} /> {keepListsLabel(firstName)}
            </label>
            <button type="button" className="cv-button" disabled={overStatus !== ''} onClick={() => setConfirmAll(true)}>
              {TEXTS.useForAll}
            </button>
          </div>
        )}
        <div className="cv-tf-status" role="status">
          {overStatus && <span data-warn>{overStatus}</span>}
          {message && <span role="alert">{message}</span>}
          {savedNote && <SavedFileNote path={savedNote.path} text={savedNote.text} />}
          {retryLog && (
            <div className="cv-tf-banner" role="alert">
              <strong>{TEXTS.notTrackedTitle}</strong> <span>{notTrackedText(firstName)}</span>{' '}
              <button type="button" className="cv-button" disabled={exporting} onClick={() => void retry()}>
                {TEXTS.retry}
              </button>
            </div>
          )}
          {pages !== null && <span className="cv-muted">{pageCountText(pages)}</span>}
        </div>
        <button type="button" className="cv-button cv-primary" disabled={!enabled} onClick={() => void exportPdf()}>
          {TEXTS.exportPdf}
        </button>
      </footer>
      {confirmAll && lists && (
        <UseForAllDialog
          state={lists}
          firstName={firstName}
          onCancel={() => setConfirmAll(false)}
          onConfirm={async () => {
            setConfirmAll(false);
            const done = await applyListsToAllStudents(abcTagSets, studentId, lists);
            if (done) {
              setLists(done.state);
              setToast({ text: done.toast, before: lists });
            }
          }}
        />
      )}
    </section>
  );
}

function ReprintForm({ student, logId, onLeave }: PrintableTeacherFormProps & { logId: string }) {
  const [stored, setStored] = useState<{ snapshot: TeacherFormSnapshot; enteredAt: string | null } | null>(null);
  const [failed, setFailed] = useState(false);
  const [exporting, setExporting] = useState(false);
  const [message, setMessage] = useState<string | null>(null);
  const [savedNote, setSavedNote] = useState<{ path: string; text: string } | null>(null);
  const [pages, setPages] = useState<number | null>(null);
  useEffect(() => {
    let live = true;
    storage.indirectAbc
      .getSession(logId)
      .then((log) => {
        const snapshot = readTeacherFormSnapshot(log?.formSnapshot);
        if (!live) return;
        if (snapshot) setStored({ snapshot, enteredAt: typeof log?.enteredAt === 'string' ? log.enteredAt : null });
        else setFailed(true);
      })
      .catch((error: unknown) => {
        console.error('[teacher-form] reading the stored form failed:', error);
        if (live) setFailed(true);
      });
    return () => {
      live = false;
    };
  }, [logId]);
  const snapshot = stored?.snapshot;
  usePdfMadeAhead(snapshot);
  const exportPdf = async () => {
    if (!snapshot) return;
    setMessage(null);
    setSavedNote(null);
    setExporting(true);
    try {
      const { blob, filename } = await buildTeacherFormPdf({ snapshot });
      const outcome = await saveBlobWithDialog(blob, filename);
      if (outcome.error) setMessage(outcome.error);
      if (outcome.filePath && outcome.notOpened) setSavedNote({ path: outcome.filePath, text: outcome.notOpened });
    } catch (error) {
      console.error('[teacher-form] save failed:', error);
      setMessage(TEXTS.saveFailed);
    } finally {
      setExporting(false);
    }
  };
  const enabled = canExport({ reprint: true, storedLoaded: stored !== null, teacherName: '', tickedCount: 0, listsLoaded: false, lists: null, exporting, retryPending: false, endedWithMessage: false });
  return (
    <section className="cv-tf-screen" aria-label={TEXTS.title}>
      <ScreenHeader onBack={() => onLeave()} name={snapshot?.studentName ?? studentText(student.name)} grade={snapshot?.gradeRoom ?? ''} />
      <div className="cv-tf-body">
        <aside className="cv-tf-panel">
          {failed && <p role="alert">This form can't be reprinted: its printed content wasn't kept.</p>}
          {stored && snapshot && (
            <>
              <p className="cv-tf-hint">{reprintNotice(stored.enteredAt)}</p>
              <section aria-labelledby="tf-details">
                <h2 id="tf-details">{TEXTS.formDetails}</h2>
                <dl className="cv-tf-readonly">
                  <dt>{TEXTS.teacher}</dt>
                  <dd>{snapshot.teacherName}</dd>
                  <dt>{TEXTS.dates}</dt>
                  <dd>{reprintDatesText(snapshot.dateFrom, snapshot.dateTo)}</dd>
                  <dt>{TEXTS.returnBy}</dt>
                  <dd>{longDate(snapshot.returnBy)}</dd>
                </dl>
              </section>
              <section aria-labelledby="tf-targets">
                <h2 id="tf-targets">{TEXTS.targets}</h2>
                <ol className="cv-tf-targets">
                  {snapshot.behaviors.map((b) => (
                    <li key={b.id}>
                      <span className="cv-tf-number">{b.number}</span> {b.name}
                    </li>
                  ))}
                </ol>
              </section>
              <section aria-labelledby="tf-options">
                <h2 id="tf-options">{TEXTS.responseOptions}</h2>
                {(['setting', 'antecedents'] as const).map((list) => (
                  <div key={list}>
                    <h3>
                      {LIST_TITLES[list]} <span className="cv-muted cv-tf-small">{listCountText(list, snapshot[list].length)}</span>
                    </h3>
                    <ul className="cv-tf-readonly-list">
                      {snapshot[list].map((o) => (
                        <li key={o.id}>{o.label}</li>
                      ))}
                    </ul>
                  </div>
                ))}
                <h3>{LIST_TITLES.consequences}</h3>
                {CONSEQUENCE_CATEGORY_ORDER.map((cat) => {
                  const inGroup = snapshot.consequences.filter((o) => (o.category ?? null) === cat);
                  if (inGroup.length === 0) return null;
                  return (
                    <div key={String(cat)}>
                      <h4>{consequenceCategoryWord(cat)}</h4>
                      <ul className="cv-tf-readonly-list">
                        {inGroup.map((o) => (
                          <li key={o.id}>{o.label}</li>
                        ))}
                      </ul>
                    </div>
                  );
                })}
              </section>
            </>
          )}
        </aside>
        <Previews snapshot={snapshot ?? null} logFirst={false} onRowCount={null} onPageCount={setPages} />
      </div>
      <footer className="cv-tf-footer">
        <div className="cv-tf-status" role="status">
          {message && <span role="alert">{message}</span>}
          {savedNote && <SavedFileNote path={savedNote.path} text={savedNote.text} />}
          {pages !== null && <span className="cv-muted">{pageCountText(pages)}</span>}
        </div>
        <button type="button" className="cv-button cv-primary" disabled={!enabled} onClick={() => void exportPdf()}>
          {TEXTS.exportPdf}
        </button>
      </footer>
    </section>
  );
}
