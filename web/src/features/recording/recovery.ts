// Crash recovery: the leftover recording offered back at start, and the guard
// that keeps it from being overwritten by the next recording before the
// observer has answered the offer.
//
// A recording screen opened while an unanswered leftover sits in the slot does
// not write over it while it holds nothing of its own (a screen opened by
// mistake and left must not cost the interrupted session). Once the new
// recording holds data, the leftover is moved aside under a second key, where
// it stays until an offer of it is answered; the next start offers it again
// when the slot itself holds nothing worth offering.
import { useSyncExternalStore } from 'react';
import { settingsRecords } from '../../data/settingsRecords';
import { settingsRows } from '../../data/settingsRows';
import { storageRuntime } from '../../data/runtime';
import { normalizeSessionForRead } from '../../data/records/session';
import { activityHistoryKey } from '../../domain/recording/activityLog';
import { clearCrashSlot, loadCrashSlot, saveCrashSlot } from './crashSlotStore';

/** Where a leftover recording waits while a newer recording holds the slot. */
export const SET_ASIDE_SLOT_KEY = 'session:interrupted';

type Slot = Record<string, unknown>;

export interface RecoveryOffer {
  slot: Slot;
  /** Which key holds it: the slot itself, or the set-aside copy. */
  from: 'current' | 'aside';
}

const RECORDED_LISTS = ['data', 'abcEntries', 'observationEntries', 'logEntries', 'narrativeEntries', 'durationEntries', 'latencyEntries', 'frequencyEvents'] as const;

const nonEmpty = (value: unknown) => Array.isArray(value) && value.length > 0;
const isObject = (value: unknown): value is Slot => typeof value === 'object' && value !== null && !Array.isArray(value);

/** Whether a slot is worth offering back: a configuration, and time recorded or anything in its lists. */
export function isOfferable(slot: unknown): slot is Slot {
  if (!isObject(slot) || !isObject(slot.config)) return false;
  const elapsed = slot.elapsed;
  if (typeof elapsed === 'number' && Number.isFinite(elapsed) && elapsed > 0) return true;
  return RECORDED_LISTS.some((name) => nonEmpty(slot[name]));
}

/**
 * Whether a recording holds something the observer did: started, time
 * recorded, an entry, a mark, or a scored interval. A bounded interval grid
 * has its unscored rows from the first moment, which are not the observer's.
 */
export function holdsObserverData(content: Slot): boolean {
  if (typeof content.startTime === 'number') return true;
  if (typeof content.elapsed === 'number' && content.elapsed > 0) return true;
  if (RECORDED_LISTS.some((name) => name !== 'data' && nonEmpty(content[name]))) return true;
  if (typeof content.sessionNotes === 'string' && content.sessionNotes.trim() !== '' && content.sessionNotes !== (content.config as Slot | undefined)?.context) return true;
  const rows = Array.isArray(content.data) ? content.data : [];
  return rows.some((row) => Array.isArray(row) && row.some((cell) => cell !== null && cell !== undefined));
}

// ---- the offer, read once at start -------------------------------------------------

let offer: RecoveryOffer | null = null;
let loading: Promise<RecoveryOffer | null> | null = null;
/** The slot key still holds a leftover that no answer has released: new recordings must not overwrite it. */
let slotHoldsLeftover = false;
/** The offer was resumed from the set-aside copy: it goes once the resumed recording has been written. */
let clearAsideAfterWrite = false;
const listeners = new Set<() => void>();
const notify = () => listeners.forEach((listener) => listener());

const rows = () => settingsRows(storageRuntime);
const readAside = async (): Promise<Slot | null> => {
  const stored = await rows().get(SET_ASIDE_SLOT_KEY);
  return isObject(stored) ? (normalizeSessionForRead(stored) as Slot) : null;
};

/**
 * The leftover recording, read once when the application starts: the slot
 * when it holds something, else a copy set aside earlier. Nothing when the
 * read fails or nothing is worth offering.
 */
export function loadRecoveryOffer(): Promise<RecoveryOffer | null> {
  if (loading) return loading;
  loading = (async () => {
    try {
      const current = (await loadCrashSlot()) as Slot | null;
      if (isOfferable(current)) {
        slotHoldsLeftover = true;
        offer = { slot: current, from: 'current' };
      } else {
        const aside = await readAside();
        offer = isOfferable(aside) ? { slot: aside, from: 'aside' } : null;
      }
    } catch (error) {
      console.error('Failed to load crash recovery session:', error);
      offer = null;
    }
    notify();
    return offer;
  })();
  return loading;
}

export const currentRecoveryOffer = () => offer;

/** A recording other than the leftover has started: the offer goes (the slot stays). */
export function withdrawRecoveryOffer() {
  if (!offer) return;
  offer = null;
  notify();
}

/** The observer resumes the leftover: the slot may be written again by its own recording. */
export function resumeRecoveryOffer(): Slot | null {
  const taken = offer;
  if (!taken) return null;
  slotHoldsLeftover = false;
  clearAsideAfterWrite = taken.from === 'aside';
  offer = null;
  notify();
  return taken.slot;
}

/** The observer discards the leftover: its copy is removed and the offer goes. */
export async function discardRecoveryOffer(): Promise<void> {
  const taken = offer;
  if (!taken) return;
  offer = null;
  notify();
  try {
    if (taken.from === 'current') {
      await clearCrashSlot();
      slotHoldsLeftover = false;
    } else await rows().remove(SET_ASIDE_SLOT_KEY);
  } catch (error) {
    console.error('[recovery] failed to clear the session slot:', error);
  }
}

function subscribe(listener: () => void) {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** The offer as the setup shows it; null when there is none. */
export const useRecoveryOffer = () => useSyncExternalStore(subscribe, currentRecoveryOffer, currentRecoveryOffer);

/** What the setup's "Interrupted session found" card shows of the offer. */
export function interruptedSummary(slot: Slot) {
  const config = slot.config as Slot;
  const behaviors = Array.isArray(config.behaviors) ? config.behaviors : [];
  return {
    studentName: typeof config.studentName === 'string' && config.studentName ? config.studentName : '[Student]',
    behaviors: behaviors.map((b) => (isObject(b) && typeof b.name === 'string' ? b.name : '')).filter((name) => name !== ''),
    method: String(config.method ?? ''),
    elapsed: typeof slot.elapsed === 'number' && Number.isFinite(slot.elapsed) ? slot.elapsed : 0,
  };
}

// ---- the slot as recording screens write it ------------------------------------------

/**
 * The recording screens' slot write. While the slot still holds an unanswered
 * leftover, a recording that holds nothing yet writes nothing; the first
 * write with data moves the leftover aside first.
 */
export async function saveRecordingSlot(content: Slot): Promise<void> {
  if (loading) await loading;
  if (slotHoldsLeftover) {
    if (!holdsObserverData(content)) return;
    const stored = await rows().get('session:current');
    if (isObject(stored)) await rows().set(SET_ASIDE_SLOT_KEY, stored);
    slotHoldsLeftover = false;
  }
  await saveCrashSlot(content);
  if (clearAsideAfterWrite) {
    clearAsideAfterWrite = false;
    await rows().remove(SET_ASIDE_SLOT_KEY).catch((error: unknown) => console.error('[recovery] failed to clear the session slot:', error));
  }
}

/** Removes the running recording's slot, never a leftover it did not write. */
export async function clearRecordingSlot(): Promise<void> {
  if (slotHoldsLeftover) return;
  await clearCrashSlot();
}

/**
 * A student was deleted: forgets their remembered custom activities, and
 * removes the slot when it records that student. Answers whether it did.
 */
export async function clearCrashSlotForStudent(studentId: string): Promise<boolean> {
  try {
    try {
      globalThis.localStorage?.removeItem(activityHistoryKey(studentId));
    } catch {
      // A blocked browser store holds no suggestions to forget.
    }
    const names = (slot: Slot | null) => !!slot && isObject(slot.config) && slot.config.studentId === studentId;
    // A copy set aside for that student goes too: it could only be offered back for a student who is gone.
    if (names(await readAside())) {
      await rows().remove(SET_ASIDE_SLOT_KEY);
      if (offer?.from === 'aside') withdrawRecoveryOffer();
    }
    if (!names((await settingsRecords.crashSlot.loadSession()) as Slot | null)) return false;
    await clearCrashSlot();
    slotHoldsLeftover = false;
    if (offer?.from === 'current') withdrawRecoveryOffer();
    return true;
  } catch (error) {
    console.error('[storage] crash-slot sweep failed after student delete', error);
    return false;
  }
}

/** Forgets what was read at start (tests start the application over). */
export function resetRecoveryForTests() {
  offer = null;
  loading = null;
  slotHoldsLeftover = false;
  clearAsideAfterWrite = false;
  notify();
}

/**
 * The setup's props for the offer: the card's summary, Resume (which opens
 * the leftover's recording screen through `restore`) and Discard.
 */
export function useRecoveryOfferProps(restore: (slot: Slot) => void) {
  const current = useRecoveryOffer();
  return {
    interrupted: current ? interruptedSummary(current.slot) : null,
    onResume: () => {
      const slot = resumeRecoveryOffer();
      if (slot) restore(slot);
    },
    onDiscard: () => void discardRecoveryOffer(),
  };
}

/**
 * The context typed in the completion view, copied into the finished
 * recording's slot, so that a crash before the save does not lose it: the
 * recovered recording brings it back. Nothing is written when there is no
 * slot of this recording.
 */
export async function keepNotesInSlot(sessionNotes: string): Promise<void> {
  if (slotHoldsLeftover) return;
  const slot = await loadCrashSlot();
  if (slot && isObject(slot.config)) await saveCrashSlot({ ...slot, sessionNotes });
}
