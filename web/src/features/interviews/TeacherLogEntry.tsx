// The screen a returned teacher form is typed into: the log's setup (who
// filled it out, when, which behaviours), one tab per incident, the incident
// form with its response lists, refined tags and interpretive-term flags, and
// "Finish form". Each incident is saved on its own as it is entered; a paper
// form filled out elsewhere is stored with its first incident.
import { loadStudentTargets } from './studentTargets';
import * as Dialog from '@radix-ui/react-dialog';
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { catalogTagByLabel, keepChoice, KEEP_CHOICE_DESCRIPTION, type RefinementQuestion } from '../abc/catalogue';
import { abcTagSets } from '../abc/tagSetStore';
import { generateUUID, isDemoMode, nowIso, type Row } from '../../data/runtime';
import { storage } from '../../data/storage';
import { useToast } from '../../shared/toasts';
import { useConfirm } from '../roster/ui';
import '../roster/roster.css';
import { couldNotAddOption, defaultFormTemplate, loadFormTemplate, saveFormTemplate, type IndirectAbcFormTemplate } from './formTemplate';
import { FormCategoriesDialog } from './FormCategoriesDialog';
import {
  BEHAVIOR_FIELD,
  dismissedKeysOf,
  flagKey,
  interpretiveNoticeText,
  NOTICE_DISMISS,
  NOTICE_REWRITE,
  noticeFlag,
  reflagText,
  type FlaggedTerm,
} from './interpretiveTerms';
import { buildTeacherFormSnapshot, type FormLists, type SnapshotTarget } from './teacherFormLists';
import { loadTeacherFormLists } from './teacherFormStore';
import { readTeacherFormSnapshot, type TeacherFormSnapshot } from './teacherFormSnapshot';
import {
  addSnapshotOption,
  addTemplateOptionWhileEntering,
  behaviorNumber,
  copyPriorBehaviors,
  emptyIncident,
  ENTRY_TEXTS,
  entryOptions,
  errorMessage,
  finishForm,
  hasSetupErrors,
  identityLine,
  incidentFromEntry,
  incidentOrder,
  incidentTabDetail,
  IncidentNeedsBehaviorError,
  isUntagged,
  latestIncidentDate,
  logBehaviors,
  logFromSetup,
  optionState,
  priorFailedText,
  readStoredTime,
  refineIntro,
  refineOption,
  refinementQuestionFor,
  sameIncident,
  saveFailedText,
  saveIncident,
  setupOfLog,
  TAG_AT_LEAST_ONE,
  tagLine,
  tagSaveFailedText,
  tagToastText,
  toggleOption,
  untaggedBanner,
  validateSetup,
  type EntryOption,
  type EntryRepository,
  type IncidentForm,
  type ListKind,
  type LogSetup,
  type SetupErrors,
} from './teacherLogEntry';
import { AUTHOR_ROLES, isPrintedForm, LOG_UPDATE_FAILED, OTHER_SOURCE_FORM, SEVERITIES, SOURCE_FORMS } from './teacherLogs';
import { DateField, reportUnreadableDate } from '../dates';
import './teacherLogEntry.css';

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

const ROLE_KEYS = AUTHOR_ROLES.map((r) => r.key as string);
const isTextField = (target: EventTarget | null) => {
  const el = target as HTMLElement | null;
  if (!el) return false;
  if (el.tagName === 'TEXTAREA') return true;
  if (el.tagName === 'INPUT') return !['checkbox', 'radio', 'button'].includes((el as HTMLInputElement).type);
  return el.isContentEditable;
};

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

// The incident form

function IncidentEditor({
  heading,
  form,
  onChange,
  snapshot,
  template,
  studentId,
  printed,
  behaviors,
  formError,
  timeRef,
  stored,
  busy,
  notice,
  onKeyDown,
  onSave,
  onCancel,
  onDelete,
  onAddOption,
}: {
  heading: string;
  form: IncidentForm;
  onChange: (form: IncidentForm) => void;
  snapshot: TeacherFormSnapshot | null;
  template: IndirectAbcFormTemplate | null;
  studentId: string;
  printed: boolean;
  behaviors: ReturnType<typeof logBehaviors>;
  formError: string | null;
  timeRef: React.RefObject<HTMLInputElement | null>;
  stored: boolean;
  busy: string | null;
  notice: string | null;
  onKeyDown: (event: React.KeyboardEvent) => void;
  onSave: () => void;
  onCancel: () => void;
  onDelete: () => void;
  onAddOption: (kind: ListKind, label: string) => Promise<void>;
}) {
  const settings = entryOptions('activity', snapshot, template, studentId);
  const antecedents = entryOptions('antecedent', snapshot, template, studentId);
  const consequences = entryOptions('consequence', snapshot, template, studentId);
  const set = (changes: Partial<IncidentForm>) => onChange({ ...form, ...changes });
  const paper = !printed;

  const onSettingKey = (event: React.KeyboardEvent) => {
    if (event.nativeEvent.isComposing || isTextField(event.target) || event.metaKey || event.ctrlKey || event.altKey) return;
    if (/^[1-9]$/.test(event.key)) {
      const option = settings[Number(event.key) - 1];
      if (!option) return;
      event.preventDefault();
      set({ setting: form.setting === option.key ? '' : option.key });
    }
  };
  const onSeverityKey = (event: React.KeyboardEvent) => {
    if (event.nativeEvent.isComposing || isTextField(event.target) || event.metaKey || event.ctrlKey || event.altKey) return;
    const key = { m: 'mild', o: 'moderate', s: 'severe' }[event.key.toLowerCase()];
    if (!key) return;
    event.preventDefault();
    set({ severity: form.severity === key ? null : key });
  };

  return (
    <form
      className="cv-tle-form"
      aria-label={heading}
      onKeyDown={onKeyDown}
      onSubmit={(event) => {
        event.preventDefault();
        onSave();
      }}
    >
      <h2 className="cv-tle-form-title">{heading}</h2>
      <div className="cv-tle-grid">
        <div className="cv-tle-left">
          <label className="cv-field">
            <span>Date</span>
            <DateField value={form.incidentDate} onChange={(incidentDate) => set({ incidentDate })} />
          </label>
          <label className="cv-field">
            <span>Time</span>
            <input
              ref={timeRef}
              value={form.incidentTime}
              placeholder="HH:MM"
              inputMode="numeric"
              autoComplete="off"
              onChange={(e) => set({ incidentTime: e.target.value })}
              onBlur={(e) => e.target.value.trim() && set({ incidentTime: readStoredTime(e.target.value) })}
            />
          </label>
          <fieldset className="cv-tle-choices" onKeyDown={onSettingKey}>
            <legend>Setting</legend>
            {settings.map((option, index) => (
              <button
                key={option.key}
                type="button"
                className="cv-tle-choice"
                aria-pressed={form.setting === option.key}
                onClick={() => set({ setting: form.setting === option.key ? '' : option.key })}
              >
                {index < 9 && <kbd>{index + 1}</kbd>}
                <span className="cv-wrap">{option.label}</span>
              </button>
            ))}
            {paper && <AddOption kind="activity" label="Add setting" onAdd={onAddOption} />}
          </fieldset>
          {printed && (
            <label className="cv-field">
              <span>Subject or where</span>
              <input value={form.settingNote} placeholder="e.g., Math, hallway" onChange={(e) => set({ settingNote: e.target.value })} />
            </label>
          )}
          {paper && (
            <fieldset className="cv-tle-choices cv-tle-severity" onKeyDown={onSeverityKey}>
              <legend>Severity (optional)</legend>
              {SEVERITIES.map((s) => (
                <button key={s.key} type="button" className="cv-tle-choice" aria-pressed={form.severity === s.key} onClick={() => set({ severity: form.severity === s.key ? null : s.key })}>
                  {s.label}
                </button>
              ))}
            </fieldset>
          )}
        </div>
        <fieldset className="cv-tle-column">
          <legend>Antecedent</legend>
          <OptionList kind="antecedent" options={antecedents} stored={form.antecedentCategories} onChange={(next) => set({ antecedentCategories: next })} snapshot={snapshot} />
          {paper && <AddOption kind="antecedent" label="Add antecedent" onAdd={onAddOption} />}
          <label className="cv-field">
            <span>What was said or done</span>
            <textarea rows={4} value={form.antecedentNote} onChange={(e) => set({ antecedentNote: e.target.value })} />
          </label>
        </fieldset>
        <fieldset className="cv-tle-column">
          <legend>Behavior</legend>
          <div className="cv-tle-which" role="group" aria-label="Which behavior">
            <span className="cv-tle-sub">Which behavior</span>
            {behaviors.map((b, index) => (
              <label key={b.id} className="cv-tle-check" title={b.definition}>
                <input
                  type="checkbox"
                  checked={form.behaviorIds.includes(b.id)}
                  onChange={() => set({ behaviorIds: form.behaviorIds.includes(b.id) ? form.behaviorIds.filter((id) => id !== b.id) : [...form.behaviorIds, b.id] })}
                />
                <span className="cv-tle-number">{behaviorNumber(b, index, snapshot)}</span>
                <span className="cv-wrap">{b.name}</span>
              </label>
            ))}
            {formError && (
              <p className="cv-field-error" role="alert">
                {formError}
              </p>
            )}
          </div>
          <FlaggedField
            label="What did it look like"
            value={form.behavior}
            dismissed={form.dismissed}
            onChange={(behavior, dismissed, flaggedTerms) => set({ behavior, dismissed, flaggedTerms })}
          />
        </fieldset>
        <fieldset className="cv-tle-column">
          <legend>Consequence</legend>
          <OptionList kind="consequence" options={consequences} stored={form.consequenceCategories} onChange={(next) => set({ consequenceCategories: next })} snapshot={snapshot} />
          {paper && <AddOption kind="consequence" label="Add consequence" onAdd={onAddOption} />}
          <label className="cv-field">
            <span>What did you or others do or say</span>
            <textarea rows={4} value={form.consequenceNote} onChange={(e) => set({ consequenceNote: e.target.value })} />
          </label>
        </fieldset>
      </div>
      <footer className="cv-tle-footer">
        <p className="cv-muted cv-tle-status" role="status">
          {notice}
        </p>
        {stored && (
          <button type="button" className="cv-button cv-danger" disabled={busy !== null} onClick={onDelete}>
            Delete incident
          </button>
        )}
        <button type="button" className="cv-button" onClick={onCancel}>
          Cancel
        </button>
        <button type="submit" className="cv-button cv-primary" disabled={busy !== null} aria-keyshortcuts="Control+Enter Meta+Enter">
          Save incident <kbd>Ctrl+Enter</kbd>
        </button>
      </footer>
    </form>
  );
}

function OptionList({
  kind,
  options,
  stored,
  onChange,
  snapshot,
}: {
  kind: ListKind;
  options: EntryOption[];
  stored: string[];
  onChange: (next: string[]) => void;
  snapshot: TeacherFormSnapshot | null;
}) {
  const keys = options.map((o) => o.key);
  const [refining, setRefining] = useState<string | null>(null);
  return (
    <div className="cv-tle-options">
      {options.map((option) => {
        const { ticked, refined } = optionState(option, kind, stored, keys);
        const question = snapshot ? refinementQuestionFor(option.key, kind, keys) : null;
        const line = snapshot && ticked ? tagLine(refined ?? option.key) : null;
        return (
          <div key={option.key} className="cv-tle-option">
            <label className="cv-tle-check">
              <input type="checkbox" checked={ticked} onChange={() => onChange(toggleOption(stored, option, kind, keys))} />
              <span className="cv-wrap">{option.label}</span>
            </label>
            {line && (
              <p className="cv-tle-tagline">
                {line}
                {question && (
                  <>
                    {' '}
                    <button type="button" className="cv-link" onClick={() => setRefining(option.key)}>
                      {refined ? 'Change tag' : 'Refine…'}
                    </button>
                  </>
                )}
              </p>
            )}
            {question && refining === option.key && (
              <RefineChooser
                question={question}
                printedLabel={option.label}
                current={refined}
                onChoose={(chosen) => {
                  onChange(refineOption(stored, option, kind, keys, chosen));
                  setRefining(null);
                }}
                onClose={() => setRefining(null)}
              />
            )}
          </div>
        );
      })}
    </div>
  );
}

/** The refinement question of a ticked umbrella: Enter chooses the focused option, arrows only move. */
function RefineChooser({
  question,
  printedLabel,
  current,
  onChoose,
  onClose,
}: {
  question: RefinementQuestion;
  printedLabel: string;
  current: string | null;
  onChoose: (tagId: string | null) => void;
  onClose: () => void;
}) {
  const box = useRef<HTMLDivElement>(null);
  const choices = [
    ...question.options.map((label) => {
      const tag = catalogTagByLabel(label, question.column);
      return { id: tag?.tagId ?? label, label, detail: tag?.definition ?? '' };
    }),
    { id: null as string | null, label: keepChoice(question), detail: KEEP_CHOICE_DESCRIPTION },
  ];
  useEffect(() => {
    const buttons = box.current?.querySelectorAll<HTMLButtonElement>('button[data-choice]');
    const at = Math.max(0, choices.findIndex((c) => c.id === current));
    buttons?.[at]?.focus();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  const onKey = (event: React.KeyboardEvent) => {
    const buttons = [...(box.current?.querySelectorAll<HTMLButtonElement>('button[data-choice]') ?? [])];
    const at = buttons.indexOf(document.activeElement as HTMLButtonElement);
    if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
      event.preventDefault();
      const next = (at + (event.key === 'ArrowDown' ? 1 : -1) + buttons.length) % buttons.length;
      buttons[next]?.focus();
    } else if (event.key === 'Escape') {
      event.preventDefault();
      event.stopPropagation();
      onClose();
    } else if (event.key === 'Enter' && !event.metaKey && !event.ctrlKey) {
      event.preventDefault();
      event.stopPropagation();
      if (at >= 0) onChoose(choices[at].id);
    }
  };
  return (
    <div ref={box} className="cv-tle-refine" role="dialog" aria-label={question.prompt} onKeyDown={onKey}>
      <p className="cv-tle-refine-title">{question.prompt}</p>
      <p className="cv-muted">{refineIntro(printedLabel)}</p>
      <div className="cv-tle-refine-choices">
        {choices.map((choice) => (
          <button key={choice.label} type="button" data-choice className="cv-tle-refine-choice" aria-pressed={choice.id === current} onClick={() => onChoose(choice.id)}>
            <span className="cv-tle-refine-label">{choice.label}</span>
            {choice.detail && <span className="cv-tle-refine-detail">{choice.detail}</span>}
          </button>
        ))}
      </div>
    </div>
  );
}

function AddOption({ kind, label, onAdd }: { kind: ListKind; label: string; onAdd: (kind: ListKind, label: string) => Promise<void> }) {
  const [open, setOpen] = useState(false);
  const [value, setValue] = useState('');
  if (!open) {
    return (
      <button type="button" className="cv-link cv-tle-add" aria-label={label} onClick={() => setOpen(true)}>
        + Add
      </button>
    );
  }
  const close = () => {
    setOpen(false);
    setValue('');
  };
  return (
    <input
      className="cv-tle-new-option"
      autoFocus
      aria-label="New option"
      placeholder="New option"
      value={value}
      onChange={(e) => setValue(e.target.value)}
      onBlur={close}
      onKeyDown={(e) => {
        if (e.nativeEvent.isComposing) return;
        if (e.key === 'Enter') {
          e.preventDefault();
          e.stopPropagation();
          const text = value.trim();
          close();
          if (text) void onAdd(kind, text);
        } else if (e.key === 'Escape') {
          e.preventDefault();
          e.stopPropagation();
          close();
        }
      }}
    />
  );
}

// The behaviour text with its interpretive-term flags marked in place

function FlaggedField({ label, value, dismissed, onChange }: { label: string; value: string; dismissed: string[]; onChange: (text: string, dismissed: string[], flags: FlaggedTerm[]) => void }) {
  const area = useRef<HTMLTextAreaElement>(null);
  const backdrop = useRef<HTMLDivElement>(null);
  const composing = useRef(false);
  const [shown, setShown] = useState(value);
  useEffect(() => {
    if (!composing.current) setShown(value);
  }, [value]);
  const flags = useMemo(() => reflagText(value, BEHAVIOR_FIELD, dismissed).flags, [value, dismissed]);
  const notice = noticeFlag(flags);
  const report = (text: string, keys: string[]) => {
    const next = reflagText(text, BEHAVIOR_FIELD, keys);
    onChange(text, next.dismissed, next.flags);
  };
  const marks: ReactNode[] = [];
  let at = 0;
  for (const flag of flags) {
    if (flag.startIndex > at) marks.push(value.slice(at, flag.startIndex));
    marks.push(
      <mark key={flagKey(flag)} className="cv-tle-flag" data-tier={flag.tier} data-status={flag.status}>
        {value.slice(flag.startIndex, flag.endIndex)}
      </mark>,
    );
    at = flag.endIndex;
  }
  marks.push(value.slice(at) + '\n');
  return (
    <div className="cv-field cv-tle-flagged">
      <label htmlFor="cv-tle-behavior">{label}</label>
      <div className="cv-tle-flag-box">
        <div ref={backdrop} className="cv-tle-flag-backdrop" aria-hidden="true">
          {composing.current ? shown : marks}
        </div>
        <textarea
          id="cv-tle-behavior"
          ref={area}
          rows={4}
          value={shown}
          onScroll={(e) => backdrop.current && (backdrop.current.scrollTop = e.currentTarget.scrollTop)}
          onCompositionStart={() => (composing.current = true)}
          onCompositionEnd={(e) => {
            composing.current = false;
            report(e.currentTarget.value, dismissed);
          }}
          onChange={(e) => {
            setShown(e.target.value);
            if (!composing.current) report(e.target.value, dismissed);
          }}
        />
      </div>
      {notice && (
        <p className="cv-tle-flag-notice" role="status">
          {interpretiveNoticeText(notice)}{' '}
          <button
            type="button"
            className="cv-link"
            onClick={() => {
              const el = area.current;
              if (!el) return;
              el.focus();
              el.setSelectionRange(notice.startIndex, notice.startIndex);
            }}
          >
            {NOTICE_REWRITE}
          </button>{' '}
          <button type="button" className="cv-link" onClick={() => report(value, [...dismissed, flagKey(notice)])}>
            {NOTICE_DISMISS}
          </button>
        </p>
      )}
    </div>
  );
}

// Setup

function SetupDialog({
  log,
  hidden,
  onEditCategories,
  usedIds,
  onCopyPrior,
  newId,
  onCancel,
  onSave,
}: {
  log: Row;
  /** While the form categories are edited over it. */
  hidden: boolean;
  /** Offered for a stored log that has no lists of its own. */
  onEditCategories?: () => void;
  usedIds: ReadonlySet<string>;
  onCopyPrior: (current: LogSetup['behaviors']) => Promise<LogSetup['behaviors'] | null>;
  newId: () => string;
  onCancel: () => void;
  onSave: (setup: LogSetup) => Promise<boolean>;
}) {
  const [setup, setSetup] = useState<LogSetup>(() => setupOfLog(log));
  const [errors, setErrors] = useState<SetupErrors>({});
  const [copying, setCopying] = useState(false);
  const [message, setMessage] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const formRef = useRef<HTMLFormElement>(null);
  const printed = isPrintedForm(log);
  const sources = SOURCE_FORMS.filter((s) => s.key === OTHER_SOURCE_FORM || s.key === setup.sourceForm);
  const set = (changes: Partial<LogSetup>) => setSetup((s) => ({ ...s, ...changes }));
  const setBehavior = (id: string, changes: Partial<LogSetup['behaviors'][number]>) =>
    setSetup((s) => ({ ...s, behaviors: s.behaviors.map((b) => (b.id === id ? { ...b, ...changes } : b)) }));

  const save = async () => {
    // From and To that are no dates yet are not saved as none: the field says what to type.
    if (reportUnreadableDate(formRef.current)) return;
    // A printed form carries no role: only a form entered from paper needs one.
    const found = validateSetup(setup, printed ? [...ROLE_KEYS, ''] : ROLE_KEYS, sources.map((s) => s.key));
    setErrors(found);
    setMessage(null);
    if (hasSetupErrors(found)) return;
    setSaving(true);
    const ok = await onSave(setup);
    setSaving(false);
    if (!ok) setMessage(LOG_UPDATE_FAILED);
  };

  return (
    <Dialog.Root open={!hidden} onOpenChange={(open) => !open && onCancel()}>
      <Dialog.Portal>
        <Dialog.Overlay className="cv-overlay" />
        <Dialog.Content className="cv-dialog cv-tle-setup" aria-describedby="cv-tle-setup-desc">
          <Dialog.Title>Teacher Log – Session setup</Dialog.Title>
          <Dialog.Description id="cv-tle-setup-desc">Who filled out this log and when does it cover?</Dialog.Description>
          <form
            ref={formRef}
            className="cv-form"
            onSubmit={(e) => {
              e.preventDefault();
              void save();
            }}
          >
            <div className="cv-field-wrap">
            <label className="cv-field">
              <span>Teacher name</span>
              <input autoFocus value={setup.authorName} placeholder="e.g., Ms. Rivera" aria-invalid={errors.authorName ? true : undefined} onChange={(e) => set({ authorName: e.target.value })} />
            </label>
              {errors.authorName && <span className="cv-field-error">{errors.authorName}</span>}
            </div>
            <div className="cv-tle-setup-row">
              <div className="cv-field-wrap">
              <label className="cv-field">
                <span>Role</span>
                <select value={setup.authorRole} aria-invalid={errors.authorRole ? true : undefined} onChange={(e) => set({ authorRole: e.target.value })}>
                  <option value="">Select a role…</option>
                  {AUTHOR_ROLES.map((r) => (
                    <option key={r.key} value={r.key}>
                      {r.label}
                    </option>
                  ))}
                </select>
              </label>
                {errors.authorRole && <span className="cv-field-error">{errors.authorRole}</span>}
              </div>
              <div className="cv-field-wrap">
              <label className="cv-field">
                <span>Source form</span>
                <select value={setup.sourceForm} aria-invalid={errors.sourceForm ? true : undefined} onChange={(e) => set({ sourceForm: e.target.value })}>
                  <option value="">Select a source form…</option>
                  {sources.map((s) => (
                    <option key={s.key} value={s.key}>
                      {s.label}
                    </option>
                  ))}
                </select>
              </label>
                {errors.sourceForm && <span className="cv-field-error">{errors.sourceForm}</span>}
              </div>
            </div>
            <div className="cv-tle-setup-row">
              <label className="cv-field">
                <span>From</span>
                <DateField value={setup.dateRangeStart} onChange={(dateRangeStart) => set({ dateRangeStart })} />
              </label>
              <label className="cv-field">
                <span>To</span>
                <DateField value={setup.dateRangeEnd} onChange={(dateRangeEnd) => set({ dateRangeEnd })} />
              </label>
            </div>
            <fieldset className="cv-tle-setup-behaviors">
              <legend>Target behaviors</legend>
              <p className="cv-muted">These are the specific behaviors you are coding incidents against during transcription.</p>
              {setup.behaviors.map((b) => (
                <div key={b.id} className="cv-tle-setup-behavior">
                  <div className="cv-field-wrap">
                  <label className="cv-field">
                    <span>Behavior name</span>
                    <input value={b.name} placeholder="e.g., Physical aggression" aria-invalid={errors.behaviorNames?.[b.id] ? true : undefined} onChange={(e) => setBehavior(b.id, { name: e.target.value })} />
                  </label>
                    {errors.behaviorNames?.[b.id] && <span className="cv-field-error">{errors.behaviorNames[b.id]}</span>}
                  </div>
                  <label className="cv-field">
                    <span>Definition</span>
                    <input value={b.definition} placeholder="Optional definition" onChange={(e) => setBehavior(b.id, { definition: e.target.value })} />
                  </label>
                  <button
                    type="button"
                    className="cv-icon-button"
                    aria-label="Remove behavior"
                    title="Remove behavior"
                    disabled={usedIds.has(b.id)}
                    onClick={() => set({ behaviors: setup.behaviors.filter((x) => x.id !== b.id) })}
                  >
                    ×
                  </button>
                </div>
              ))}
              {errors.behaviors && <p className="cv-field-error">{errors.behaviors}</p>}
              <div className="cv-dialog-buttons cv-tle-setup-behavior-actions">
                <button type="button" className="cv-button" onClick={() => set({ behaviors: [...setup.behaviors, { id: newId(), name: '', definition: '' }] })}>
                  Add behavior
                </button>
                <button
                  type="button"
                  className="cv-button"
                  disabled={copying}
                  onClick={async () => {
                    setCopying(true);
                    setMessage(null);
                    try {
                      const copied = await onCopyPrior(setup.behaviors);
                      if (copied === null) setMessage(ENTRY_TEXTS.noPrior);
                      else set({ behaviors: copied });
                    } catch (failure) {
                      setMessage(priorFailedText(errorMessage(failure)));
                    } finally {
                      setCopying(false);
                    }
                  }}
                >
                  {copying ? 'Copying…' : 'Copy from prior session'}
                </button>
              </div>
            </fieldset>
            {onEditCategories && (
              <p className="cv-tle-categories">
                <button type="button" className="cv-link" onClick={onEditCategories}>
                  Edit form categories
                </button>{' '}
                <span className="cv-muted">Customize Activity, Antecedent, and Consequence options</span>
              </p>
            )}
            <label className="cv-field">
              <span>Source document (optional)</span>
              <input value={setup.sourceDocument} placeholder="e.g., TEA form week of 4/07" onChange={(e) => set({ sourceDocument: e.target.value })} />
            </label>
            {message && (
              <p role="alert" className="cv-alert">
                {message}
              </p>
            )}
            <div className="cv-dialog-buttons">
              <button type="button" className="cv-button" onClick={onCancel}>
                Cancel
              </button>
              <button type="submit" className="cv-button cv-primary" disabled={saving}>
                Save
              </button>
            </div>
          </form>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

// Tagging incidents saved without a behaviour

function TagPriorDialog({
  untagged,
  behaviors,
  onSave,
  onToast,
  onClose,
}: {
  untagged: Row[];
  behaviors: ReturnType<typeof logBehaviors>;
  onSave: (id: string, behaviorIds: string[]) => Promise<void>;
  onToast: (message: string) => void;
  onClose: () => void;
}) {
  const [position, setPosition] = useState(0);
  const [chosen, setChosen] = useState<string[]>([]);
  const [failure, setFailure] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const entry = untagged[position];
  useEffect(() => {
    if (!entry) onClose();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [entry]);
  useEffect(() => {
    setChosen([]);
    setFailure(null);
  }, [entry?.id]);
  if (!entry) return null;
  const last = position >= untagged.length - 1;
  const save = async () => {
    setSaving(true);
    try {
      await onSave(String(entry.id), chosen);
      // The saved incident leaves the list, so the same position shows the next one.
      if (last) onClose();
    } catch (error) {
      const message = errorMessage(error);
      setFailure(tagSaveFailedText(message));
      onToast(tagToastText(message));
    } finally {
      setSaving(false);
    }
  };
  return (
    <Dialog.Root open onOpenChange={(open) => !open && onClose()}>
      <Dialog.Portal>
        <Dialog.Overlay className="cv-overlay" />
        <Dialog.Content className="cv-dialog cv-tle-tagprior" aria-describedby={undefined}>
          <Dialog.Title>Tag prior incidents</Dialog.Title>
          <p className="cv-muted">
            {position + 1} of {untagged.length}
          </p>
          <p>{[entry.incidentDate, entry.incidentTime, entry.setting, entry.severity].filter((v) => typeof v === 'string' && v).join(' · ')}</p>
          <p className="cv-tle-sub">Teacher Wrote</p>
          <p className="cv-wrap">{typeof entry.behavior === 'string' ? entry.behavior : ''}</p>
          <div className="cv-tle-choices">
            {behaviors.map((b) => (
              <button
                key={b.id}
                type="button"
                className="cv-tle-choice"
                title={b.definition}
                aria-pressed={chosen.includes(b.id)}
                onClick={() => setChosen((c) => (c.includes(b.id) ? c.filter((x) => x !== b.id) : [...c, b.id]))}
              >
                {b.name}
              </button>
            ))}
          </div>
          {failure && (
            <p role="alert" className="cv-alert">
              {failure}
            </p>
          )}
          <div className="cv-dialog-buttons">
            <button type="button" className="cv-button" onClick={() => (last ? onClose() : setPosition((p) => p + 1))}>
              Skip
            </button>
            <button type="button" className="cv-button cv-primary" disabled={chosen.length === 0 || saving} onClick={() => void save()}>
              {last ? 'Save & close' : 'Save & next'}
            </button>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
