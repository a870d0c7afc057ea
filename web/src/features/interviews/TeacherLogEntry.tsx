// The screen a returned teacher form is typed into: the log's setup (who
// filled it out, when, which behaviours), one tab per incident, the incident
// form with its response lists, refined tags and interpretive-term flags, and
// "Finish form". Each incident is saved on its own as it is entered; a paper
// form filled out elsewhere is stored with its first incident.
import { loadStudentTargets } from '../../domain/interviews/studentTargets';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { abcTagSets } from '../../domain/abc/tagSetStore';
import { generateUUID, isDemoMode, nowIso, type Row } from '../../data/runtime';
import { storage } from '../../data/storage';
import { useToast } from '../../shared/toasts';
import { useConfirm } from '../../shared/ui/ui';
import '../roster/roster.css';
import { couldNotAddOption, defaultFormTemplate, loadFormTemplate, saveFormTemplate, type IndirectAbcFormTemplate } from './formTemplate';
import { FormCategoriesDialog } from './FormCategoriesDialog';
import { BEHAVIOR_FIELD, dismissedKeysOf, reflagText } from '../../domain/interviews/interpretiveTerms';
import { buildTeacherFormSnapshot, type FormLists, type SnapshotTarget } from './teacherFormLists';
import { loadTeacherFormLists } from './teacherFormStore';
import { readTeacherFormSnapshot } from '../../domain/interviews/teacherFormSnapshot';
import { addSnapshotOption, addTemplateOptionWhileEntering, copyPriorBehaviors, emptyIncident, ENTRY_TEXTS, errorMessage, finishForm, identityLine, incidentFromEntry, incidentOrder, incidentTabDetail, IncidentNeedsBehaviorError, isUntagged, latestIncidentDate, logBehaviors, logFromSetup, readStoredTime, sameIncident, saveFailedText, saveIncident, TAG_AT_LEAST_ONE, untaggedBanner, type EntryRepository, type IncidentForm, type ListKind, type LogSetup } from './teacherLogEntry';
import { isPrintedForm, OTHER_SOURCE_FORM } from '../../domain/interviews/teacherLogs';
import { reportUnreadableDate } from '../dates';
import './teacherLogEntry.css';
import { SetupDialog, TagPriorDialog } from './teacherLogDialogs';
import { IncidentEditor, isTextField } from './IncidentEditor';

export interface TeacherLogEntryServices {
  repository: EntryRepository;
  getStudent: (id: string) => Promise<Row | null>;
  /** The student's chosen target behaviours, in the student's order. */
  loadTargets: (studentId: string) => Promise<SnapshotTarget[]>;
  /** The student's teacher-form lists (the student's own copy, else the all-students set). */
  loadFormLists: (studentId: string) => Promise<{ lists: FormLists; tagSetId: string }>;
  loadTemplate: (studentId: string) => Promise<IndirectAbcFormTemplate>;
  saveTemplate: (template: IndirectAbcFormTemplate) => Promise<void>;
  addTemplateOption: (studentId: string, kind: ListKind, label: string) => Promise<IndirectAbcFormTemplate>;
  isDemo: () => boolean;
  newId: () => string;
  now: () => string;
}

export const defaultEntryServices = (): TeacherLogEntryServices => ({
  repository: storage.indirectAbc,
  getStudent: (id) => storage.students.get(id) as Promise<Row | null>,
  // The student's case behaviours, as the printed form offers them.
  loadTargets: async (studentId) => (await loadStudentTargets(studentId)).map((t) => ({ id: t.definitionId, name: t.name, definition: t.definition })),
  loadFormLists: async (studentId) => {
    const loaded = await loadTeacherFormLists(abcTagSets, studentId);
    return { lists: loaded.state.lists, tagSetId: loaded.tagSetId };
  },
  loadTemplate: (studentId) => loadFormTemplate(studentId),
  saveTemplate: (template) => saveFormTemplate(template),
  addTemplateOption: addTemplateOptionWhileEntering,
  isDemo: isDemoMode,
  newId: generateUUID,
  now: nowIso,
});

export interface TeacherLogEntryProps {
  student: { id: string; name: string } | null;
  logId: string | null;
  entryId: string | null;
  reopenLog: boolean;
  returnTo: string | null;
  onDone: () => void;
  services?: TeacherLogEntryServices;
}

export default function TeacherLogEntry(props: TeacherLogEntryProps) {
  if (!props.student) {
    return (
      <section className="cv-screen cv-tle" aria-label="Teacher Log">
        <p className="cv-muted">{ENTRY_TEXTS.selectStudent}</p>
      </section>
    );
  }
  return <EntryScreen {...props} student={props.student} />;
}

export { TeacherLogEntry };

function EntryScreen({ student, logId, entryId, onDone, services: given }: TeacherLogEntryProps & { student: { id: string; name: string } }) {
  const services = useMemo(() => given ?? defaultEntryServices(), [given]);
  const { repository } = services;
  const demo = services.isDemo();
  const { ask, dialog } = useConfirm();
  const toast = useToast();

  const [loading, setLoading] = useState(true);
  const [log, setLog] = useState<Row | null>(null);
  const [logStored, setLogStored] = useState(false);
  const [entries, setEntries] = useState<Row[]>([]);
  const [openId, setOpenId] = useState<string | null>(null);
  // Changes whenever another incident (or a fresh one) is opened, so the form starts over.
  const [opened, setOpened] = useState(0);
  const [form, setForm] = useState<IncidentForm>(emptyIncident());
  const [baseline, setBaseline] = useState<IncidentForm>(emptyIncident());
  const [newDate, setNewDate] = useState('');
  const [template, setTemplate] = useState<IndirectAbcFormTemplate | null>(null);
  const [record, setRecord] = useState<Row | null>(null);
  const [formLists, setFormLists] = useState<{ lists: FormLists; tagSetId: string } | null>(null);
  const [setupOpen, setSetupOpen] = useState(false);
  const [categoriesOpen, setCategoriesOpen] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [formError, setFormError] = useState<string | null>(null);
  const [busy, setBusy] = useState<'save' | 'delete' | 'finish' | null>(null);
  const [tagging, setTagging] = useState(false);
  const running = useRef(false);
  const timeRef = useRef<HTMLInputElement>(null);
  const [focusTime, setFocusTime] = useState(0);

  const snapshot = useMemo(() => readTeacherFormSnapshot(log?.formSnapshot), [log]);
  const behaviors = useMemo(() => logBehaviors(log), [log]);
  const printed = log ? isPrintedForm(log) : false;
  const dirty = !sameIncident(form, baseline);
  // The form as last drawn, so a save can tell whether typing went on while it ran.
  const latestForm = useRef(form);
  latestForm.current = form;

  const openIncident = useCallback((entry: Row | null, date: string) => {
    const next = entry ? incidentFromEntry(entry, dismissedKeysOf(entry.flaggedTerms)) : emptyIncident(date);
    const flagged = reflagText(next.behavior, BEHAVIOR_FIELD, next.dismissed);
    const withFlags = { ...next, dismissed: flagged.dismissed, flaggedTerms: flagged.flags };
    setOpenId(entry ? String(entry.id) : null);
    setOpened((n) => n + 1);
    setForm(withFlags);
    setBaseline(withFlags);
    setFormError(null);
  }, []);

  const reloadEntries = useCallback(
    async (id: string) => {
      const rows = incidentOrder(await repository.listEntriesForSession(id));
      setEntries(rows);
      return rows;
    },
    [repository],
  );

  // Opening
  useEffect(() => {
    let live = true;
    setLoading(true);
    void services.loadTemplate(student.id).then(
      (t) => live && setTemplate(t),
      (failure: unknown) => {
        console.error('Failed to load form template', errorMessage(failure));
      },
    );
    services.getStudent(student.id).then(
      (r) => live && setRecord(r),
      (failure: unknown) => console.error('[teacher-log] student record load failed:', errorMessage(failure)),
    );
    (async () => {
      if (logId) {
        try {
          const [stored, rows] = await Promise.all([repository.getSession(logId), repository.listEntriesForSession(logId)]);
          if (!live) return;
          if (!stored) {
            setError("Couldn't open that form. It may have been discarded.");
            return;
          }
          const ordered = incidentOrder(rows);
          setLog(stored);
          setLogStored(true);
          setEntries(ordered);
          const date = latestIncidentDate(ordered);
          setNewDate(date);
          const chosen = entryId ? ordered.find((e) => e.id === entryId) : undefined;
          openIncident(chosen ?? null, date);
        } catch (failure) {
          console.error('[teacher-log] form load failed:', errorMessage(failure));
          if (live) setError("Couldn't open that form. Try again.");
        }
      } else {
        const [targets, lists, studentRecord] = await Promise.all([
          services.loadTargets(student.id).catch((failure: unknown) => {
            console.error('[teacher-log] targets load failed:', errorMessage(failure));
            return [] as SnapshotTarget[];
          }),
          services.loadFormLists(student.id).catch((failure: unknown) => {
            console.error('[teacher-log] teacher-form lists load failed:', errorMessage(failure));
            return null;
          }),
          services.getStudent(student.id).catch(() => null),
        ]);
        if (!live) return;
        setFormLists(lists);
        const teacher = typeof studentRecord?.teacher === 'string' ? studentRecord.teacher : '';
        setLog({
          id: services.newId(),
          studentId: student.id,
          authorName: teacher,
          authorRole: '',
          sourceForm: OTHER_SOURCE_FORM,
          behaviors: targets.map((t) => ({ id: t.id, name: t.name, ...(t.definition ? { definition: t.definition } : {}) })),
          draft: true,
        });
        setLogStored(false);
        openIncident(null, '');
        setSetupOpen(true);
      }
    })().finally(() => live && setLoading(false));
    return () => {
      live = false;
    };
    // Opening runs once per log asked for.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [student.id, logId, entryId]);

  useEffect(() => {
    if (focusTime > 0) timeRef.current?.focus();
  }, [focusTime]);

  const setupSaved = log !== null && log.draft !== true;
  const canFinish = logStored && entries.length > 0;
  const untagged = entries.filter((e) => isUntagged(e, behaviors));

  const confirmDiscardIncident = () =>
    ask({ title: ENTRY_TEXTS.discardIncidentTitle, message: ENTRY_TEXTS.discardIncidentMessage, confirm: 'Discard', cancel: 'Stay', danger: true });
  const confirmDiscardEntry = () => ask({ title: ENTRY_TEXTS.discardEntryTitle, message: ENTRY_TEXTS.discardEntryMessage, confirm: 'Discard', danger: true });

  const chooseTab = async (entry: Row | null) => {
    if ((entry ? String(entry.id) : null) === openId) return;
    if (dirty && !(await confirmDiscardIncident())) return;
    openIncident(entry, newDate);
  };

  const save = async () => {
    if (!log || running.current) return;
    // A Date that is no date yet is not saved as none: the field says what to type.
    if (reportUnreadableDate(timeRef.current?.form)) return;
    if (behaviors.length > 0 && form.behaviorIds.length === 0) {
      setFormError(TAG_AT_LEAST_ONE);
      return;
    }
    if (behaviors.length === 0) return;
    running.current = true;
    setBusy('save');
    setError(null);
    const updating = openId;
    try {
      const payload = { ...form, incidentTime: readStoredTime(form.incidentTime) };
      const savedId = await saveIncident(repository, { log, logStored, form: payload, entryId: updating, studentId: student.id, demo });
      if (!demo) setLogStored(true);
      const rows = await reloadEntries(String(log.id));
      const date = updating ? latestIncidentDate(rows) : form.incidentDate;
      setNewDate(date);
      if (!demo && !sameIncident(latestForm.current, form)) {
        // Typed while the save ran: those keys stay, as unsaved changes of the incident just saved.
        setOpenId(savedId);
        setBaseline(payload);
      } else {
        openIncident(null, date);
        setFocusTime((n) => n + 1);
      }
      setNotice(demo ? ENTRY_TEXTS.demoSaved : updating ? ENTRY_TEXTS.incidentUpdated : ENTRY_TEXTS.incidentSaved);
    } catch (failure) {
      if (failure instanceof IncidentNeedsBehaviorError) setFormError(TAG_AT_LEAST_ONE);
      else setError(saveFailedText(errorMessage(failure)));
    } finally {
      running.current = false;
      setBusy(null);
    }
  };

  const removeIncident = async () => {
    if (!log || !openId || running.current) return;
    if (!(await ask({ title: ENTRY_TEXTS.deleteTitle, message: ENTRY_TEXTS.deleteMessage, confirm: 'Delete', danger: true }))) return;
    running.current = true;
    setBusy('delete');
    try {
      await repository.deleteEntry(openId);
      const rows = await reloadEntries(String(log.id));
      const date = latestIncidentDate(rows);
      setNewDate(date);
      openIncident(null, date);
      setNotice(demo ? ENTRY_TEXTS.demoDeleted : ENTRY_TEXTS.incidentDeleted);
    } catch (failure) {
      console.error('Failed to delete the incident', errorMessage(failure));
      setError(ENTRY_TEXTS.couldntDelete);
    } finally {
      running.current = false;
      setBusy(null);
    }
  };

  const cancelIncident = async () => {
    if (dirty && !(await confirmDiscardIncident())) return;
    const stored = openId ? entries.find((e) => e.id === openId) : null;
    openIncident(stored ?? null, newDate);
  };

  const finish = async () => {
    if (!log || !canFinish || running.current) return;
    if (dirty && !(await confirmDiscardEntry())) return;
    running.current = true;
    setBusy('finish');
    try {
      await finishForm(repository, String(log.id));
      onDone();
    } catch (failure) {
      console.error('Failed to finish the teacher log', errorMessage(failure));
      setError(ENTRY_TEXTS.couldntFinish);
    } finally {
      running.current = false;
      setBusy(null);
    }
  };

  const finishLater = async () => {
    if (dirty && !(await confirmDiscardEntry())) return;
    onDone();
  };

  const addOption = async (kind: ListKind, label: string) => {
    if (!log) return;
    try {
      if (snapshot) {
        const next = await addSnapshotOption(repository, log, logStored, kind, label);
        setLog((current) => (current ? { ...current, formSnapshot: next } : current));
      } else {
        setTemplate(await services.addTemplateOption(student.id, kind, label));
      }
    } catch (failure) {
      setError(couldNotAddOption(errorMessage(failure)));
    }
  };

  const saveSetup = async (setup: LogSetup): Promise<boolean> => {
    const previous = log;
    const next = logFromSetup(previous, setup, student.id, services.now);
    try {
      if (!logStored) {
        const previousSnapshot = readTeacherFormSnapshot(previous?.formSnapshot);
        const lists = formLists ?? (await services.loadFormLists(student.id));
        setFormLists(lists);
        const studentRecord = record ?? { name: student.name };
        const built = buildTeacherFormSnapshot({
          use: 'paper',
          student: { name: String(studentRecord.name ?? student.name), grade: (studentRecord.grade as string | null) ?? null, school: (studentRecord.school as string | null) ?? null },
          authorName: String(next.authorName),
          dateRangeStart: next.dateRangeStart as string | null,
          dateRangeEnd: next.dateRangeEnd as string | null,
          behaviors: (next.behaviors as SnapshotTarget[]) ?? [],
          lists: lists.lists,
          tagSetId: lists.tagSetId,
          previous: previousSnapshot,
        });
        const { draft: _draft, ...kept } = next;
        setLog({ ...kept, id: previous?.id ?? services.newId(), roundStatus: null, formSnapshot: built });
        return true;
      }
      const id = String(previous!.id);
      let written: Row | null = null;
      const changes = { ...next };
      delete changes.id;
      await repository.changeSession(id, (stored) => {
        const storedSnapshot = readTeacherFormSnapshot(stored.formSnapshot);
        const formSnapshot = storedSnapshot
          ? buildTeacherFormSnapshot({
              use: 'setup',
              snapshot: storedSnapshot,
              authorName: String(changes.authorName),
              dateRangeStart: changes.dateRangeStart as string | null,
              dateRangeEnd: changes.dateRangeEnd as string | null,
              behaviors: changes.behaviors as SnapshotTarget[],
            })
          : stored.formSnapshot;
        written = { ...stored, ...changes, roundStatus: stored.roundStatus ?? null, formSnapshot };
        return written;
      });
      setLog(written ?? { ...previous, ...changes });
      return true;
    } catch (failure) {
      console.error('[teacher-log] setup save failed:', errorMessage(failure));
      return false;
    }
  };

  // Keys of the incident form
  const onFormKey = (event: React.KeyboardEvent) => {
    if (event.nativeEvent.isComposing || setupOpen || tagging) return;
    if (event.key === 'Enter' && (event.metaKey || event.ctrlKey)) {
      event.preventDefault();
      void save();
      return;
    }
    if (event.key === 'Escape' && !isTextField(event.target)) {
      event.preventDefault();
      void cancelIncident();
    }
  };

  const identity = identityLine(log && log.draft !== true ? log : null);

  return (
    <section className="cv-screen cv-tle" aria-label="Teacher Log">
      <header className="cv-tle-head">
        <div className="cv-tle-title">
          <h1 className="cv-wrap">{student.name}</h1>
          {identity && (
            <p className="cv-tle-identity">
              <span className="cv-wrap">{identity}</span>
              {!printed && setupSaved && (
                <>
                  {' '}
                  <button type="button" className="cv-link" onClick={() => setSetupOpen(true)}>
                    Edit session
                  </button>
                </>
              )}
            </p>
          )}
          <p className="cv-muted cv-tle-note">{demo ? ENTRY_TEXTS.demoNote : ENTRY_TEXTS.eachSaves}</p>
        </div>
        <div className="cv-tle-actions">
          <button type="button" className="cv-button" onClick={() => void finishLater()}>
            {ENTRY_TEXTS.finishLater}
          </button>
          <span title={canFinish ? undefined : ENTRY_TEXTS.finishTip}>
            <button type="button" className="cv-button cv-primary" disabled={!canFinish || busy !== null} onClick={() => void finish()}>
              {busy === 'finish' ? ENTRY_TEXTS.saving : ENTRY_TEXTS.finishForm}
            </button>
          </span>
        </div>
      </header>
      {error && (
        <p role="alert" className="cv-alert cv-tle-alert">
          {error}
        </p>
      )}
      {loading ? (
        <p aria-busy="true" className="cv-muted">
          Opening the form…
        </p>
      ) : !log ? null : !setupSaved ? (
        <div className="cv-tle-empty">
          <p>{ENTRY_TEXTS.needsSetup}</p>
          <button type="button" className="cv-button cv-primary" onClick={() => setSetupOpen(true)}>
            {ENTRY_TEXTS.startSession}
          </button>
        </div>
      ) : behaviors.length === 0 ? (
        <div className="cv-tle-empty">
          <p>{ENTRY_TEXTS.noBehaviors}</p>
          <button type="button" className="cv-button" onClick={() => setSetupOpen(true)}>
            {ENTRY_TEXTS.editBehaviors}
          </button>
        </div>
      ) : (
        <div className="cv-tle-body">
          {untagged.length > 0 && (
            <p className="cv-tle-banner" role="note">
              {untaggedBanner(untagged.length)}{' '}
              <button type="button" className="cv-link" onClick={() => setTagging(true)}>
                Tag now
              </button>
            </p>
          )}
          <div className="cv-tle-tabs" role="tablist" aria-label="Incidents">
            {entries.map((entry, index) => (
              <button
                key={String(entry.id)}
                type="button"
                role="tab"
                aria-selected={openId === entry.id}
                className="cv-tle-tab"
                onClick={() => void chooseTab(entry)}
              >
                <span className="cv-tle-tab-name">Incident {index + 1}</span>
                <span className="cv-tle-tab-detail">{incidentTabDetail(entry, behaviors)}</span>
              </button>
            ))}
            <button type="button" role="tab" aria-selected={openId === null} className="cv-tle-tab" onClick={() => void chooseTab(null)}>
              <span className="cv-tle-tab-name">+ New incident</span>
            </button>
          </div>
          <IncidentEditor
            key={opened}
            heading={openId ? `Incident ${entries.findIndex((e) => e.id === openId) + 1}` : 'New incident'}
            form={form}
            onChange={(next) => {
              setForm(next);
              setFormError(null);
            }}
            snapshot={snapshot}
            template={template}
            studentId={student.id}
            printed={printed}
            behaviors={behaviors}
            formError={formError}
            timeRef={timeRef}
            stored={openId !== null}
            busy={busy}
            notice={notice}
            onKeyDown={onFormKey}
            onSave={() => void save()}
            onCancel={() => void cancelIncident()}
            onDelete={() => void removeIncident()}
            onAddOption={addOption}
          />
        </div>
      )}
      {setupOpen && log && (
        <SetupDialog
          log={log}
          hidden={categoriesOpen}
          onEditCategories={logStored && !snapshot ? () => setCategoriesOpen(true) : undefined}
          usedIds={new Set(entries.flatMap((e) => (Array.isArray(e.behaviorIds) ? (e.behaviorIds as string[]) : [])))}
          onCopyPrior={async (current) => {
            const logs = await repository.listSessionsForStudent(student.id);
            return copyPriorBehaviors(
              logs,
              logStored ? String(log.id) : null,
              current,
              new Set(entries.flatMap((e) => (Array.isArray(e.behaviorIds) ? (e.behaviorIds as string[]) : []))),
              services.newId,
            );
          }}
          newId={services.newId}
          onCancel={() => setSetupOpen(false)}
          onSave={async (setup) => {
            const ok = await saveSetup(setup);
            if (ok) {
              setSetupOpen(false);
              setFocusTime((n) => n + 1);
            }
            return ok;
          }}
        />
      )}
      {categoriesOpen && (
        <FormCategoriesDialog
          initial={template ?? defaultFormTemplate(student.id)}
          onSave={services.saveTemplate}
          onSaved={(saved, message) => {
            setTemplate(saved);
            setNotice(message);
            setCategoriesOpen(false);
          }}
          onClose={() => setCategoriesOpen(false)}
        />
      )}
      {tagging && (
        <TagPriorDialog
          untagged={untagged}
          behaviors={behaviors}
          onSave={async (id, ids) => {
            await repository.updateEntry(id, { behaviorIds: ids });
            await reloadEntries(String(log!.id));
          }}
          onToast={(message) => toast(message, 4000)}
          onClose={() => setTagging(false)}
        />
      )}
      {dialog}
    </section>
  );
}
