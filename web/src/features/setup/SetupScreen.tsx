// The observation setup: student, method, behaviours, timing and options of
// one live observation, handed to the recording screen as one configuration.
// Also edits a saved template ("Save Changes" in place of "Begin").
import { useEffect, useMemo, useRef, useState, type MutableRefObject } from 'react';
import { IOA_ENABLED } from '../../shared/buildFlags';
import { useToast } from '../../shared/toasts';
import type { AppSettings } from '../../data/preferences';
import { recipeById } from '../../domain/abc/catalogue';
import { abcTagSets as defaultTagStore } from '../../domain/abc/tagSetStore';
import type { SessionConfig } from '../../domain/recording/recordingScreen';
import { useTypingSettle } from '../recording';
import { useConfirm } from '../../shared/ui/ui';
import { inDesktopShell } from '../../ipc';
import { isCompanionConfigured } from '../companion';
import { SendToPhone, type SendToPhoneDeps } from '../checkout';
import BehaviorEditor from './BehaviorEditor';
import {
  applySetup,
  appliedFromText,
  buildConfig,
  clampCadence,
  defaultsFor,
  firstName,
  initialForm,
  intervalCount,
  lastSessionToOffer,
  methodName,
  pastSessionSetup,
  PROFILES,
  readinessProblem,
  SETUP_METHODS,
  storedDefaultMethod,
  type PastSession,
  type SetupForm,
  type SetupMethod,
} from '../../domain/setup/setupLogic';
import TagStage from './TagStage';
import { suggestedTemplateName, templateFromConfig, type SessionTemplate } from '../../domain/setup/templates';
import { useTagSetManager } from './useTagSetManager';
import { AgreementCodeButton } from './AgreementCodeButton';
import { defaultsToSave, realDeps, withDefaults, type SetupDeps } from './setupDeps';
import { sendSetupOf, sendToPhoneDeps } from './setupSending';
import { useSetupKeys } from './useSetupKeys';
import { ShortcutsPopover, TemplateNamePopover } from './SetupPopovers';
import { ClockStart, InterruptedCard, OptionsSection, StartsRow, TimingSection, type InterruptedRecording } from './SetupSections';
import './setup.css';

export interface SetupScreenProps {
  student?: { id: string; name: string; school?: string | null; teacher?: string | null } | null;
  initialMethod?: string | null;
  /** Applied once when the screen opens. */
  pendingTemplate?: SessionTemplate | null;
  /** The screen edits this template: "Save Changes" writes it back. */
  editingTemplate?: SessionTemplate | null;
  interrupted?: InterruptedRecording | null;
  onResume?: () => void;
  onDiscard?: () => void;
  onStart: (config: SessionConfig) => void;
  onCancel: () => void;
  onTemplateSaved?: (id: string) => void;
  demo?: boolean;
  /** An interview recording in progress refuses to start an observation. */
  interviewRecording?: { isActive: boolean } | null;
  /** FBA targets of the student, when the workspace has them. */
  fbaTargets?: { date?: string | null; behaviors: { name: string; definition?: string; definitionId?: string | null }[] } | null;
  /**
   * Given, it holds the setup's own question while the setup is open: it
   * resolves true when the setup may be left (nothing set up yet, or the
   * practitioner chose to leave), so the screen beneath can ask it before
   * navigating away from the menu bar.
   */
  exitCheck?: MutableRefObject<(() => Promise<boolean>) | null>;
  deps?: Partial<SetupDeps>;
  /** Replaces parts of what "Send to phone" calls (tests). */
  sendDeps?: Partial<SendToPhoneDeps>;
}

export type { SetupDeps } from './setupDeps';
export type { InterruptedRecording } from './SetupSections';


type Stage = 'behaviors' | 'antecedents' | 'consequences';
const STAGES: { id: Stage; title: string }[] = [
  { id: 'behaviors', title: 'Behaviors' },
  { id: 'antecedents', title: 'Antecedents' },
  { id: 'consequences', title: 'Consequences' },
];

export default function SetupScreen(props: SetupScreenProps) {
  const deps = useMemo(() => ({ ...realDeps, ...props.deps }), [props.deps]);
  const toast = useToast();
  const { ask, dialog } = useConfirm();
  const editing = props.editingTemplate ?? null;
  const studentGiven = props.student ?? null;

  const [settings, setSettings] = useState<AppSettings | null>(null);
  const [form, setForm] = useState<SetupForm>(() => ({
    ...initialForm(storedDefaultMethod(props.initialMethod ?? 'PARTIAL_INTERVAL'), defaultsFor('PARTIAL_INTERVAL', {}), studentGiven ? { id: studentGiven.id, name: studentGiven.name } : null),
    school: studentGiven?.school ?? '',
    teacher: studentGiven?.teacher ?? '',
  }));
  const touched = useRef(new Set<string>());
  const [stage, setStage] = useState<Stage>('behaviors');
  const [pastSessions, setPastSessions] = useState<PastSession[]>([]);
  const [templates, setTemplates] = useState<SessionTemplate[]>([]);
  const [templatesLoaded, setTemplatesLoaded] = useState(false);
  const [provenance, setProvenance] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState<string | null>(null);
  const [shortcutsOpen, setShortcutsOpen] = useState(false);
  const [templateName, setTemplateName] = useState<string | null>(null);
  const [makeDefaultMethod, setMakeDefaultMethod] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  // A confirmation fades after a while; a failure stays until the next action.
  useEffect(() => {
    if (!message || /^Couldn|interview recording/i.test(message)) return;
    const timer = setTimeout(() => setMessage(null), 5000);
    return () => clearTimeout(timer);
  }, [message]);

  const method = form.method;
  const profile = PROFILES[method];
  // LATENCY's note is its one-behaviour limit: said once, under the behaviour once the limit is reached.
  const limitNote = method === 'LATENCY' ? profile.note : null;
  const limitNoteShown = limitNote !== null && profile.maxBehaviors > 0 && form.behaviors.length >= profile.maxBehaviors;
  const isAbc = method === 'ABC';
  const tagManager = useTagSetManager(form.studentId, true);
  const count = intervalCount(method, form.length, form.interval);

  const set = <K extends keyof SetupForm>(field: K, value: SetupForm[K]) => {
    touched.current.add(field);
    setForm((f) => ({ ...f, [field]: value }));
  };

  // Opening: the settings' default method (unless one was given) and its saved defaults.
  useEffect(() => {
    let live = true;
    deps
      .loadSettings()
      .then((loaded) => {
        if (!live) return;
        setSettings(loaded);
        setForm((f) => {
          // A template or a choice made before the settings arrived stays.
          const start = touched.current.has('method') ? f.method : storedDefaultMethod(props.initialMethod ?? loaded.defaultMethod);
          return withDefaults({ ...f, method: start }, start, loaded.setupDefaults, touched.current);
        });
      })
      .catch((error) => console.error('[SetupScreen] Failed to load settings:', error));
    deps
      .listTemplates()
      .then((list) => live && setTemplates(list))
      .catch((error) => console.error('[SetupScreen] Failed to load templates:', error))
      .finally(() => live && setTemplatesLoaded(true));
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // The pending or edited template, applied once.
  const appliedOnce = useRef(false);
  useEffect(() => {
    const template = editing ?? props.pendingTemplate;
    if (!template || appliedOnce.current) return;
    appliedOnce.current = true;
    applyTemplate(template);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [editing, props.pendingTemplate]);

  // The student's sessions: the last one to copy and the last-used activity set.
  useEffect(() => {
    if (!form.studentId) {
      setPastSessions([]);
      return;
    }
    let live = true;
    deps
      .studentSessions(form.studentId)
      .then((list) => live && setPastSessions(list))
      .catch((error) => console.error('[SetupScreen] Failed to fetch prior sessions:', error));
    return () => {
      live = false;
    };
  }, [form.studentId, deps]);

  // The cadence follows the interval count.
  useEffect(() => {
    if (count !== null && count >= 2) setForm((f) => (f.peerEveryN === clampCadence(f.peerEveryN, count) ? f : { ...f, peerEveryN: clampCadence(f.peerEveryN, count) }));
  }, [count]);

  /** Choosing a length switches "No limit" off. */
  const setLength = (length: string) => {
    touched.current.add('length');
    touched.current.add('continuous');
    setForm((f) => ({ ...f, length, continuous: false }));
  };

  const changeMethod = (next: SetupMethod) => {
    touched.current.add('method');
    setForm((f) => withDefaults({ ...f, method: next }, next, settings?.setupDefaults, touched.current));
    if (next !== 'ABC') setStage('behaviors');
  };

  const markApplied = () => {
    for (const field of ['method', 'behaviors', 'length', 'interval', 'continuous', 'promptEachInterval', 'peerEnabled', 'peerEveryN']) touched.current.add(field);
  };

  function applyTemplate(template: SessionTemplate) {
    markApplied();
    setForm((f) => applySetup(f, template, { template: true }));
    if (template.abcTags) openAbcTags(template.abcTags);
    if (resolveIsAbc(template.method)) setStage('antecedents');
    setProvenance(`Prefilled from template “${template.name}”`);
  }

  const openAbcTags = (tags: { antecedents: unknown[]; consequences: unknown[] }) => {
    const match = tagManager.availableTagSets.find(
      (s) => JSON.stringify(s.antecedents.map((t) => t.id)) === JSON.stringify((tags.antecedents as { id?: string }[]).map((t) => t?.id)) &&
        JSON.stringify(s.consequences.map((t) => t.id)) === JSON.stringify((tags.consequences as { id?: string }[]).map((t) => t?.id)),
    );
    if (match) tagManager.setSelectedTagSetId(match.id);
    else
      tagManager.setDraftTagSet((d) => ({
        name: d?.name ?? 'Tag set',
        startedFrom: d?.startedFrom ?? null,
        antecedents: (tags.antecedents as { id: string; label: string }[]).filter((t) => t && typeof t.id === 'string'),
        consequences: (tags.consequences as { id: string; label: string; category?: null }[]).filter((t) => t && typeof t.id === 'string').map((t) => ({ ...t, category: t.category ?? null })),
      }));
  };

  const lastSession = useMemo(() => lastSessionToOffer(pastSessions), [pastSessions]);
  const lastActivitySetId = (pastSessions[0]?.activitySet as { id?: string } | undefined)?.id ?? null;
  const applyLastSession = () => {
    if (!lastSession) return;
    markApplied();
    setForm((f) => {
      let next = applySetup(f, pastSessionSetup(lastSession), { template: false });
      if (lastSession.activitySet) next = { ...next, trackActivity: true };
      return next;
    });
    if (lastSession.abcTags) openAbcTags(lastSession.abcTags as { antecedents: unknown[]; consequences: unknown[] });
    // Said in the footer, where it moves nothing under the pointer.
    setMessage(appliedFromText(lastSession));
    setProvenance(`Prefilled from the last session`);
    if (resolveIsAbc(lastSession.method)) setStage('antecedents');
  };

  const useTargets = () => {
    const targets = props.fbaTargets;
    if (!targets) return;
    setForm((f) => applySetup({ ...f, method: 'ABC' }, { method: 'ABC', behaviors: targets.behaviors }, { template: false }));
    setProvenance('Targets from the FBA workspace. Edit freely.');
  };

  const hasTagSet = tagManager.resolvedTags.antecedents.length + tagManager.resolvedTags.consequences.length > 0 || tagManager.selectedTagSet !== null;
  const problem = readinessProblem(form, { studentNameAsked: !studentGiven, hasTagSet });
  const canBegin = problem === null && form.studentName.trim() !== '';

  // "Send to phone" is offered inside the desktop application once a phone was set up here.
  const [phoneOffered] = useState(() => inDesktopShell() && isCompanionConfigured());
  const sendProblem = readinessProblem(form, { studentNameAsked: false, hasTagSet });

  const config = () =>
    buildConfig(form, {
      abcTags: isAbc ? { antecedents: tagManager.resolvedTags.antecedents, consequences: tagManager.resolvedTags.consequences } : null,
      quickPhrases: settings?.quickPhrases ?? [],
    });

  /** ABC tag edits are kept for the student: a shared set's edits become the student's own set. */
  const keepTagEdits = async (studentId: string) => {
    if (!tagManager.isDraftDirty) {
      if (tagManager.selectedTagSet) await defaultTagStore.selectTagSetFor(studentId, tagManager.selectedTagSet.id);
      return;
    }
    if (tagManager.selectedTagSet?.source === 'student') {
      await tagManager.handleSaveTagSetChanges();
      await defaultTagStore.selectTagSetFor(studentId, tagManager.selectedTagSet.id);
    } else {
      const id = await tagManager.handleSaveAsNewTagSet();
      if (id) await defaultTagStore.selectTagSetFor(studentId, id);
    }
  };

  /** The chosen student, one matched by name, or a new one saved with the typed name. */
  const resolveStudent = async (): Promise<{ id: string; created: boolean } | null> => {
    const name = form.studentName.trim();
    if (form.studentId) return { id: form.studentId, created: false };
    if (name === '') return null;
    const existing = (await deps.listStudents()).find((s) => s.name.trim().toLowerCase() === name.toLowerCase());
    return existing ? { id: existing.id, created: false } : { id: await deps.createStudent(name), created: true };
  };

  const sendSetup = () => sendSetupOf(config());
  const sendDeps = sendToPhoneDeps(resolveStudent, keepTagEdits, props.sendDeps);

  const begin = async () => {
    if (busy) return;
    if (editing) {
      await saveTemplateChanges();
      return;
    }
    if (!canBegin) return;
    if (props.interviewRecording?.isActive) {
      setMessage('An interview recording is in progress. Stop it before starting an observation.');
      return;
    }
    setBusy(true);
    try {
      let studentId = form.studentId;
      const studentName = form.studentName.trim();
      if (!studentId) {
        const existing = (await deps.listStudents()).find((s) => s.name.trim().toLowerCase() === studentName.toLowerCase());
        studentId = existing ? existing.id : await deps.createStudent(studentName);
      }
      if (isAbc) {
        try {
          await tagSaves.current;
          await keepTagEdits(studentId);
        } catch (error) {
          console.error('[SetupScreen] Keeping the tag edits failed:', error);
          toast('Tag edits couldn’t be saved. Session will still start.', 4000);
        }
      }
      props.onStart({ ...config(), studentId, studentName });
    } catch (error) {
      console.error('[SetupScreen] Starting failed:', error);
      setMessage('Couldn’t start the observation. Try again.');
    } finally {
      setBusy(false);
    }
  };

  const saveTemplateChanges = async () => {
    if (!editing) return;
    setBusy(true);
    try {
      const id = await deps.saveTemplate({ ...templateFromConfig(config(), editing.name), id: editing.id });
      props.onTemplateSaved?.(id);
    } catch (error) {
      console.error('[SetupScreen] Saving the template failed:', error);
      setMessage('Couldn’t save the template. Try again.');
    } finally {
      setBusy(false);
    }
  };

  const saveAsTemplate = async (name: string) => {
    try {
      await deps.saveTemplate(templateFromConfig(config(), name.trim() || suggestedTemplateName(config())));
      setTemplates(await deps.listTemplates().catch(() => templates));
      setMessage(`Saved template “${name.trim() || suggestedTemplateName(config())}”`);
      setTemplateName(null);
    } catch (error) {
      console.error('[SetupScreen] Saving the template failed:', error);
      setMessage('Couldn’t save the template. Try again.');
    }
  };

  const saveDefaults = async () => {
    const saved = defaultsToSave(form, method);
    try {
      const setupDefaults = { ...(settings?.setupDefaults ?? {}), [method]: saved };
      const changes: Partial<AppSettings> = { setupDefaults };
      if (makeDefaultMethod) changes.defaultMethod = method;
      await deps.updateSettings(changes);
      setSettings((s) => (s ? { ...s, ...changes } : s));
      setMessage(`Saved as your ${methodName(method)} defaults`);
    } catch (error) {
      console.error('[SetupScreen] Saving the defaults failed:', error);
      setMessage('Couldn’t save the defaults.');
    }
  };

  // Tag edits are kept one save after another; the stage changes at once.
  const tagSaves = useRef<Promise<unknown>>(Promise.resolve());
  const goStage = (next: Stage) => {
    const leaving = stage;
    setStage(next);
    // Edits for a student chosen from the list are kept already when moving between the tag stages.
    if (studentGiven && isAbc && leaving !== 'behaviors' && tagManager.isDraftDirty) {
      const save = () =>
        keepTagEdits(studentGiven.id).catch((error) => console.error('[SetupScreen] Keeping the tag edits failed:', error));
      tagSaves.current = tagSaves.current.then(save, save);
    }
  };

  /** Leaving asks first once something was set up here, so nothing typed is lost by a stray Escape. */
  const changed = () => touched.current.size > 0 || form.behaviors.length > 0 || tagManager.isDraftDirty;
  const askLeave = () => ask({ title: 'Leave the setup?', message: 'What you set up for this observation will be lost.', confirm: 'Leave', cancel: 'Keep editing', danger: true });
  const leave = async () => {
    if (changed() && !(await askLeave())) return;
    props.onCancel();
  };
  const mayLeave = async () => !changed() || askLeave();
  const exitCheck = props.exitCheck;
  const latestMayLeave = useRef(mayLeave);
  latestMayLeave.current = mayLeave;
  useEffect(() => {
    if (!exitCheck) return;
    exitCheck.current = () => latestMayLeave.current();
    return () => {
      exitCheck.current = null;
    };
  }, [exitCheck]);

  const primary = () => {
    if (isAbc && !editing && stage !== 'consequences') goStage(stage === 'behaviors' ? 'antecedents' : 'consequences');
    else void begin();
  };
  // Begin clicked while a field is still taking keys waits for them, then runs with what was typed.
  const settle = useTypingSettle(root);
  const latestPrimary = useRef(primary);
  latestPrimary.current = primary;

  // Keyboard: mod+Enter begins (ABC only from the last stage), mod+/ shows the shortcuts, Escape leaves.
  useSetupKeys({ beginBlocked: isAbc && !editing && stage !== 'consequences', begin, shortcutsOpen, setShortcutsOpen, leave });

  useEffect(() => {
    root.current?.querySelector<HTMLElement>('[data-autofocus]')?.focus();
  }, []);

  const beginLabel = editing ? 'Save Changes' : props.demo ? 'Begin demo' : 'Begin';
  const primaryLabel = isAbc && !editing && stage !== 'consequences' ? 'Continue' : beginLabel;
  const primaryDisabled = busy || (primaryLabel === 'Continue' ? false : editing ? false : !canBegin);
  const recipe = tagManager.draftTagSet?.startedFrom ? recipeById(tagManager.draftTagSet.startedFrom) : tagManager.selectedTagSet?.startedFrom ? recipeById(tagManager.selectedTagSet.startedFrom) : undefined;

  return (
    <div className="setup-screen" ref={root} role="region" aria-label={editing ? 'Edit template' : 'Observation setup'} onKeyDown={settle.onKeyDown}>
      <header className="setup-header">
        <button type="button" className="cv-button" onClick={() => void leave()}>
          ← Back
        </button>
        <h1>{editing ? `Edit template “${editing.name}”` : studentGiven ? `New observation · ${studentGiven.name}` : 'New observation'}</h1>
        <button type="button" className="cv-button" aria-keyshortcuts="Control+/" onClick={() => setShortcutsOpen(true)}>
          Shortcuts
        </button>
      </header>

      <div className="setup-body">
        {props.interrupted && !editing && (
          <InterruptedCard
            interrupted={props.interrupted}
            onResume={() =>
              props.interviewRecording?.isActive ? setMessage('An interview recording is in progress. Stop it before resuming an observation.') : props.onResume?.()
            }
            onDiscard={props.onDiscard}
          />
        )}

        {!studentGiven && (
          <label className="setup-field">
            <span className="setup-label">Student</span>
            <input data-autofocus className="setup-input" value={form.studentName} placeholder="Student name" onChange={(e) => set('studentName', e.target.value)} />
          </label>
        )}

        {/* The row stands from the first frame, so what loads into it later moves nothing below. */}
        {!editing && (
          <StartsRow
            templates={templates}
            templatesLoaded={templatesLoaded}
            onTemplate={applyTemplate}
            lastSession={lastSession}
            onLastSession={applyLastSession}
            fbaTargets={props.fbaTargets}
            onTargets={useTargets}
          />
        )}

        <fieldset className="setup-methods">
          <legend className="setup-label">Method</legend>
          {SETUP_METHODS.map((m) => (
            <label key={m} className="setup-method" data-checked={m === method || undefined}>
              <input type="radio" name="setup-method" value={m} checked={m === method} data-autofocus={studentGiven && m === method ? true : undefined} onChange={() => changeMethod(m)} />
              <span className="setup-method__name" data-text={methodName(m)}>
                {methodName(m)}
              </span>
            </label>
          ))}
        </fieldset>

        {isAbc && (
          <nav className="setup-stages" aria-label="ABC setup stages">
            {STAGES.map((s, i) => (
              <button key={s.id} type="button" className="setup-stage" aria-current={stage === s.id ? 'step' : undefined} onClick={() => goStage(s.id)}>
                {`${i + 1}. ${s.title}`}
              </button>
            ))}
          </nav>
        )}

        {(!isAbc || stage === 'behaviors') && (
          <>
            {profile.maxBehaviors > 0 && (
              <BehaviorEditor
                rows={form.behaviors}
                onChange={(rows) => set('behaviors', rows)}
                max={profile.maxBehaviors}
                limitNote={limitNote}
                showKeys={!isAbc}
                studentId={form.studentId}
                studentName={form.studentName}
                definitions={deps.definitions}
                confirm={(q) => ask({ title: q.title, message: q.message ?? '', confirm: q.confirm, danger: true })}
              />
            )}

            {method === 'LATENCY' && <ClockStart value={form.latencyStimulus} onChange={(v) => set('latencyStimulus', v)} />}

            <TimingSection form={form} profile={profile} count={count} set={set} setLength={setLength} />

            <OptionsSection
              form={form}
              setForm={setForm}
              profile={profile}
              count={count}
              isAbc={isAbc}
              set={set}
              lastActivitySetId={lastActivitySetId}
              limitNoteShown={limitNoteShown}
            />

          </>
        )}

        {isAbc && stage !== 'behaviors' && (
          <TagStage
            column={stage === 'antecedents' ? 'antecedent' : 'consequence'}
            manager={tagManager}
            studentId={form.studentId}
            studentFirstName={firstName(form.studentName) || null}
            provenance={provenance}
            recipe={recipe ?? null}
            pastSessions={pastSessions}
          />
        )}
      </div>

      <footer className="setup-footer">
        <div className="setup-footer__left">
          {!editing && (
            <>
              {IOA_ENABLED && <AgreementCodeButton form={form} setForm={setForm} config={config} passphrase={deps.passphrase} />}
              <button type="button" className="cv-button" onClick={() => setTemplateName(suggestedTemplateName(config()))}>
                Save as template
              </button>
              <button type="button" className="cv-button" onClick={() => void saveDefaults()}>
                Save as defaults
              </button>
              <label className="setup-inline cv-muted">
                <input type="checkbox" checked={makeDefaultMethod} onChange={(e) => setMakeDefaultMethod(e.target.checked)} />
                Make {methodName(method)} my default method
              </label>
            </>
          )}
        </div>
        <div className="setup-footer__right">
          {message && (
            <span className="setup-status" role="status">
              {message}
            </span>
          )}
          {problem && primaryLabel !== 'Continue' && !editing && (
            <span className="setup-reason" role="status">
              {problem}
            </span>
          )}
          {phoneOffered && !editing && (
            <SendToPhone method={method} peerEnabled={form.peerEnabled} setupProblem={sendProblem} getSetup={sendSetup} isDemo={props.demo ?? false} deps={sendDeps} />
          )}
          <button
            type="button"
            className="cv-button cv-primary setup-begin"
            aria-keyshortcuts="Control+Enter"
            disabled={primaryDisabled}
            onMouseDown={settle.holdFocus}
            onClick={() => settle.whenSettled(() => latestPrimary.current())}
          >
            {primaryLabel}
          </button>
        </div>
      </footer>

      {templateName !== null && <TemplateNamePopover templateName={templateName} setTemplateName={setTemplateName} saveAsTemplate={saveAsTemplate} />}

      {shortcutsOpen && <ShortcutsPopover editing={editing !== null} onClose={() => setShortcutsOpen(false)} />}
      {dialog}
    </div>
  );
}

function resolveIsAbc(method: unknown) {
  return method === 'ABC';
}
