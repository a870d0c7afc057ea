// The student's FBA write-up as it is stored on the student (`fbaWriteUp`):
// the editor document and its plain text, when it was last changed, the
// citations it holds, the practitioner's condition source per behaviour, the
// sessions it was written over and what each drafted insertion was based on.
// Reading is tolerant: a member of the wrong shape is left out, never fatal.
import type { ConditionSource } from '../fbaHypothesisFacts';
import { plainTextOf, storedWriteUp, type WriteUpDoc } from '../writeUpDocument';

export type SourceBlock = 'hypothesis' | 'section' | 'definition' | 'observation' | 'session';

export interface InsertSnapshot {
  sourceBlock: SourceBlock;
  behaviors: Record<string, { effective: string | null; voteHash: string } | null>;
  sessionBasis: string;
  sessionInputDigest?: string;
  insertedAt: string;
}

export interface FbaWriteUp {
  writeUpDraft?: unknown;
  writeUpTemplateId?: string;
  writeUpUpdatedAt?: string;
  writeUpPlainText?: string;
  citedKeys?: string[];
  conditionSource?: Record<string, ConditionSource>;
  sessionIds?: string[];
  sessionDates?: string[];
  entryCount?: number;
  insertSnapshots?: Record<string, InsertSnapshot>;
}

const SOURCE_BLOCKS = new Set<string>(['hypothesis', 'section', 'definition', 'observation', 'session']);
const CONDITION_SOURCES = new Set<string>(['setting', 'activity', 'none']);

const isRow = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const isTextList = (v: unknown): v is string[] => Array.isArray(v) && v.every((x) => typeof x === 'string');

function snapshotOf(value: unknown): InsertSnapshot | null {
  if (!isRow(value) || typeof value.sourceBlock !== 'string' || !SOURCE_BLOCKS.has(value.sourceBlock)) return null;
  if (!isRow(value.behaviors) || typeof value.sessionBasis !== 'string' || typeof value.insertedAt !== 'string') return null;
  const behaviors: InsertSnapshot['behaviors'] = {};
  for (const [name, basis] of Object.entries(value.behaviors)) {
    if (basis === null) behaviors[name] = null;
    else if (isRow(basis) && typeof basis.voteHash === 'string' && (basis.effective === null || typeof basis.effective === 'string')) {
      behaviors[name] = { effective: basis.effective, voteHash: basis.voteHash };
    } else return null;
  }
  const snapshot: InsertSnapshot = { sourceBlock: value.sourceBlock as SourceBlock, behaviors, sessionBasis: value.sessionBasis, insertedAt: value.insertedAt };
  if (typeof value.sessionInputDigest === 'string') snapshot.sessionInputDigest = value.sessionInputDigest;
  return snapshot;
}

/** The stored value read back; anything that is not an object reads as an empty write-up. */
export function readFbaWriteUp(value: unknown): FbaWriteUp {
  if (!isRow(value)) return {};
  const out: FbaWriteUp = {};
  if ('writeUpDraft' in value) out.writeUpDraft = value.writeUpDraft;
  for (const key of ['writeUpTemplateId', 'writeUpUpdatedAt', 'writeUpPlainText'] as const) {
    if (typeof value[key] === 'string') out[key] = value[key] as string;
  }
  for (const key of ['citedKeys', 'sessionIds', 'sessionDates'] as const) if (isTextList(value[key])) out[key] = value[key] as string[];
  if (typeof value.entryCount === 'number' && Number.isFinite(value.entryCount)) out.entryCount = value.entryCount;
  if (isRow(value.conditionSource)) {
    const sources = Object.entries(value.conditionSource).filter((e): e is [string, ConditionSource] => typeof e[1] === 'string' && CONDITION_SOURCES.has(e[1]));
    out.conditionSource = Object.fromEntries(sources);
  }
  if (isRow(value.insertSnapshots)) {
    const snapshots: Record<string, InsertSnapshot> = {};
    for (const [id, raw] of Object.entries(value.insertSnapshots)) {
      const snapshot = snapshotOf(raw);
      if (snapshot) snapshots[id] = snapshot;
    }
    out.insertSnapshots = snapshots;
  }
  return out;
}

/** The document the editor opens with. */
export const documentOf = (stored: FbaWriteUp): WriteUpDoc => storedWriteUp(stored.writeUpDraft ?? null, stored.writeUpPlainText);

/** The citation keys a document holds, each once, in document order. */
export function citedKeysOf(doc: WriteUpDoc): string[] {
  const keys: string[] = [];
  for (const block of doc.content) {
    for (const node of block.content ?? []) {
      for (const mark of node.marks ?? []) {
        if (mark.type === 'citation' && mark.attrs.key && !keys.includes(mark.attrs.key)) keys.push(mark.attrs.key);
      }
    }
  }
  return keys;
}

/** The stored value after the document changed. */
export function withDocument(stored: FbaWriteUp, doc: WriteUpDoc, now: Date = new Date()): FbaWriteUp {
  return { ...stored, writeUpDraft: doc, writeUpPlainText: plainTextOf(doc), writeUpUpdatedAt: now.toISOString(), citedKeys: citedKeysOf(doc) };
}

/** The insertion ids whose citations the document still holds. */
export function insertionIdsIn(doc: WriteUpDoc): Set<string> {
  const ids = new Set<string>();
  for (const block of doc.content) {
    for (const node of block.content ?? []) {
      for (const mark of node.marks ?? []) if (mark.type === 'citation' && mark.attrs.anchorSourceId) ids.add(mark.attrs.anchorSourceId);
    }
  }
  return ids;
}

/** The behaviours that already have a drafted hypothesis statement in the document. */
export function draftedBehaviors(stored: FbaWriteUp, doc: WriteUpDoc): Set<string> {
  const present = insertionIdsIn(doc);
  const names = new Set<string>();
  for (const [id, snapshot] of Object.entries(stored.insertSnapshots ?? {})) {
    if (snapshot.sourceBlock === 'hypothesis' && present.has(id)) for (const name of Object.keys(snapshot.behaviors)) names.add(name);
  }
  return names;
}
