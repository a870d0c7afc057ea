// The ABC part of a session's results: the antecedent–consequence diagram of
// the behaviour in view (or of all of them), and the entries table with what
// each entry reads as, the function tally and the corrections: tag edits with
// their one-click undo, and note, behaviour and time patches of the stored
// entries. The student's overrides, retag log and tag library are loaded when
// the section opens and again after every write for that student.
import { useCallback, useEffect, useMemo, useReducer, useRef, useState } from 'react';
import type { SessionRecord } from '../../data/records/session';
import { isObject, tagSlug } from '../../data/records/session';
import type { SessionsRepository } from '../../data/repositories/sessions';
import { storageRuntime, type Row } from '../../data/runtime';
import { settingsRecords, subscribeStudentRecords, type FunctionOverride, type RetagRecord, type SettingsRecordStores } from '../../data/settingsRecords';
import { storage } from '../../data/storage';
import type { ResultsEdits } from '../../domain/results/resultsEdits';
import { minutesSeconds } from '../../domain/results/statistics';
import { parseMinutesSeconds } from '../../domain/results/entryEdits';
import { behaviorsWithEntries, effectiveAbcBehavior, entriesForBehavior } from '../../domain/results/viewControls';
import { sessionActivitySet } from '../../domain/recording/activityLog';
import { AbcDiagramContent, DiagramLayoutSwitch } from './AbcDiagramContent';
import { AbcEntriesTable, TagChooser, type AbcTableGroup, type BehaviorMenu, type TagMenu, type TimeMenu } from './AbcEntriesTable';
import { builtInTagSets, TEACHER_FORM_PURPOSE, type AbcCategory } from '../../domain/abc/catalogue';
import { categoryMap as buildCategoryMap, functionCounts, functionOverrideStore, overridesMap, type CategoryMap, type CodedEntry, type OverridesMap } from './coding';
import { AbcEntryCards } from './AbcEntryCards';
import { behaviorInfos } from '../../domain/results/summaries';
import { FunctionReading } from './FunctionReading';
import { RecodePopover } from './RecodePopover';
import { aloneWithCounts, aloneWithText, diagramLayout, type DiagramEntry, type DiagramLayoutChoice } from './diagram';
import { abcTableRows, definitionOf, editedEntryIds, type AbcTableEntry, type AbcTableRow, type TagOption } from './entriesTable';
import { groupByOptions, groupEntries, shortDateLabel, type CardEntry, type EntryGrouping, type WriteStatus } from './entryGroups';
import { patchAbcEntry, patchStoredEntries, type AbcEntryChange } from './entryPatch';
import { FunctionCountLine, InfoButton } from './FunctionCountLine';
import { createUndoMark, retagStore, type AbcPart, type RetagUndoSlot } from './retag';
import type { QueueRuntime } from './studentQueue';
import { candidateNamedBy, type ResolvedAbcTagSet } from '../../domain/abc/tagSets';
import { abcTagSets } from '../../domain/abc/tagSetStore';

export const ABC_PAIRINGS_TITLE = 'Antecedents and Consequences';
export const ABC_PAIRINGS_INFO_LABEL = 'How to read the antecedents and consequences diagram';
export const PAIRINGS_TIP_ALL = 'Hover or focus a trigger or outcome in any behavior to see its exact pairings.';
export const PAIRINGS_TIP_ONE = 'Hover or focus a trigger or outcome to see its exact pairings.';
export const ABC_ENTRIES_TITLE = 'ABC Entries';
export const TAG_LIBRARY_FAILED_LOG = '[abc tag library] failed to load ABC tag sets';
const TIME_FORM = 'm:ss';

const list = (value: unknown): unknown[] => (Array.isArray(value) ? value : []);
const namesOf = (entry: AbcTableEntry): string[] => (Array.isArray(entry.behaviors) ? entry.behaviors.filter((b): b is string => typeof b === 'string') : []);

// Which entries are in view

/** The summary's note when some entry names more than one behaviour: "{total} events · {k} included more than one behavior". */
export function abcOverlapNote(entries: readonly AbcTableEntry[]): string | null {
  const several = entries.filter((e) => new Set(namesOf(e)).size > 1).length;
  return several > 0 ? `${entries.length} ${entries.length === 1 ? 'event' : 'events'} · ${several} included more than one behavior` : null;
}

// Tag options of the table

interface SideTag {
  label: string;
  id?: string;
}

function tagsOfSet(set: unknown, part: AbcPart): SideTag[] {
  const side = isObject(set) ? set[part === 'antecedent' ? 'antecedents' : 'consequences'] : undefined;
  return list(side).flatMap((tag): SideTag[] => {
    if (typeof tag === 'string') return [{ label: tag }];
    if (isObject(tag) && typeof tag.label === 'string') return [{ label: tag.label, ...(typeof tag.id === 'string' && tag.id ? { id: tag.id } : {}) }];
    return [];
  });
}

function usedTags(entries: readonly AbcTableEntry[], part: AbcPart): SideTag[] {
  return entries.flatMap((entry) => {
    const side = entry[part];
    const labels = list(side?.tags);
    const ids = list(side?.tagIds);
    return labels.flatMap((label, i): SideTag[] => (typeof label === 'string' ? [{ label, ...(typeof ids[i] === 'string' && ids[i] ? { id: ids[i] as string } : {}) }] : []));
  });
}

export interface TagOptionSources {
  /** The session's tag set (`abcTags`). */
  sessionTags: unknown;
  entries: readonly AbcTableEntry[];
  /** The student's sets: the one selected for the student first. */
  library: readonly Pick<ResolvedAbcTagSet, 'antecedents' | 'consequences'>[];
  categoryMap: CategoryMap;
}

/**
 * The tags the chooser offers, per side, each label once (its first
 * occurrence kept): the built-in Standard set, the session's set, the tags the
 * entries use, then the student's library.
 */
export function abcTagOptions({ sessionTags, entries, library, categoryMap }: TagOptionSources): { antecedent: TagOption[]; consequence: TagOption[] } {
  const standard = builtInTagSets().find((s) => s.name === 'Standard');
  const side = (part: AbcPart): TagOption[] => {
    const seen = new Set<string>();
    const out: TagOption[] = [];
    const sources = [tagsOfSet(standard, part), tagsOfSet(sessionTags, part), usedTags(entries, part), ...library.map((set) => tagsOfSet(set, part))];
    for (const tag of sources.flat()) {
      if (seen.has(tag.label)) continue;
      seen.add(tag.label);
      const option: TagOption = { label: tag.label, id: tag.id ?? tagSlug(tag.label) };
      if (part === 'consequence') option.category = (categoryMap.get(tag.label) ?? null) as AbcCategory | null;
      const definition = definitionOf(tag.label);
      if (definition) option.definition = definition;
      out.push(option);
    }
    return out;
  };
  return { antecedent: side('antecedent'), consequence: side('consequence') };
}

/** The sets available to the student, the one selected for the student first; fails when the sets cannot be read. */
export async function studentTagLibrary(studentId: string): Promise<ResolvedAbcTagSet[]> {
  const sets = (await abcTagSets.studentTagSets(studentId)).filter((s) => s.purpose !== TEACHER_FORM_PURPOSE);
  const { selectedId } = await abcTagSets.resolveSetupTagSets({ studentId });
  const selected = candidateNamedBy(sets, selectedId);
  return selected ? [selected, ...sets.filter((s) => s !== selected)] : sets;
}

// The section

export interface AbcSectionDeps {
  sessions: Pick<SessionsRepository, 'get' | 'update'>;
  stores: Pick<SettingsRecordStores, 'functionOverrides' | 'retagLog'>;
  runtime: QueueRuntime;
  loadTagLibrary: (studentId: string) => Promise<ResolvedAbcTagSet[]>;
}

const defaultDeps = (): AbcSectionDeps => ({ sessions: storage.sessions, stores: settingsRecords, runtime: storageRuntime, loadTagLibrary: studentTagLibrary });

export interface AbcResultsSectionProps {
  session: SessionRecord;
  /** The stored session's id; null while it is not saved (no corrections then). */
  sessionId: string | null;
  /** The configured behaviours with their colours, in order. */
  behaviors: readonly { name: string; color: string }[];
  /** The session's entries after the activity filter; all of them when left out. */
  entries?: readonly AbcTableEntry[];
  /** The behaviour chosen in the view controls (null or left out: all behaviours); read as the effective behaviour. */
  activeBehavior?: string | null;
  edits?: ResultsEdits;
  deps?: Partial<AbcSectionDeps>;
  /** Beside an open write-up: the narrow layout, whose quotes go into the write-up. */
  rail?: AbcWriteUpRail;
}

/** What an open write-up hands the section beside it. */
export interface AbcWriteUpRail {
  /** A finished write-up takes no quotes. */
  readOnly: boolean;
  /** Puts a quoted entry's sentence into the write-up at its cursor. */
  onQuote: (text: string) => void;
  /** The entry's Write action in the write-up (none when left out or null). */
  writeStatusOf?: (entry: CardEntry) => WriteStatus | null;
  /** Has the local model write the entry up (again, with `rewrite`). */
  onWrite?: (entry: CardEntry, options: { rewrite: boolean }) => void;
  canRewrite?: boolean;
}

export const BEHAVIOR_DEFINITION_TITLE = 'Behavior Definition';
export const DEFINITIONS_VARIED = 'Definitions varied across sessions.';

/** Where the entries in view were recorded (a session, by its label) and the behaviours it was set up with. */
export interface DefinitionSource {
  label: string;
  behaviors: unknown;
}

/** The definition each source gave the behaviour, in order; sources that gave it none are left out. */
export function behaviorDefinitions(sources: readonly DefinitionSource[], name: string): { source: string; definition: string }[] {
  return sources.flatMap(({ label, behaviors }) =>
    behaviorInfos(behaviors)
      .filter((b) => b.name === name && typeof b.definition === 'string' && b.definition.trim() !== '')
      .map((b) => ({ source: label, definition: (b.definition as string).trim() })),
  );
}

/** The behaviour in bold with its definition, or, when the sources defined it differently, each source's definition. */
export function BehaviorDefinitionCard({ name, sources }: { name: string; sources: readonly DefinitionSource[] }) {
  const used = behaviorDefinitions(sources, name);
  const varied = new Set(used.map((d) => d.definition)).size > 1;
  return (
    <section className="cv-results-region" aria-label={BEHAVIOR_DEFINITION_TITLE}>
      <div className="cv-results-region-head">
        <h2>{BEHAVIOR_DEFINITION_TITLE}</h2>
      </div>
      {varied ? (
        <>
          <p>{DEFINITIONS_VARIED}</p>
          <ul className="cv-abc-definitions">
            {used.map(({ source, definition }, i) => (
              <li key={i}>{`${source}: ${definition}`}</li>
            ))}
          </ul>
        </>
      ) : (
        <p>
          <strong>{name}</strong>
          {used.length > 0 ? ` ${used[0].definition}` : ''}
        </p>
      )}
    </section>
  );
}

export function AbcResultsSection({ session, sessionId, behaviors, entries: given, activeBehavior = null, edits, deps: givenDeps, rail }: AbcResultsSectionProps) {
  const deps = useRef<AbcSectionDeps>({ ...defaultDeps(), ...givenDeps }).current;
  const studentId = typeof session.studentId === 'string' && session.studentId !== '' ? session.studentId : null;
  const studentName = typeof session.studentName === 'string' ? session.studentName : null;
  const allEntries = useMemo(() => (given ?? (list(session.abcEntries).filter(isObject) as AbcTableEntry[])) as AbcTableEntry[], [given, session.abcEntries]);
  const names = useMemo(() => behaviors.map((b) => b.name), [behaviors]);
  const colorOf = useCallback((name: string) => behaviors.find((b) => b.name === name)?.color ?? behaviors[0]?.color ?? '#2f6db5', [behaviors]);
  const effective = effectiveAbcBehavior(activeBehavior, behaviorsWithEntries(names, allEntries));
  const inView = useMemo(() => entriesForBehavior(allEntries, effective), [allEntries, effective]);
  const sessionTags = session.abcTags ?? (isObject(session.config) ? session.config.abcTags : undefined);
  const map = useMemo(() => buildCategoryMap(sessionTags), [sessionTags]);

  // The student's records, kept current by every write anywhere for that student.
  const [overrideList, setOverrideList] = useState<FunctionOverride[]>([]);
  const [log, setLog] = useState<RetagRecord[]>([]);
  const [library, setLibrary] = useState<ResolvedAbcTagSet[]>([]);
  useEffect(() => {
    if (!studentId) return;
    let live = true;
    const loadOverrides = () =>
      void deps.stores.functionOverrides.read(studentId).then(
        (records) => live && setOverrideList(records),
        (error: unknown) => console.error('[abc results] failed to load the function overrides', error),
      );
    const loadLog = () =>
      void deps.stores.retagLog.read(studentId).then(
        (records) => live && setLog(records),
        (error: unknown) => console.error('[abc results] failed to load the retag log', error),
      );
    const loadLibrary = () =>
      void deps.loadTagLibrary(studentId).then(
        (sets) => live && setLibrary(sets),
        (error: unknown) => {
          console.error(TAG_LIBRARY_FAILED_LOG, error);
          if (live) setLibrary([]);
        },
      );
    loadOverrides();
    loadLog();
    loadLibrary();
    const stops = [
      subscribeStudentRecords('functionOverrides', studentId, loadOverrides),
      subscribeStudentRecords('retagLog', studentId, loadLog),
      subscribeStudentRecords('abcTags', studentId, loadLibrary),
    ];
    return () => {
      live = false;
      for (const stop of stops) stop();
    };
  }, [studentId, deps]);

  const overrides = useMemo(() => overridesMap(overrideList), [overrideList]);
  const edited = useMemo(() => editedEntryIds(log), [log]);
  const overrideStore = useMemo(() => functionOverrideStore({ stores: deps.stores, runtime: deps.runtime }, studentId), [deps, studentId]);

  // The latest tag edit's undo; one edit or undo at a time.
  const [, repaint] = useReducer((n: number) => n + 1, 0);
  const mark = useMemo(() => createUndoMark(repaint), []);
  const retag = useMemo(() => retagStore({ sessions: deps.sessions, stores: deps.stores, runtime: deps.runtime }), [deps]);

  const saved = sessionId !== null && !!edits;
  const tagMenu: TagMenu | undefined = useMemo(() => {
    if (!saved || !studentId) return undefined;
    const options = abcTagOptions({ sessionTags, entries: allEntries, library, categoryMap: map });
    const target = (row: AbcTableRow) => ({ studentId, sessionId, entry: row.source as Row & { id?: string } });
    const run = (operation: () => Promise<RetagUndoSlot | null>) =>
      mark.guardEdit(async () => {
        const slot = await operation();
        if (slot) {
          mark.set({
            entryId: slot.entryId,
            part: slot.part,
            undo: async () => {
              await retag.undoRetag(studentId, slot);
              await edits!.reload();
            },
          });
        }
        await edits!.reload();
        return slot;
      });
    return {
      options,
      canEdit: (row) => typeof row.source.id === 'string' && row.source.id !== '',
      commit: (row, part, index, candidate) => run(() => retag.commitRetag(target(row), part, index, candidate)),
      add: (row, part, candidate) => run(() => retag.addTag(target(row), part, candidate)),
      remove: (row, part, index) => run(() => retag.removeTag(target(row), part, index)),
      collision: (row, part, index) => {
        if (part !== 'consequence' || typeof row.source.id !== 'string') return false;
        const tagId = list(row.source.consequence?.tagIds)[index];
        return typeof tagId === 'string' && !!overrides.get(row.source.id)?.has(tagId);
      },
    };
  }, [saved, studentId, sessionId, sessionTags, allEntries, library, map, mark, retag, edits, overrides]);

  // Notes, behaviours and times: the stored entry is patched by id; the screen shows the change at once.
  const latest = useRef(session.abcEntries);
  latest.current = session.abcEntries;
  const patching = !!(sessionId && edits?.patchAbcEntry);
  const update = useCallback(
    async (row: AbcTableRow, change: AbcEntryChange) => {
      const id = row.source.id;
      if (!edits?.patchAbcEntry || typeof id !== 'string' || id === '') return;
      mark.clear();
      const original = list(latest.current).find((e) => isObject(e) && e.id === id);
      const shown = patchStoredEntries(list(latest.current), id, (entry) => patchAbcEntry(entry, change));
      if (shown) edits.show({ abcEntries: shown });
      try {
        await edits.patchAbcEntry(id, (entry) => patchAbcEntry(entry, change));
      } catch {
        // The write did not land: the entry goes back to what it was (the screen's alert says the save failed).
        const reverted = patchStoredEntries(list(latest.current), id, () => (original as Row) ?? null);
        if (reverted) edits.show({ abcEntries: reverted });
      }
    },
    [edits, mark],
  );
  const canPatch = (row: AbcTableRow) => patching && typeof row.source.id === 'string' && row.source.id !== '';
  const behaviorMenu: BehaviorMenu | undefined = patching ? { session: names, targets: [], targetsLabel: 'Targets', canEdit: canPatch } : undefined;
  const timeMenu: TimeMenu | undefined = patching ? { parse: parseMinutesSeconds, form: TIME_FORM, canEdit: canPatch } : undefined;

  // Rows in time order, grouped as chosen.
  const [grouping, setGrouping] = useState<EntryGrouping>('session');
  const chronological = useMemo(
    () => inTimeOrder(inView),
    [inView],
  );
  const rows = useMemo(() => abcTableRows(chronological, { formatTime: minutesSeconds, categoryMap: map, overrides, editedIds: edited }), [chronological, map, overrides, edited]);
  const groupOptions = groupByOptions(chronological, 'chronological');
  const activeGrouping = groupOptions.find((o) => o.value === grouping)?.disabled ? 'session' : grouping;
  const groups: AbcTableGroup[] | null = useMemo(() => {
    const found = groupEntries(chronological, activeGrouping, { presentation: 'chronological', categoryMap: map, overrides, activitySet: sessionActivitySet(session.activitySet) });
    return found ? found.map((g) => ({ label: g.label, meta: g.meta, rows: g.positions })) : null;
  }, [chronological, activeGrouping, map, overrides, session.activitySet]);
  const counts = useMemo(() => functionCounts(inView, map, overrides), [inView, map, overrides]);

  if (allEntries.length === 0) return null;
  if (rail) {
    return (
      <ComposeRail
        session={session}
        entries={allEntries}
        names={names}
        colorOf={colorOf}
        activeBehavior={activeBehavior}
        categoryMap={map}
        overrides={overrides}
        edited={edited}
        rail={rail}
        tagMenu={tagMenu}
      />
    );
  }
  return (
    <>
      <PairingsCard entries={allEntries as DiagramEntry[]} names={names} effective={effective} colorOf={colorOf} tourStep="tour-sankey" />
      <section className="cv-results-region" aria-label={ABC_ENTRIES_TITLE}>
        <div className="cv-results-region-head">
          <h2>{ABC_ENTRIES_TITLE}</h2>
          <div className="cv-abc-group-by" data-tour="tour-function">
            <span id="cv-abc-group-by-label">Group by</span>
            <div role="group" aria-labelledby="cv-abc-group-by-label" className="cv-results-switch">
              {groupOptions.map((option) => (
                <button key={option.value} type="button" aria-pressed={activeGrouping === option.value} disabled={option.disabled} title={option.title} onClick={() => setGrouping(option.value)}>
                  {option.label}
                </button>
              ))}
            </div>
          </div>
        </div>
        <AbcEntriesTable
          rows={rows}
          groups={groups}
          tagMenu={tagMenu}
          behaviorMenu={behaviorMenu}
          timeMenu={timeMenu}
          update={patching ? update : undefined}
          undoMark={tagMenu ? mark : undefined}
          functionCell={(row, cell) => (
            <RecodePopover
              entry={row.source as CodedEntry}
              categoryMap={map}
              overrides={overrides}
              entriesInView={inView as CodedEntry[]}
              studentId={studentId}
              studentName={studentName}
              sessionSaved={saved}
              inComposeRail={false}
              store={overrideStore}
              // A recode clears the latest tag edit's undo; the overrides reload through their listener.
              onChanged={mark.clear}
              edited={!!row.edited}
            >
              {row.readsAs && <FunctionReading reading={row.readsAs} edited={!!row.edited} onAddConsequenceTags={cell.addConsequenceTags} />}
            </RecodePopover>
          )}
          showFunction
          gapWalk={!!tagMenu}
          colorOf={colorOf}
          activeBehavior={effective}
        />
        <FunctionCountLine entryCount={inView.length} counts={counts} />
      </section>
    </>
  );
}

/**
 * The section beside a write-up: the definition of one behaviour (the one in
 * view, or the first with entries when all are), its entries as cards that
 * can be quoted into the write-up, and its diagram.
 */
function ComposeRail({
  session,
  entries,
  names,
  colorOf,
  activeBehavior,
  categoryMap: map,
  overrides,
  edited,
  rail,
  tagMenu,
}: {
  session: SessionRecord;
  entries: readonly AbcTableEntry[];
  names: string[];
  colorOf: (name: string) => string;
  activeBehavior: string | null;
  categoryMap: CategoryMap;
  overrides: OverridesMap;
  edited: ReadonlySet<string>;
  rail: AbcWriteUpRail;
  tagMenu?: TagMenu;
}) {
  const [grouping, setGrouping] = useState<EntryGrouping>('session');
  const railBehavior = effectiveAbcBehavior(activeBehavior, behaviorsWithEntries(names, entries), { besideWriteUp: true });
  const railEntries = useMemo(
    () => inTimeOrder(entriesForBehavior(entries, railBehavior)),
    [entries, railBehavior],
  );
  const sessionDate = shortDateLabel(typeof session.date === 'string' ? Date.parse(session.date) : NaN);
  return (
    <div className="cv-abc-rail">
      {railBehavior && <BehaviorDefinitionCard name={railBehavior} sources={[{ label: sessionDate || 'This session', behaviors: session.behaviors }]} />}
      <AbcEntryCards
        entries={railEntries as CardEntry[]}
        grouping={grouping}
        onGroupingChange={setGrouping}
        presentation="chronological"
        activitySet={sessionActivitySet(session.activitySet)}
        categoryMap={map}
        overrides={overrides}
        editedEntryIds={edited}
        formatTime={(e) => minutesSeconds(Number(e.elapsed) || 0)}
        dateLabel={sessionDate ? () => sessionDate : undefined}
        behaviorColor={colorOf}
        readOnly={rail.readOnly}
        onQuote={(quote) => rail.onQuote(quote.text)}
        writeStatusOf={rail.writeStatusOf}
        onWrite={rail.onWrite}
        canRewrite={rail.canRewrite}
        renderTagChip={
          tagMenu && !rail.readOnly
            ? (entry, side, label, index) => <RailTagChip key={`${side}-${index}-${label}`} entry={entry} part={side} label={label} index={index} tagMenu={tagMenu} />
            : undefined
        }
      />
      <PairingsCard entries={entries as DiagramEntry[]} names={names} effective={railBehavior} colorOf={colorOf} />
    </div>
  );
}

/** A tag on a card beside the write-up: pressing it opens the same chooser as in the table, to swap, add or remove. */
function RailTagChip({ entry, part, label, index, tagMenu }: { entry: CardEntry; part: AbcPart; label: string; index: number; tagMenu: TagMenu }) {
  const [mode, setMode] = useState<'closed' | 'swap' | 'add'>('closed');
  const chip = useRef<HTMLButtonElement>(null);
  const row = { source: entry } as unknown as AbcTableRow;
  if (!tagMenu.canEdit(row)) return <span className="cv-abc-tag">{label}</span>;
  const close = () => {
    setMode('closed');
    requestAnimationFrame(() => chip.current?.focus());
  };
  return (
    <span className="cv-abc-rail-chip">
      <button ref={chip} type="button" className="cv-abc-tag cv-abc-tag--button" aria-haspopup="listbox" aria-expanded={mode !== 'closed'} onClick={() => setMode('swap')}>
        {label}
      </button>
      {mode !== 'closed' && (
        <TagChooser
          part={part}
          options={tagMenu.options[part]}
          current={mode === 'swap' ? label : null}
          collision={mode === 'swap' && !!tagMenu.collision?.(row, part, index)}
          onChoose={async (choice) => {
            if (choice.kind === 'same') return close();
            if (choice.kind === 'add-another') return setMode('add');
            if (choice.kind === 'remove') await tagMenu.remove(row, part, index);
            else if (mode === 'swap') await tagMenu.commit(row, part, index, choice.candidate);
            else await tagMenu.add(row, part, choice.candidate);
            close();
          }}
          onClose={close}
          onMove={close}
        />
      )}
    </span>
  );
}

/** Entries by their time into the session; entries at the same time keep their order (the sort is stable). */
const inTimeOrder = <E extends { elapsed?: unknown }>(entries: readonly E[]): E[] => [...entries].sort((a, b) => (Number(a.elapsed) || 0) - (Number(b.elapsed) || 0));

/** The diagram card: all behaviours with the layout switch, or the one behaviour in view with its alone/with counts. */
function PairingsCard({
  entries,
  names,
  effective,
  colorOf,
  tourStep,
}: {
  entries: DiagramEntry[];
  names: string[];
  effective: string | null;
  colorOf: (name: string) => string;
  /** The results tour points here; the copy beside a write-up is not a stop of it. */
  tourStep?: string;
}) {
  const [layout, setLayout] = useState<DiagramLayoutChoice>('separate');
  const plan = diagramLayout(entries, names, effective, layout);
  const single = effective !== null;
  const counts = single ? aloneWithText(aloneWithCounts(entries, effective, plan.behaviorNames), 'event') : null;
  return (
    <section className="cv-results-region" aria-label={ABC_PAIRINGS_TITLE} data-tour={tourStep}>
      <div className="cv-results-region-head">
        <h2>{ABC_PAIRINGS_TITLE}</h2>
        <InfoButton label={ABC_PAIRINGS_INFO_LABEL} tip={plan.showToggle ? PAIRINGS_TIP_ALL : PAIRINGS_TIP_ONE} />
        {plan.showToggle && <DiagramLayoutSwitch layout={plan.layout} combinedAvailable={plan.combinedAvailable} onChange={setLayout} />}
      </div>
      {counts && (
        <p className="cv-abc-separate__with">
          {counts.line}
          {counts.note && <span className="cv-abc-separate__note"> {counts.note}</span>}
        </p>
      )}
      <AbcDiagramContent entries={entries} behaviors={names} active={effective} layout={plan.layout} onLayoutChange={setLayout} colorOf={colorOf} showLayoutSwitch={false} />
    </section>
  );
}
