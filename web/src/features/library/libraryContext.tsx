// What every Library section shares: the stores over one storage runtime (so
// a test can hand in a runtime whose writes fail), the scope the Library was
// opened with, and the drafts of fields that were typed into but not added.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { createLibraryStore } from '../../data/library';
import { createPreferences } from '../../data/preferences';
import { storageRuntime, type StorageRuntime } from '../../data/runtime';
import { createActivitySetStore } from '../abc';
import { createTemplateStore } from '../../domain/setup/templates';

export interface LibraryScope {
  studentId: string | null;
  /** The student's first name, or null for an unnamed student or the all-students library. */
  firstName: string | null;
}

export function createLibraryStores(runtime: StorageRuntime) {
  return {
    runtime,
    library: createLibraryStore(runtime),
    preferences: createPreferences(runtime),
    activitySets: createActivitySetStore(runtime),
    templates: createTemplateStore(runtime),
  };
}
export type LibraryStores = ReturnType<typeof createLibraryStores>;

const defaultStores = createLibraryStores(storageRuntime);
const StoresContext = createContext<LibraryStores>(defaultStores);
export const LibraryStoresProvider = StoresContext.Provider;
export const useLibraryStores = () => useContext(StoresContext);

export const firstNameOf = (name: unknown): string | null => {
  const first = typeof name === 'string' ? name.trim().split(/\s+/)[0] : '';
  return first ? first : null;
};

/**
 * Text typed into an "add" field outlives the field: leaving a section or
 * closing the Library and coming back finds it where it was.
 */
const drafts = new Map<string, unknown>();
export function useDraftValue<T>(key: string, empty: T): [T, (value: T) => void] {
  const [value, setValue] = useState<T>(() => (drafts.has(key) ? (drafts.get(key) as T) : empty));
  const emptyRef = useRef(empty);
  const change = useCallback(
    (next: T) => {
      if (next === emptyRef.current || next === '') drafts.delete(key);
      else drafts.set(key, next);
      setValue(next);
    },
    [key],
  );
  return [value, change];
}
export const useDraft = (key: string) => useDraftValue<string>(key, '');
export const clearDraftsForTests = () => drafts.clear();

/** Writes that wait (typing pauses) register here so closing the Library writes them first. */
export type Flusher = () => Promise<boolean>;
const FlushContext = createContext<(flush: Flusher) => () => void>(() => () => {});
export const FlushRegistryProvider = FlushContext.Provider;
export function useRegisterFlush(flush: Flusher) {
  const register = useContext(FlushContext);
  const ref = useRef(flush);
  ref.current = flush;
  useEffect(() => register(() => ref.current()), [register]);
}

/** One-at-a-time writes, in the order asked. */
export function useWriteQueue() {
  const tail = useRef<Promise<unknown>>(Promise.resolve());
  return useCallback(<T,>(work: () => Promise<T>): Promise<T> => {
    const run = tail.current.then(work, work);
    tail.current = run.catch(() => undefined);
    return run;
  }, []);
}

export const plural = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;

/** A message that stays until replaced or dismissed, with an optional action such as Undo; screen readers hear it. */
export function useNotice() {
  const [notice, setNotice] = useState<{ text: string; error: boolean; action?: { label: string; run: () => void } } | null>(null);
  const say = useCallback((text: string, action?: { label: string; run: () => void }) => setNotice({ text, error: false, action }), []);
  const fail = useCallback((text: string) => setNotice({ text, error: true }), []);
  const clear = useCallback(() => setNotice(null), []);
  const element = useMemo(
    () =>
      notice && (
        <p className={notice.error ? 'cv-lib-notice cv-lib-error' : 'cv-lib-notice'} role={notice.error ? 'alert' : 'status'}>
          {notice.text}
          {notice.action && (
            <button
              type="button"
              className="cv-link"
              onClick={() => {
                setNotice(null);
                notice.action!.run();
              }}
            >
              {notice.action.label}
            </button>
          )}
          <button type="button" className="cv-icon-button" aria-label="Dismiss" onClick={clear}>
            ×
          </button>
        </p>
      ),
    [notice, clear],
  );
  return { notice, say, fail, clear, element };
}

/** Where something new goes in a student's library: that student only, or all students. Nothing without a student. */
export function ScopeChoice({ scope, value, onChange, name }: { scope: LibraryScope; value: 'student' | 'all'; onChange: (v: 'student' | 'all') => void; name: string }) {
  if (!scope.studentId) return null;
  return (
    <fieldset className="cv-lib-scope-choice">
      <legend>For</legend>
      <label>
        <input type="radio" name={name} checked={value === 'student'} onChange={() => onChange('student')} /> {scope.firstName ? `${scope.firstName} only` : 'This student only'}
      </label>
      <label>
        <input type="radio" name={name} checked={value === 'all'} onChange={() => onChange('all')} /> All students
      </label>
    </fieldset>
  );
}

/** The end of a Library form: the first problem, then Cancel and the form's own buttons. */
export function FormEnd({ problem, onCancel, children }: { problem: string | null; onCancel: () => void; children: ReactNode }) {
  return (
    <>
      {problem && (
        <p className="cv-lib-error" role="alert">
          {problem}
        </p>
      )}
      <div className="cv-lib-actions">
        <button type="button" className="cv-button" onClick={onCancel}>
          Cancel
        </button>
        {children}
      </div>
    </>
  );
}
