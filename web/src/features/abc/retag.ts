// Correcting the tags of recorded ABC entries on a saved session: replace a
// tag (a merge when the new label is already on the entry), add one, remove
// one. Each edit is written to the stored session at once, keeps the tag set,
// the refinement answers and the student's function overrides in step with
// the new tags, is logged per student (which marks the entry as edited), and
// can be undone. Every edit and undo runs in the student's queue and works on
// the session as stored, never on the screen's copy.
import { normalizeAbcEntries, tagSlug } from '../../data/records/session';
import type { SessionsRepository } from '../../data/repositories/sessions';
import { generateUUID, type Row } from '../../data/runtime';
import type { FunctionOverride, RetagRecord, SettingsRecordStores } from '../../data/settingsRecords';
import { ABC_CATALOG, type AbcCategory } from '../../domain/abc/catalogue';
import { runInStudentQueue, type QueueRuntime } from './studentQueue';

export type AbcPart = 'antecedent' | 'consequence';
export type RetagMode = RetagRecord['mode'];

export interface TagCandidate {
  label: string;
  id?: string;
  category?: AbcCategory | null;
}

export type TagEdit =
  | { kind: 'replace'; index: number; shownLabel: string; candidate: TagCandidate }
  | { kind: 'add'; candidate: TagCandidate }
  | { kind: 'remove'; index: number; shownLabel: string };

export interface DroppedTag {
  label: string;
  index: number;
  killedOverride?: FunctionOverride | null;
}

export interface RetagUndoSlot {
  sessionId: string;
  entryId: string;
  part: AbcPart;
  index: number;
  oldLabel: string;
  newLabel: string;
  mode: RetagMode;
  killedOverride: FunctionOverride | null;
  logRecordId: string;
  refinedTagsBefore?: string[];
  dropped?: DroppedTag[];
}

const EXCLUSIVE = new Set(ABC_CATALOG.filter((tag) => tag.exclusive).map((tag) => tag.label));
const isObject = (value: unknown): value is Row => typeof value === 'object' && value !== null && !Array.isArray(value);
const listName = (part: AbcPart) => (part === 'antecedent' ? 'antecedents' : 'consequences');

interface Side {
  tags: string[];
  tagIds?: string[];
  refinedTags?: string[];
  [member: string]: unknown;
}

/** What one edit does to a stored entry, before anything is written. */
export interface SideEdit {
  entry: Row;
  mode: RetagMode;
  /** The edit's position; for an addition the added label's final position. */
  index: number;
  removed: { label: string; id: string } | null;
  added: { label: string; id: string } | null;
  dropped: { label: string; index: number; id: string }[];
  refinedTagsBefore?: string[];
  /** The tag set with the added label put first on its side, when it lacked it. */
  abcTags: Row | null;
}

function sideOf(entry: Row, part: AbcPart): Side {
  const side = isObject(entry[part]) ? (entry[part] as Side) : { tags: [] };
  return { ...side, tags: Array.isArray(side.tags) ? [...side.tags] : [] };
}

function setTagOf(abcTags: Row | null, part: AbcPart, label: string): Row | undefined {
  const list = abcTags?.[listName(part)];
  return Array.isArray(list) ? (list.find((t) => isObject(t) && t.label === label) as Row | undefined) : undefined;
}

/** A removed label's id: its own on the entry, else the tag set's, else its slug. */
function idOfStored(side: Side, position: number, abcTags: Row | null, part: AbcPart): string {
  const own = side.tagIds?.[position];
  if (typeof own === 'string' && own !== '') return own;
  const inSet = setTagOf(abcTags, part, side.tags[position])?.id;
  return typeof inSet === 'string' && inSet !== '' ? inSet : tagSlug(side.tags[position]);
}

/** The stored position of the label the screen showed at `index`, or -1. */
function storedPosition(tags: readonly string[], index: number, shownLabel: string): number {
  if (tags[index] === shownLabel) return index;
  return tags.indexOf(shownLabel);
}

/** One edit on the stored entry; null when it would change nothing or no longer fits what is stored. */
export function editSide(stored: Row, part: AbcPart, edit: TagEdit, abcTags: Row | null): SideEdit | null {
  const side = sideOf(stored, part);
  const before = side.tags;
  const idAt = (position: number) => idOfStored(side, position, abcTags, part);
  let pairs = before.map((label, i) => ({ label, id: idAt(i) }));
  let mode: RetagMode;
  let position: number;
  let removed: SideEdit['removed'] = null;
  let added: SideEdit['added'] = null;

  if (edit.kind === 'add') {
    const label = edit.candidate.label;
    if (label === '' || before.includes(label)) return null;
    added = { label, id: edit.candidate.id || tagSlug(label) };
    pairs.push(added);
    mode = 'add';
    position = pairs.length - 1;
  } else {
    position = storedPosition(before, edit.index, edit.shownLabel);
    if (position < 0 || position >= before.length) return null;
    removed = pairs[position];
    if (edit.kind === 'remove') {
      pairs.splice(position, 1);
      mode = 'remove';
    } else {
      const label = edit.candidate.label;
      if (label === '' || label === before[position]) return null;
      added = { label, id: edit.candidate.id || tagSlug(label) };
      if (before.includes(label)) {
        pairs.splice(position, 1);
        mode = 'merge';
      } else {
        pairs[position] = added;
        mode = 'replace';
      }
    }
  }

  // An exclusive tag stands alone; any other tag pushes the exclusive ones out.
  const mixed = pairs.some((p) => EXCLUSIVE.has(p.label)) && pairs.some((p) => !EXCLUSIVE.has(p.label));
  let keep: (label: string) => boolean = () => true;
  if (added && EXCLUSIVE.has(added.label)) keep = (label) => label === added!.label;
  else if (added || mixed) keep = (label) => !EXCLUSIVE.has(label);
  const dropped = pairs.filter((p) => !keep(p.label)).map((p) => ({ ...p, index: before.indexOf(p.label) }));
  pairs = pairs.filter((p) => keep(p.label));
  if (mode === 'add') position = pairs.findIndex((p) => p.label === added!.label);

  const next: Side = { ...side, tags: pairs.map((p) => p.label), tagIds: pairs.map((p) => p.id) };
  const gone = new Set([...(removed ? [removed.label] : []), ...dropped.map((d) => d.label)]);
  let refinedTagsBefore: string[] | undefined;
  if (Array.isArray(side.refinedTags) && side.refinedTags.some((label) => gone.has(label))) {
    refinedTagsBefore = [...side.refinedTags];
    const refined = side.refinedTags.filter((label) => !gone.has(label));
    if (refined.length > 0) next.refinedTags = refined;
    else delete next.refinedTags;
  }

  let nextTags: Row | null = abcTags;
  if (added && abcTags && !setTagOf(abcTags, part, added.label)) {
    const tag: Row = { id: added.id, label: added.label };
    if (part === 'consequence' && edit.kind !== 'remove' && edit.candidate.category !== undefined) tag.category = edit.candidate.category;
    const list = Array.isArray(abcTags[listName(part)]) ? (abcTags[listName(part)] as unknown[]) : [];
    nextTags = { ...abcTags, [listName(part)]: [tag, ...list] };
  }

  return {
    entry: { ...stored, [part]: next, _isDraft: false },
    mode,
    index: position,
    removed,
    added,
    dropped,
    ...(refinedTagsBefore ? { refinedTagsBefore } : {}),
    abcTags: nextTags,
  };
}

/** The side as it was before the edit the slot describes. */
export function undoSide(stored: Row, slot: Pick<RetagUndoSlot, 'part' | 'mode' | 'index' | 'oldLabel' | 'newLabel' | 'refinedTagsBefore' | 'dropped'>): Side {
  const side = sideOf(stored, slot.part);
  const tags = side.tags;
  if (slot.mode === 'add') {
    const at = tags.indexOf(slot.newLabel);
    if (at >= 0) tags.splice(at, 1);
  } else if (slot.mode === 'replace') {
    const at = slot.newLabel ? tags.indexOf(slot.newLabel) : slot.index;
    if (at >= 0 && at < tags.length) tags[at] = slot.oldLabel;
  }
  const back = [...(slot.dropped ?? []).map((d) => ({ label: d.label, index: d.index }))];
  if (slot.mode === 'merge' || slot.mode === 'remove') back.push({ label: slot.oldLabel, index: slot.index });
  back.sort((a, b) => a.index - b.index);
  for (const { label, index } of back) if (!tags.includes(label)) tags.splice(index, 0, label);

  const before = slot.refinedTagsBefore;
  const next: Side = { ...side, tags };
  if (before) {
    const current = Array.isArray(side.refinedTags) ? side.refinedTags : [];
    const restorable = new Set([slot.oldLabel, ...(slot.dropped ?? []).map((d) => d.label)].filter((l) => before.includes(l) && tags.includes(l) && !current.includes(l)));
    if (restorable.size > 0) {
      // Put the answers back in the order they had, so an undo restores the side as it was.
      next.refinedTags = [...before.filter((l) => restorable.has(l) || current.includes(l)), ...current.filter((l) => !before.includes(l))];
    }
  }
  return next;
}

const sameSide = (a: Side, b: Side) => JSON.stringify([a.tags, a.refinedTags ?? null]) === JSON.stringify([b.tags, b.refinedTags ?? null]);
const samePair = (a: { entryId: string; tagId: string }, b: { entryId: string; tagId: string }) => a.entryId === b.entryId && a.tagId === b.tagId;

export interface RetagDeps {
  sessions: Pick<SessionsRepository, 'get' | 'update'>;
  stores: Pick<SettingsRecordStores, 'functionOverrides' | 'retagLog'>;
  runtime: QueueRuntime;
  now?: () => number;
  newId?: () => string;
}

export interface RetagTarget {
  studentId: string | null | undefined;
  sessionId: string | null | undefined;
  /** The entry as the screen shows it. */
  entry: { id?: string } & Row;
}

/**
 * The tag edits of one student's saved sessions. An edit that no longer fits
 * what is stored answers null; a failed write rejects after putting back what
 * the edit had already changed, so the screen can show the stored state and
 * say that the edit did not save.
 */
export function retagStore(deps: RetagDeps) {
  const now = deps.now ?? Date.now;
  const newId = deps.newId ?? generateUUID;
  const overrides = deps.stores.functionOverrides;

  const putBack = async (studentId: string, records: FunctionOverride[]) => {
    if (records.length === 0) return;
    await overrides.change(studentId, (list) => [...list, ...records.filter((r) => !list.some((o) => samePair(o, r)))]);
  };

  async function run(target: RetagTarget, part: AbcPart, edit: TagEdit): Promise<RetagUndoSlot | null> {
    const { studentId, sessionId, entry } = target;
    if (!studentId || !sessionId || !entry.id) return null;
    return runInStudentQueue(deps.runtime, studentId, async () => {
      const session = await deps.sessions.get(sessionId);
      if (!session || session.method !== 'ABC') return null;
      const entries = Array.isArray(session.abcEntries) ? (session.abcEntries as Row[]) : [];
      const at = entries.findIndex((e) => isObject(e) && e.id === entry.id);
      if (at < 0) return null;
      const config = isObject(session.config) ? session.config : {};
      const abcTags = isObject(config.abcTags) ? config.abcTags : null;
      const change = editSide(entries[at], part, edit, abcTags);
      if (!change) return null;

      // The overrides of consequence tags that leave the entry go with them.
      const killedFor = new Map<string, FunctionOverride>();
      if (part === 'consequence') {
        const leaving = new Set([...(change.removed ? [change.removed.id] : []), ...change.dropped.map((d) => d.id)]);
        if (leaving.size > 0) {
          const stored = await overrides.read(studentId);
          const killed = stored.filter((r) => r.entryId === entry.id && leaving.has(r.tagId));
          if (killed.length > 0) {
            await overrides.write(studentId, stored.filter((r) => !killed.includes(r)));
            for (const record of killed) killedFor.set(record.tagId, record);
          }
        }
      }

      const nextEntries = entries.map((e, i) => (i === at ? change.entry : e));
      const updates: Row = { abcEntries: nextEntries };
      if (change.abcTags) Object.assign(updates, { config: { ...config, abcTags: change.abcTags }, abcTags: change.abcTags });
      try {
        await deps.sessions.update(sessionId, updates);
      } catch (error) {
        console.error('tag commit failed on the session write; rolled back the overrides:', error);
        await putBack(studentId, [...killedFor.values()]);
        throw error;
      }

      const dropped = change.dropped.map((d) => ({ label: d.label, index: d.index, killedOverride: killedFor.get(d.id) ?? null }));
      const record: RetagRecord = {
        id: newId(),
        entryId: entry.id!,
        part,
        oldTag: change.removed?.label ?? '',
        oldTagId: change.removed?.id ?? '',
        newTag: change.added?.label ?? '',
        newTagId: change.added?.id ?? '',
        mode: change.mode,
        index: change.index,
        killedOverride: change.removed ? (killedFor.get(change.removed.id) ?? null) : null,
        ...(change.refinedTagsBefore ? { refinedTagsBefore: change.refinedTagsBefore } : {}),
        ...(dropped.length > 0 ? { dropped } : {}),
        entryTimestamp: typeof entries[at].timestamp === 'number' ? (entries[at].timestamp as number) : 0,
        createdAt: now(),
      };
      try {
        await deps.stores.retagLog.append(studentId, record);
      } catch (error) {
        // Without its log record the edit could not be undone or shown as an
        // edit: take it back whole rather than leave half of it.
        console.error('tag commit failed on the retag log write; rolled the edit back:', error);
        await deps.sessions.update(sessionId, { abcEntries: entries, ...(change.abcTags ? { config, abcTags } : {}) });
        await putBack(studentId, [...killedFor.values()]);
        throw error;
      }

      return {
        sessionId,
        entryId: entry.id!,
        part,
        index: record.index,
        oldLabel: record.oldTag,
        newLabel: record.newTag,
        mode: record.mode,
        killedOverride: record.killedOverride ?? null,
        logRecordId: record.id,
        ...(record.refinedTagsBefore ? { refinedTagsBefore: record.refinedTagsBefore } : {}),
        ...(dropped.length > 0 ? { dropped } : {}),
      };
    });
  }

  const shown = (target: RetagTarget, part: AbcPart, index: number) => {
    const side = target.entry[part];
    return isObject(side) && Array.isArray(side.tags) && typeof side.tags[index] === 'string' ? (side.tags[index] as string) : null;
  };

  return {
    commitRetag: (target: RetagTarget, part: AbcPart, index: number, candidate: TagCandidate) => {
      const shownLabel = shown(target, part, index);
      return shownLabel === null ? Promise.resolve(null) : run(target, part, { kind: 'replace', index, shownLabel, candidate });
    },
    addTag: (target: RetagTarget, part: AbcPart, candidate: TagCandidate) => run(target, part, { kind: 'add', candidate }),
    removeTag: (target: RetagTarget, part: AbcPart, index: number) => {
      const shownLabel = shown(target, part, index);
      return shownLabel === null ? Promise.resolve(null) : run(target, part, { kind: 'remove', index, shownLabel });
    },
    /** Reverses one edit; rejects (leaving the log record) when the session cannot be written. */
    undoRetag: (studentId: string | null | undefined, slot: RetagUndoSlot): Promise<void> => {
      if (!studentId) return Promise.resolve();
      return runInStudentQueue(deps.runtime, studentId, async () => {
        const session = await deps.sessions.get(slot.sessionId);
        const entries = session && Array.isArray(session.abcEntries) ? (session.abcEntries as Row[]) : [];
        const at = entries.findIndex((e) => isObject(e) && e.id === slot.entryId);
        if (session && at >= 0) {
          const before = sideOf(entries[at], slot.part);
          const after = undoSide(entries[at], slot);
          if (!sameSide(before, after)) {
            const abcTags = isObject(session.config) && isObject(session.config.abcTags) ? session.config.abcTags : undefined;
            const [rebuilt] = normalizeAbcEntries([{ ...entries[at], [slot.part]: after }], slot.sessionId, abcTags) as Row[];
            await deps.sessions.update(slot.sessionId, { abcEntries: entries.map((e, i) => (i === at ? rebuilt : e)) });
          }
        }
        const killed = [slot.killedOverride, ...(slot.dropped ?? []).map((d) => d.killedOverride)].filter((r): r is FunctionOverride => r != null);
        await putBack(studentId, killed);
        await deps.stores.retagLog.removeById(studentId, slot.logRecordId);
      });
    },
  };
}

export type RetagStore = ReturnType<typeof retagStore>;

/** The retag log of a student grouped by entry; an entry with a record counts as edited. */
export function retagLogByEntry(records: readonly RetagRecord[]): Map<string, RetagRecord[]> {
  const map = new Map<string, RetagRecord[]>();
  for (const record of records) map.set(record.entryId, [...(map.get(record.entryId) ?? []), record]);
  return map;
}

export interface UndoMark {
  entryId: string;
  part: AbcPart;
  undo: () => Promise<void>;
}

/**
 * The latest tag edit's undo on one results screen, with the one-at-a-time
 * rule: while an edit or undo runs, further ones are ignored.
 */
export function createUndoMark(onChange: () => void = () => {}) {
  let mark: UndoMark | null = null;
  let pending = false;
  const guardEdit = async <T>(operation: () => Promise<T>): Promise<T | undefined> => {
    if (pending) return undefined;
    pending = true;
    onChange();
    try {
      return await operation();
    } finally {
      pending = false;
      onChange();
    }
  };
  return {
    get current() {
      return mark;
    },
    get pending() {
      return pending;
    },
    set: (next: UndoMark) => {
      mark = next;
      onChange();
    },
    clear: () => {
      mark = null;
      onChange();
    },
    isFor: (entryId: string, part: AbcPart) => mark !== null && mark.entryId === entryId && mark.part === part,
    guardEdit,
    /** Runs the mark's undo once; a failure keeps the mark so it can be tried again. */
    revert: async (): Promise<boolean> => {
      const running = mark;
      if (!running) return false;
      let done = false;
      await guardEdit(async () => {
        try {
          await running.undo();
          done = true;
        } catch (error) {
          console.error('Tag edit undo failed', error);
        }
      });
      if (done && mark === running) {
        mark = null;
        onChange();
      }
      return done;
    },
  };
}
