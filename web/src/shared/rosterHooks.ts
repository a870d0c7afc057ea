// Hooks over the roster repositories that several screens share.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useToast } from './toasts';
import { useCacheInvalidation } from '../data/dataCache';
import type { CheckedOutObservation, FbaClaims } from '../data/records/roster';
import { storage as defaultStorage, type Storage } from '../data/storage';

export type ReturnBadge = 'lost' | 'returned-unread' | 'checked-out';

const BADGE_RANK: Record<ReturnBadge, number> = { lost: 3, 'returned-unread': 2, 'checked-out': 1 };

function badgeOf(record: Pick<CheckedOutObservation, 'status' | 'reviewedAt'>): ReturnBadge | null {
  if (record.status === 'lost') return 'lost';
  if (record.status === 'returned' && !record.reviewedAt) return 'returned-unread';
  if (record.status === 'checked-out') return 'checked-out';
  return null;
}

/** Each student's most pressing checkout badge; students without one are absent. */
export function returnBadges(records: Pick<CheckedOutObservation, 'studentId' | 'status' | 'reviewedAt'>[]): Record<string, ReturnBadge> {
  const badges: Record<string, ReturnBadge> = {};
  for (const record of records) {
    const badge = badgeOf(record);
    if (!badge) continue;
    const held = badges[record.studentId];
    if (!held || BADGE_RANK[badge] > BADGE_RANK[held]) badges[record.studentId] = badge;
  }
  return badges;
}

function keepIfUnchanged(held: Record<string, ReturnBadge>, next: Record<string, ReturnBadge>): Record<string, ReturnBadge> {
  const keys = Object.keys(next);
  return keys.length === Object.keys(held).length && keys.every((id) => held[id] === next[id]) ? held : next;
}

export function useReturnStatus(storage: Storage = defaultStorage): Record<string, ReturnBadge> {
  const [badges, setBadges] = useState<Record<string, ReturnBadge>>({});
  const sequence = useRef(0);
  const load = useCallback(() => {
    const mine = ++sequence.current;
    storage.checkedOutObservations
      .listAll()
      .then((records) => {
        // A load that a newer one overtook is not shown.
        // Unchanged badges (none at all, on most starts) keep the object the
        // list was drawn with, so the whole roster is not drawn again for them.
        if (mine === sequence.current) setBadges((held) => keepIfUnchanged(held, returnBadges(records as CheckedOutObservation[])));
      })
      .catch(() => {
        // The previous badges stay in place.
      });
  }, [storage]);
  useEffect(load, [load]);
  useCacheInvalidation('checkedOutObservations', load);
  return badges;
}

export interface PersistOptions {
  undoValue?: string | null;
}

/** One student's chosen FBA functions, changed at once on screen and stored behind. */
export function useFbaClaims(studentId: string | null | undefined, storage: Storage = defaultStorage) {
  const [claims, setClaims] = useState<FbaClaims>({});
  const current = useRef(studentId);
  current.current = studentId;
  const toast = useToast();

  useEffect(() => {
    setClaims({});
    if (!studentId) return;
    let alive = true;
    storage.studentData
      .getStudentFbaClaims(studentId)
      .then((loaded) => {
        // A choice made before the load completed stays.
        if (alive && current.current === studentId) setClaims((held) => ({ ...loaded, ...held }));
      })
      .catch(() => {});
    return () => {
      alive = false;
    };
  }, [studentId, storage]);

  const persist = useCallback(
    async (behaviorName: string, value: string | null | undefined, options: PersistOptions = {}) => {
      if (!studentId) return;
      let previous: string | undefined;
      setClaims((held) => {
        previous = held[behaviorName];
        const next = { ...held };
        if (value == null) delete next[behaviorName];
        else next[behaviorName] = value;
        return next;
      });
      try {
        await storage.studentData.setStudentFbaClaim(studentId, behaviorName, value ?? null);
        if (value == null && options.undoValue != null) {
          const undo = options.undoValue;
          toast('Choice cleared', 4000, { label: 'Undo', run: () => void persist(behaviorName, undo) });
        }
      } catch {
        setClaims((held) => {
          const next = { ...held };
          if (previous === undefined) delete next[behaviorName];
          else next[behaviorName] = previous;
          return next;
        });
        toast('Could not save the function choice', 2500);
      }
    },
    [studentId, storage, toast],
  );

  return { claims, persist };
}

export type PersistClaim = (behaviorName: string, value: string | null | undefined, options?: PersistOptions) => Promise<void>;

/**
 * The FBA workspace's handler for a behaviour card's function choice. No
 * choice ("Use majority") clears the stored one and offers to undo that;
 * choosing what the data already ranks first also clears it, as there is
 * nothing to override; any other choice is stored.
 */
export function chooseFunction(persist: PersistClaim, claims: FbaClaims) {
  return (behaviorName: string, choice: string | null, dataPrimary: string | null | undefined): Promise<void> => {
    if (choice === null) return persist(behaviorName, null, { undoValue: claims[behaviorName] });
    if (choice === dataPrimary) return persist(behaviorName, null);
    return persist(behaviorName, choice);
  };
}
