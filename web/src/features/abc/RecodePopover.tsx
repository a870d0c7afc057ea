// The function cell of an ABC entry as a button that opens the recode
// popover: per consequence tag, the four functions as radio choices. A choice
// is stored at once as the student's override; the popover then offers to
// undo it and to widen it to the other entries in view that still read the
// old way. What it shows follows the writes: a failed write puts back what
// was shown before it and says so. Closing it forgets its changes (they stay
// stored; only the Undo and Apply offers go).
import * as Popover from '@radix-ui/react-popover';
import { useId, useRef, useState, type ReactNode } from 'react';
import {
  changeFunctionName,
  entryReadsAs,
  FUNCTIONS,
  functionWord,
  recodeFooter,
  resolveEntryFunctions,
  widenTargets,
  type AbcFunction,
  type CategoryMap,
  type CodedEntry,
  type FunctionOverrideStore,
  type OverridesMap,
  type RecodeSlot,
} from './coding';
import { FunctionReading } from './FunctionReading';
import './recodePopover.css';

export const RECODE_FAILED_TEXT = 'Could not save the function change. Try again.';

export interface RecodeConditions {
  /** The view belongs to a student (overrides are kept per student). */
  studentId: string | null | undefined;
  /** The session is saved, so its entries can be corrected. */
  sessionSaved: boolean;
  /** The view is the write-up rail, where entries are only quoted. */
  inComposeRail: boolean;
}

export interface RecodePopoverProps extends RecodeConditions {
  entry: CodedEntry;
  categoryMap: CategoryMap;
  /** The student's overrides as the view last loaded them. */
  overrides: OverridesMap;
  /** The entries of the selected behaviour, for widening a change. */
  entriesInView: readonly CodedEntry[];
  studentName?: string | null;
  /** The student's override store (built for `studentId`). */
  store: FunctionOverrideStore;
  /** After every write from the popover: the section clears its latest tag-edit undo and reloads. */
  onChanged: () => void;
  /** The entry has tag edits in the retag log (shown as "· edited"). */
  edited?: boolean;
  /** What the cell shows when it is not a button; by default the entry's reading. */
  children?: ReactNode;
}

const distinctTagIds = (entry: CodedEntry): { tagId: string; label: string }[] => {
  const ids = Array.isArray(entry.consequence?.tagIds) ? entry.consequence.tagIds : [];
  const labels = Array.isArray(entry.consequence?.tags) ? entry.consequence.tags : [];
  const seen = new Map<string, string>();
  ids.forEach((id, i) => {
    if (typeof id === 'string' && id !== '' && !seen.has(id)) seen.set(id, labels[i] ?? id);
  });
  return [...seen].map(([tagId, label]) => ({ tagId, label }));
};

/** Whether an entry's function cell is a recode button. */
export function canRecode(entry: CodedEntry, map: CategoryMap, overrides: OverridesMap | null, conditions: RecodeConditions): boolean {
  if (!conditions.studentId || !conditions.sessionSaved || conditions.inComposeRail) return false;
  if (!entry.id || distinctTagIds(entry).length === 0) return false;
  const reading = entryReadsAs(entry, map, overrides);
  return reading.functions.length > 0 || reading.repair === 'uncategorized';
}

const wordOrUncategorized = (fn: AbcFunction | null) => (fn ? functionWord(fn) : 'Uncategorized');

function withoutOverride(overrides: OverridesMap, entryId: string, tagId: string): OverridesMap {
  const own = overrides.get(entryId);
  if (!own?.has(tagId)) return overrides;
  const next = new Map(overrides);
  const tags = new Map(own);
  tags.delete(tagId);
  next.set(entryId, tags);
  return next;
}

/** A tag's change since the popover opened. */
interface GroupChange {
  /** The function when the popover opened. */
  previous: AbcFunction | null;
  /** The first stored change: what it replaced is what Undo puts back. */
  slot: RecodeSlot;
  targets: CodedEntry[];
  widened: RecodeSlot | null;
}

export function RecodePopover(props: RecodePopoverProps) {
  const { entry, categoryMap: map, overrides, studentName, edited = false, children } = props;
  const reading = entryReadsAs(entry, map, overrides);
  if (!canRecode(entry, map, overrides, props)) return <>{children ?? <FunctionReading reading={reading} edited={edited} />}</>;
  return <RecodeButton {...props} reading={reading} studentName={studentName} />;
}

function RecodeButton(props: RecodePopoverProps & { reading: ReturnType<typeof entryReadsAs> }) {
  const { entry, categoryMap: map, overrides, entriesInView, studentName, store, onChanged, reading, edited = false, children } = props;
  const [open, setOpen] = useState(false);
  // What the popover shows as chosen, ahead of the view's reload; cleared on close.
  const [chosen, setChosen] = useState<Map<string, AbcFunction | null>>(new Map());
  const [changes, setChanges] = useState<Map<string, GroupChange>>(new Map());
  const [busy, setBusy] = useState<Set<string>>(new Set());
  const [failed, setFailed] = useState(false);
  // The latest choice per tag: a late failure of an earlier one leaves a later choice shown.
  const latest = useRef(new Map<string, number>());
  const openedAt = useRef(new Map<string, AbcFunction | null>());
  // Each opening is a fresh start: writes still running when it closes no longer change what it shows.
  const opening = useRef(0);
  const content = useRef<HTMLDivElement>(null);
  const titleId = useId();
  const tags = distinctTagIds(entry);
  const resolution = resolveEntryFunctions(entry, map, overrides);
  const storedCurrent = (tagId: string) => resolution.tagResolutions.get(tagId) ?? null;
  const current = (tagId: string) => (chosen.has(tagId) ? chosen.get(tagId)! : storedCurrent(tagId));
  /** The tag's own function when an override (stored, or just chosen here) sets another one. */
  const suggestion = (tagId: string): AbcFunction | null => {
    const own = resolveEntryFunctions(entry, map, withoutOverride(overrides, entry.id!, tagId)).tagResolutions.get(tagId) ?? null;
    const overridden = chosen.has(tagId) ? chosen.get(tagId) !== own : resolution.overriddenTagIds.has(tagId);
    return overridden ? own : null;
  };

  const setOpenState = (next: boolean) => {
    setOpen(next);
    if (next) openedAt.current = new Map(tags.map((t) => [t.tagId, storedCurrent(t.tagId)]));
    else {
      opening.current++;
      setChosen(new Map());
      setChanges(new Map());
      setFailed(false);
      setBusy(new Set());
      latest.current.clear();
    }
  };

  const setChosenFor = (tagId: string, fn: AbcFunction | null) => setChosen((m) => new Map(m).set(tagId, fn));
  const dropChange = (tagId: string) =>
    setChanges((m) => {
      const next = new Map(m);
      next.delete(tagId);
      return next;
    });
  const setBusyFor = (tagId: string, on: boolean) =>
    setBusy((s) => {
      const next = new Set(s);
      if (on) next.add(tagId);
      else next.delete(tagId);
      return next;
    });

  /** One write; `operation` shows its outcome only while `shown()` holds. */
  const run = async (tagId: string, operation: (shown: () => boolean) => Promise<void>, putBack: () => void) => {
    const mine = opening.current;
    const shown = () => opening.current === mine;
    setFailed(false);
    setBusyFor(tagId, true);
    try {
      await operation(shown);
    } catch (error) {
      console.error('Function recode failed', error);
      if (shown()) {
        putBack();
        setFailed(true);
      }
    } finally {
      if (shown()) setBusyFor(tagId, false);
      onChanged();
    }
  };

  const choose = (tagId: string, fn: AbcFunction) => {
    const before = current(tagId);
    if (fn === before) return;
    const token = (latest.current.get(tagId) ?? 0) + 1;
    latest.current.set(tagId, token);
    setChosenFor(tagId, fn);
    void run(
      tagId,
      async (shown) => {
        const slot = await store.recode(entry, tagId, fn, map);
        if (!shown()) return;
        const previous = openedAt.current.get(tagId) ?? null;
        if (fn === previous) {
          // Back where it was when the popover opened: nothing left to undo or widen.
          if (latest.current.get(tagId) === token) dropChange(tagId);
          return;
        }
        if (!slot) return;
        const others = new Set(widenTargets(entriesInView, entry, tagId, previous, map, overrides).map((t) => t.entryId));
        const targets = entriesInView.filter((e) => e.id !== undefined && others.has(e.id));
        // The first stored change since opening is the one Undo goes back from; later ones keep it.
        setChanges((m) => (m.has(tagId) ? m : new Map(m).set(tagId, { previous, slot, targets, widened: null })));
      },
      () => {
        if (latest.current.get(tagId) === token) setChosenFor(tagId, before);
      },
    );
  };

  const apply = (tagId: string) => {
    const change = changes.get(tagId);
    const to = current(tagId);
    if (!change || !to || change.targets.length === 0) return;
    void run(
      tagId,
      async (shown) => {
        const widened = await store.widen(entry, tagId, to, change.targets, map);
        if (!shown()) return;
        setChanges((m) => new Map(m).set(tagId, { ...change, widened: widened ?? { inserted: [], replaced: [] } }));
      },
      () => {},
    );
  };

  const undo = (tagId: string) => {
    const change = changes.get(tagId);
    if (!change) return;
    const token = (latest.current.get(tagId) ?? 0) + 1;
    latest.current.set(tagId, token);
    void run(
      tagId,
      async (shown) => {
        await store.undoChange({ entry, tagId, slot: change.slot, widened: change.widened }, map);
        if (!shown() || latest.current.get(tagId) !== token) return;
        setChosenFor(tagId, change.previous);
        dropChange(tagId);
      },
      () => {},
    );
  };

  const focusChecked = (event: Event) => {
    event.preventDefault();
    const root = content.current;
    const target = root?.querySelector<HTMLInputElement>('input[type="radio"]:checked') ?? root?.querySelector<HTMLInputElement>('input[type="radio"]');
    target?.focus();
  };

  const several = tags.length > 1;
  return (
    <Popover.Root open={open} onOpenChange={setOpenState}>
      <Popover.Trigger asChild>
        <button type="button" className="cv-recode-trigger" aria-label={changeFunctionName(reading)}>
          {children ?? <FunctionReading reading={reading} edited={edited} />}
        </button>
      </Popover.Trigger>
      <Popover.Portal>
        <Popover.Content
          ref={content}
          className="cv-popover cv-recode-popover"
          aria-labelledby={several ? undefined : titleId}
          aria-label={several ? 'Function' : undefined}
          align="start"
          side="bottom"
          sideOffset={4}
          collisionPadding={12}
          onOpenAutoFocus={focusChecked}
        >
          {!several && (
            <h3 id={titleId} className="cv-recode-popover__title">
              Function
            </h3>
          )}
          {tags.map(({ tagId, label }) => (
            <TagGroup
              key={tagId}
              tagId={tagId}
              heading={several ? label : null}
              current={current(tagId)}
              suggested={suggestion(tagId)}
              change={changes.get(tagId) ?? null}
              busy={busy.has(tagId)}
              onChoose={(fn) => choose(tagId, fn)}
              onUndo={() => undo(tagId)}
              onApply={() => apply(tagId)}
            />
          ))}
          {failed && (
            <p role="alert" className="cv-recode-popover__error">
              {RECODE_FAILED_TEXT}
            </p>
          )}
          <p className="cv-recode-popover__footer">{recodeFooter(tags.length, studentName)}</p>
        </Popover.Content>
      </Popover.Portal>
    </Popover.Root>
  );
}

interface TagGroupProps {
  tagId: string;
  heading: string | null;
  current: AbcFunction | null;
  /** The function the tag has without its override, when it has one. */
  suggested: AbcFunction | null;
  change: GroupChange | null;
  busy: boolean;
  onChoose: (fn: AbcFunction) => void;
  onUndo: () => void;
  onApply: () => void;
}

function TagGroup({ tagId, heading, current, suggested, change, busy, onChoose, onUndo, onApply }: TagGroupProps) {
  const name = useId();
  const headingId = useId();
  return (
    <div className="cv-recode-group" role="radiogroup" aria-labelledby={heading ? headingId : undefined} aria-label={heading ? undefined : 'Function'} data-tag-id={tagId}>
      {heading && (
        <h4 id={headingId} className="cv-recode-group__heading">
          {heading}
        </h4>
      )}
      {FUNCTIONS.map((fn) => (
        <label key={fn} className="cv-recode-choice">
          <input type="radio" name={name} value={fn} checked={current === fn} onChange={() => onChoose(fn)} />
          <span>
            {functionWord(fn)}
            {current === fn && <span className="cv-recode-choice__current"> current</span>}
          </span>
          {suggested === fn && current !== fn && <span className="cv-recode-choice__suggested">suggested</span>}
        </label>
      ))}
      {change && (
        <div className="cv-recode-group__change" aria-live="polite">
          <p>
            was {wordOrUncategorized(change.previous)} ·{' '}
            <button type="button" onClick={onUndo} disabled={busy}>
              Undo
            </button>
          </p>
          {change.targets.length > 0 &&
            (change.widened ? (
              <p>Applied to {change.targets.length}</p>
            ) : (
              <p>
                {change.targets.length} more still {wordOrUncategorized(change.previous)} ·{' '}
                <button type="button" onClick={onApply} disabled={busy}>
                  Apply
                </button>
              </p>
            ))}
        </div>
      )}
    </div>
  );
}
