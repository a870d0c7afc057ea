// The ABC recording screen: "e" opens an event, and the composer walks the
// observer through antecedent, behaviour and consequence with number keys for
// the tags. Keys, taps and the phone's entries all go through the one command
// interpretation; everything is kept in the crash slot as it changes.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { buildAbcManifest, buildAbcStateBody, runningStateBody, useCompanionRelay } from '../companion';
import { upsertAbcEntry } from '../../domain/recording/commandMapping';
import { abcTagSets, CatalogClashError } from '../../domain/abc/tagSetStore';
import { labelKey, type AbcColumn, type AbcConsequenceTag } from '../../domain/abc/catalogue';
import { activityDisplay, GENERAL_SET, OTHER_ID } from '../../domain/abc/activitySets';
import { commandElapsed, formatClock } from '../../domain/recording/clock';
import { useCrashSlotSave } from './crashSlot';
import { dispatchSessionCommand } from '../../domain/recording/input';
import { PhoneLinkLostBanner } from './PhoneLinkLostBanner';
import { activitySlotContent, sessionActivitySet } from '../../domain/recording/activityLog';
import {
  abcReducer, initialAbc, mergeAdditions, MAX_NUMBERED_BEHAVIORS, MAX_NUMBERED_TAGS, phoneLabels, readAbcEntries, readAdditions,
  sessionTagSet, type AbcAction, type AbcStage, type AbcState, type PhoneAbcFields,
} from '../../domain/recording/abcRecording';
import { AbcComposerView } from './AbcComposerView';
import { ActivityBar } from './ActivityBar';
import { MaskedText, type ScreenShortcut } from './frameExtras';
import { NotesPanel } from './NotesPanel';
import { newEntryId, readObservationEntries } from '../../domain/recording/observationEntries';
import { isTextField, useLiveRecording } from './RecordingFrame';
import { ContextField, WrittenFrame } from './WrittenFrame';
import type { RecordingScreenProps } from '../../domain/recording/recordingScreen';
import { runSlotContent } from '../../domain/recording/run';
import { TagSearch } from './TagSearch';
import { useActivityTracker } from './useActivityTracker';
import { useNotesLog } from './useNotesLog';
import { useScreenRun } from './useScreenRun';
import { useVoiceClipTracker } from './useVoiceClipTracker';
import { useWritingAids } from './useWritingAids';

const WARNING_MS = 600;
const columnOfStage = (stage: AbcStage): AbcColumn | null => (stage === 0 ? 'antecedent' : stage === 2 ? 'consequence' : null);

/** The ABC screen's own keys, for the shortcut list. */
const ABC_SHORTCUTS: readonly ScreenShortcut[] = [
  { keys: 'E', description: 'New event' },
  { keys: 'Shift+E', description: 'Repeat last A and C' },
  { keys: '1–8', description: 'Choose a tag or behaviour' },
  { keys: '9', description: 'Search all tags' },
  { keys: 'Tab', description: 'Next step' },
  { keys: 'Enter', description: 'Next step, or save at the last' },
  { keys: 'Ctrl+Enter', description: 'Save event' },
];

export default function AbcRecordingScreen({ config, initialState, onRunFinished, onDiscard, onOpenSettings }: RecordingScreenProps) {
  const behaviors = useMemo(() => (Array.isArray(config.behaviors) ? config.behaviors.filter((b) => b && typeof b.name === 'string') : []), [config.behaviors]);
  const tagSet = useMemo(() => sessionTagSet(config.abcTags), [config.abcTags]);
  // The activity bar is always shown here: without a set of its own the session uses the General one.
  const activitySet = useMemo(() => sessionActivitySet(config.activitySet) ?? GENERAL_SET, [config.activitySet]);
  const run = useScreenRun(initialState, null);
  const activities = useActivityTracker({ studentId: config.studentId, initialLog: initialState?.activityLog, startTime: run.clock.startTime, elapsed: run.elapsedNow });
  const notes = useNotesLog({
    initial: readObservationEntries({ logEntries: initialState?.logEntries ?? [] }),
    moment: () => ({ elapsed: run.elapsedNow(), interval: null, started: run.current().clock.started }),
    activity: () => filedActivity(),
    autoStart: run.autoStart,
  });
  const aids = useWritingAids({ studentId: config.studentId, studentName: config.studentName, teacher: config.teacher });
  const [sessionNotes, setSessionNotes] = useState(() => (typeof initialState?.sessionNotes === 'string' ? initialState.sessionNotes : config.context ?? ''));

  // The ABC state lives in a reference: a key and a phone entry between two renders each see the other.
  const { state, send, ref } = useLiveRecording<AbcState, AbcAction>(
    () => initialAbc(readAbcEntries(initialState?.abcEntries), readAdditions(initialState?.abcSessionAdditions)),
    abcReducer,
  );
  const apply = useCallback((action: AbcAction) => {
    send(action);
    return ref.current;
  }, [send, ref]);

  const filedActivity = () => {
    const current = activities.currentLog().at(-1);
    if (!current || current.endElapsed !== null) return { activity: null, activityText: null };
    return { activity: current.activity, activityText: current.activity === OTHER_ID ? current.text : activityDisplay(activitySet, current.activity, 'label') };
  };

  // --- composer ---------------------------------------------------------------------
  const composer = state.composer;
  const [searching, setSearching] = useState<AbcColumn | null>(null);
  const fields = { antecedent: useRef<HTMLTextAreaElement>(null), behavior: useRef<HTMLTextAreaElement>(null), consequence: useRef<HTMLTextAreaElement>(null) };
  const newEvent = useRef<HTMLButtonElement>(null);
  const fieldOfStage = (stage: AbcStage) => (stage === 0 ? fields.antecedent : stage === 1 ? fields.behavior : fields.consequence);

  const openNew = useCallback(() => apply({ type: 'openNew', id: newEntryId('abc'), now: Date.now(), elapsed: run.elapsedNow(), behaviors }), [apply, run, behaviors]);
  const openRepeat = useCallback(() => apply({ type: 'openRepeat', id: newEntryId('abc'), now: Date.now(), elapsed: run.elapsedNow(), behaviors }), [apply, run, behaviors]);

  const save = useCallback(() => {
    const before = ref.current;
    const wasNew = before.composer?.editingId === null;
    const filed = filedActivity();
    const after = apply({ type: 'save', set: tagSet, behaviors, ...filed });
    if (after.composer?.needsBehavior) {
      setTimeout(() => apply({ type: 'clearWarning' }), WARNING_MS);
      // Out of the text field, so that the next digit picks a behaviour.
      if (isTextField(document.activeElement)) (document.activeElement as HTMLElement).blur();
      return;
    }
    if (wasNew && after.entries.length > before.entries.length) run.autoStart();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [apply, tagSet, behaviors, run]);

  const toggleAt = (stage: AbcStage, n: number) => {
    const column = columnOfStage(stage);
    if (column) {
      const tag = (column === 'antecedent' ? tagSet.antecedents : tagSet.consequences)[n - 1];
      if (tag && n <= MAX_NUMBERED_TAGS) apply({ type: 'toggleTag', column, label: tag.label });
    } else {
      const b = behaviors[n - 1];
      if (b && n <= MAX_NUMBERED_BEHAVIORS) apply({ type: 'toggleBehavior', name: b.name, behaviors });
    }
  };

  const undo = useCallback((source: 'desktop' | 'companion' = 'desktop') => apply({ type: 'undo', source }), [apply]);

  // Keys: "e" and Shift+E open an event; inside the composer digits pick, Tab moves, Enter advances.
  useEffect(() => {
    if (run.finished || searching) return undefined;
    const onKey = (event: KeyboardEvent) => {
      if (event.defaultPrevented || event.altKey || event.metaKey) return;
      const target = event.target as HTMLElement | null;
      if (target?.closest?.('[role="dialog"], [role="alertdialog"]')) return;
      const inText = isTextField(event.target);
      const inComposer = !!target?.closest?.('.cv-abc-composer');
      const c = ref.current.composer;
      if (!c) {
        if (!inText && !event.ctrlKey && (event.key === 'e' || event.key === 'E')) {
          event.preventDefault();
          if (event.shiftKey) openRepeat();
          else openNew();
        }
        return;
      }
      if (inText && !inComposer) return; // the note composer or the context field
      if (event.ctrlKey && event.key === 'Enter') {
        event.preventDefault();
        save();
        return;
      }
      if (event.ctrlKey) return;
      if (event.key === 'Tab') {
        event.preventDefault();
        const stage = Math.max(0, Math.min(2, c.stage + (event.shiftKey ? -1 : 1))) as AbcStage;
        apply({ type: 'stage', stage });
        // A new stage starts with its tags: digits pick, and typing goes to its text field.
        if (inText) target?.blur();
        return;
      }
      if (event.key === 'Enter' && !event.shiftKey) {
        event.preventDefault();
        if (c.stage === 2) save();
        else {
          apply({ type: 'stage', stage: (c.stage + 1) as AbcStage });
          if (inText) target?.blur();
        }
        return;
      }
      if (inText) return;
      if (event.shiftKey && /^Digit[1-9]$/.test(event.code)) return; // the activity bar's keys
      if (/^[1-9]$/.test(event.key)) {
        event.preventDefault();
        const n = Number(event.key);
        if (n === 9 && c.stage !== 1) setSearching(columnOfStage(c.stage));
        else toggleAt(c.stage, n);
        return;
      }
      if (event.key.length === 1 && event.key !== ' ') {
        // Typing goes to the stage's text field, starting with this character.
        event.preventDefault();
        const field = c.stage === 0 ? 'antecedent' : c.stage === 1 ? 'behavior' : 'consequence';
        const before = field === 'behavior' ? c.draft.behaviorDescription : c.draft[field].text;
        apply({ type: 'text', field, text: before + event.key });
        fieldOfStage(c.stage).current?.focus();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [run.finished, searching, openNew, openRepeat, save, apply, tagSet, behaviors]);

  // --- phone --------------------------------------------------------------------------
  const queue = useRef<Promise<void>>(Promise.resolve());
  const fenced = useRef(false);
  const resolveLabel = useCallback(
    async (label: string, column: AbcColumn): Promise<string> => {
      const key = labelKey(label);
      const known = [...(column === 'antecedent' ? tagSet.antecedents : tagSet.consequences), ...(column === 'antecedent' ? ref.current.additions.antecedents : ref.current.additions.consequences)];
      const inSession = known.find((t) => labelKey(t.label) === key);
      if (inSession) return inSession.label;
      try {
        let tag: { id: string; label: string; category?: AbcConsequenceTag['category'] } | null = await abcTagSets.customTagByLabel(label, column, config.studentId);
        if (!tag) {
          try {
            tag = await abcTagSets.mintCustomTag({ label, column, scope: { studentId: config.studentId } });
          } catch (error) {
            if (!(error instanceof CatalogClashError)) throw error;
            tag = { id: error.catalogTag.tagId, label: error.catalogTag.label, category: error.catalogTag.category ?? null };
          }
        }
        apply({ type: 'addTag', column, tag: { id: tag.id, label: tag.label, category: tag.category ?? null } });
        return tag.label;
      } catch (error) {
        console.error(`[companionAbcDelivery] resolve failed for ${column} "${label}":`, error);
        return label;
      }
    },
    [apply, tagSet, config.studentId, ref],
  );

  const deliver = useCallback(
    (fields: PhoneAbcFields & { ts_ms?: unknown }) => {
      if (typeof fields.entry_id !== 'string' || fields.entry_id === '') return;
      queue.current = queue.current
        .then(async () => {
          const resolve = async (raw: unknown, column: AbcColumn) => {
            const labels = phoneLabels(raw);
            if (labels === null) return null;
            const out: string[] = [];
            for (const l of labels) out.push(await resolveLabel(l, column));
            return out;
          };
          const antecedentLabels = await resolve(fields.antecedent_custom_labels, 'antecedent');
          const consequenceLabels = await resolve(fields.consequence_custom_labels, 'consequence');
          const now = Date.now();
          const clock = run.current().clock;
          const elapsed = commandElapsed(fields.frozen_ts_ms, now, clock) ?? run.elapsedNow();
          const filed = filedActivity();
          const before = ref.current;
          // The custom labels go in as the session's tags they were resolved to.
          const resolved = {
            ...fields,
            ...(antecedentLabels ? { antecedent_custom_labels: antecedentLabels } : {}),
            ...(consequenceLabels ? { consequence_custom_labels: consequenceLabels } : {}),
          };
          const entries = upsertAbcEntry(before.entries, resolved, {
            behaviors, abcTags: tagSet, startTime: clock.startTime, currentActivity: filed.activity, currentActivityText: filed.activityText,
            activitySet, nowMs: now, fallbackElapsed: elapsed, resolvedElapsed: elapsed, source: 'companion',
          });
          apply({ type: 'restore', entries, additions: ref.current.additions });
          if (entries.length > before.entries.length) run.autoStart();
        })
        .catch((error) => console.error('[ABC] companion abc_tag delivery failed:', error));
    },
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [apply, behaviors, tagSet, resolveLabel, run],
  );

  const handlers = useMemo(
    () => ({
      abc_tag: (input: PhoneAbcFields) => deliver(input),
      undo: (input: { source: string }) => undo(input.source === 'companion' ? 'companion' : 'desktop'),
      pause: () => run.pause(),
      resume: () => run.start(),
      activity_change: (input: { activity?: unknown; activity_text?: unknown }) => activities.onActivityChange(input),
      end: () => void finish(),
    }),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [deliver, undo, run, activities.onActivityChange],
  );
  const voiceClip = useVoiceClipTracker({
    logTag: 'ABCRecordingScreen',
    clock: () => run.current().clock,
    finished: run.finished,
    sessionToken: run.run.sessionToken,
    notes,
  });
  const activityNow = activities.current;
  const relay = useCompanionRelay({
    logTag: 'ABCRecordingScreen',
    sessionToken: run.run.sessionToken,
    buildManifest: (sessionToken) => buildAbcManifest({ sessionToken, behaviors, abcTags: tagSet, activitySet }),
    dispatchInput: (command) => {
      if (!fenced.current && !voiceClip(command)) dispatchSessionCommand(command, handlers as never, { finished: run.current().clock.phase === 'finished' });
    },
    onRemoteEnd: () => void finish(),
    started: run.started,
    finished: run.finished,
    paused: run.started && !run.running,
    body: useMemo(
      () =>
        runningStateBody(buildAbcStateBody({ entries: state.entries, behaviors, abcTagOptions: tagSet }), {
          elapsed: run.clock.elapsed,
          paused: run.started && !run.running,
          activity: activityNow?.activity ?? null,
          activityText: activityNow?.text ?? null,
        }),
      [state.entries, behaviors, tagSet, run.clock.elapsed, run.started, run.running, activityNow],
    ),
  });

  // --- crash slot and finish -----------------------------------------------------------
  const slotContent = () => ({
    ...runSlotContent(run.current()),
    ...activitySlotContent(activities.currentLog()),
    abcEntries: ref.current.entries,
    abcSessionAdditions: ref.current.additions,
    logEntries: notes.current(),
    sessionNotes,
  });
  const { cancelPending, saveError } = useCrashSlotSave({
    build: slotContent,
    config,
    finished: run.finished,
    elapsed: run.clock.elapsed,
    deps: [state.entries, state.additions, notes.entries, sessionNotes, activities.log, run.run.pauses, run.clock.startTime, run.clock.phase],
  });

  const finishing = useRef(false);
  const finish = useCallback(async () => {
    if (finishing.current) return;
    finishing.current = true;
    fenced.current = true;
    // Phone entries already on their way are applied before the run closes.
    await queue.current;
    const after = run.finish();
    const abc = ref.current;
    const merged = mergeAdditions(tagSet, abc.additions);
    onRunFinished({
      config: { ...config, abcTags: merged },
      elapsed: after.clock.elapsed,
      startTime: after.clock.startTime,
      endTime: after.clock.endTime,
      pauses: [...after.pauses.closed],
      abcEntries: abc.entries,
      abcSessionAdditions: abc.additions,
      logEntries: notes.current(),
      activityLog: activities.closed(after.clock.elapsed),
      sessionNotes,
    });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [run, tagSet, config, onRunFinished, sessionNotes]);

  const discard = () => {
    cancelPending();
    run.pause();
    onDiscard();
  };

  // --- view ----------------------------------------------------------------------------
  const keyedOf = (column: AbcColumn) => new Map((column === 'antecedent' ? tagSet.antecedents : tagSet.consequences).slice(0, MAX_NUMBERED_TAGS).map((t, i) => [t.id, i + 1]));
  const newestFirst = [...state.entries].reverse();

  return (
    <WrittenFrame
      label="ABC recording"
      studentName={config.studentName}
      method="ABC"
      behaviors={config.behaviors}
      shortcuts={ABC_SHORTCUTS}
      run={run}
      saveError={saveError}
      headerExtra={
        <button type="button" className="cv-rec-undo" onClick={() => undo('desktop')} disabled={state.entries.length === 0}>
          Undo
        </button>
      }
      onOpenSettings={onOpenSettings}
      onUndo={() => undo('desktop')}
      onAddNote={composer ? undefined : notes.open}
      onEnd={() => void finish()}
      onDiscard={discard}
    >
      <PhoneLinkLostBanner shown={relay.linkLost} onDismiss={relay.dismissLinkLost} mainControl={() => newEvent.current} />
      <ActivityBar tracker={activities} set={activitySet} />
      <div className="cv-rec-columns">
        <div className="cv-rec-main">
          {composer ? (
            <AbcComposerView
              state={state}
              tagSet={tagSet}
              behaviors={behaviors.map((b) => b.name)}
              fields={fields}
              aids={aids}
              onStage={(stage) => apply({ type: 'stage', stage })}
              onToggle={(column, label) => apply({ type: 'toggleTag', column, label })}
              onToggleBehavior={(name) => apply({ type: 'toggleBehavior', name, behaviors })}
              onText={(field, text) => apply({ type: 'text', field, text })}
              onSearch={setSearching}
              onSave={save}
              onCancel={() => apply({ type: 'cancel' })}
            />
          ) : (
            <div className="cv-abc-start">
              <button ref={newEvent} type="button" className="cv-rec-primary cv-abc-new" onClick={openNew}>
                New event <kbd>E</kbd>
              </button>
              <button type="button" onClick={openRepeat} disabled={state.entries.length === 0}>
                Repeat last A and C <kbd>Shift+E</kbd>
              </button>
            </div>
          )}
          <section className="cv-abc-log" aria-label="Event log">
            <h2>Event log</h2>
            {state.entries.length === 0 ? (
              <div className="cv-rec-empty">
                <p>No events recorded yet.</p>
                {!composer && (
                  <button type="button" onClick={openNew}>
                    Record first ABC event
                  </button>
                )}
              </div>
            ) : (
              <table>
                <thead>
                  <tr>
                    <th scope="col">#</th>
                    <th scope="col">Time</th>
                    <th scope="col">Antecedent</th>
                    <th scope="col">Behavior</th>
                    <th scope="col">Consequence</th>
                  </tr>
                </thead>
                <tbody>
                  {newestFirst.map((e) => (
                    <tr
                      key={e.id}
                      tabIndex={0}
                      aria-label={`Edit event ${state.entries.indexOf(e) + 1}`}
                      data-draft={e._isDraft || undefined}
                      onClick={() => apply({ type: 'openEdit', id: e.id })}
                      onKeyDown={(k) => {
                        if (k.key === 'Enter') {
                          k.preventDefault();
                          k.stopPropagation();
                          apply({ type: 'openEdit', id: e.id });
                        }
                      }}
                    >
                      <td>{state.entries.indexOf(e) + 1}</td>
                      <td>{formatClock(e.elapsed)}</td>
                      <td><MaskedText text={sideText(e.antecedent.tags, e.antecedent.text)} /></td>
                      <td><MaskedText text={sideText(e.behaviors, e.behaviorDescription)} /></td>
                      <td><MaskedText text={sideText(e.consequence.tags, e.consequence.text)} /></td>
                    </tr>
                  ))}
                </tbody>
              </table>
            )}
          </section>
        </div>
        <aside className="cv-rec-aside">
          <ContextField value={sessionNotes} onChange={setSessionNotes} />
          <NotesPanel notes={notes} aids={aids} keyboard={false} />
        </aside>
      </div>
      {searching && (
        <TagSearch
          column={searching}
          keyed={keyedOf(searching)}
          studentId={config.studentId}
          onClose={() => setSearching(null)}
          onPick={(tag) => {
            const inSet = keyedOf(searching).has(tag.id);
            if (!inSet) apply({ type: 'addTag', column: searching, tag });
            apply({ type: 'toggleTag', column: searching, label: inSet ? tag.label : (ref.current.additions[searching === 'antecedent' ? 'antecedents' : 'consequences'].find((t) => labelKey(t.label) === labelKey(tag.label))?.label ?? tag.label) });
            setSearching(null);
          }}
        />
      )}
    </WrittenFrame>
  );
}

const sideText = (tags: readonly string[], text: string) => [tags.join(', '), text].filter(Boolean).join(' — ');
