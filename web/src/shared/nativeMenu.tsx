// What the current screen offers the menu bar: its export action and the
// guard of a screen with unsaved work. Each registration is one entry on a
// stack; the last entry is the current one.
import { createContext, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';

export type ExportAction = () => void | Promise<void>;
export type NavigationGuard = (action: () => void) => void;

interface Entry<T> {
  id: number;
  value: T;
}

export interface NativeMenuHost {
  exportAvailable: boolean;
  runExport: () => void;
  runGuarded: (action: () => void) => void;
}

interface NativeMenuRegistry {
  upsertExport: (id: number, value: ExportAction | null) => void;
  removeExport: (id: number) => void;
  upsertGuard: (id: number, value: NavigationGuard) => void;
  removeGuard: (id: number) => void;
  runExport: () => void;
  runGuarded: (action: () => void) => void;
}

interface NativeMenuState {
  exportAvailable: boolean;
  exportStack: Entry<ExportAction | null>[];
  guardStack: Entry<NavigationGuard>[];
}

// Two contexts: registering screens need only the stable registry, so a
// change of the stacks never re-renders them (and never re-registers).
const RegistryContext = createContext<NativeMenuRegistry | null>(null);
const StateContext = createContext<NativeMenuState | null>(null);

function upsert<T>(stack: Entry<T>[], id: number, value: T): Entry<T>[] {
  const index = stack.findIndex((entry) => entry.id === id);
  if (index < 0) return [...stack, { id, value }];
  if (stack[index].value === value) return stack;
  const next = stack.slice();
  next[index] = { id, value };
  return next;
}

const current = <T,>(stack: Entry<T>[]): T | null => (stack.length > 0 ? stack[stack.length - 1].value : null);

export function NativeMenuProvider({ children }: { children: ReactNode }) {
  const [exportStack, setExportStack] = useState<Entry<ExportAction | null>[]>([]);
  const [guardStack, setGuardStack] = useState<Entry<NavigationGuard>[]>([]);
  // Handlers read the stacks as they are when they run, not as rendered.
  const stacks = useRef({ exportStack, guardStack });
  stacks.current = { exportStack, guardStack };

  const registry = useMemo<NativeMenuRegistry>(
    () => ({
      upsertExport: (id, value) => setExportStack((s) => upsert(s, id, value)),
      removeExport: (id) => setExportStack((s) => s.filter((e) => e.id !== id)),
      upsertGuard: (id, value) => setGuardStack((s) => upsert(s, id, value)),
      removeGuard: (id) => setGuardStack((s) => s.filter((e) => e.id !== id)),
      runExport: () => {
        const action = current(stacks.current.exportStack);
        if (action) void action();
      },
      runGuarded: (action) => {
        const guard = current(stacks.current.guardStack);
        if (guard) guard(action);
        else action();
      },
    }),
    [],
  );
  const exportAvailable = current(exportStack) !== null;
  const state = useMemo(() => ({ exportAvailable, exportStack, guardStack }), [exportAvailable, exportStack, guardStack]);
  return (
    <RegistryContext.Provider value={registry}>
      <StateContext.Provider value={state}>{children}</StateContext.Provider>
    </RegistryContext.Provider>
  );
}

let nextEntryId = 1;

function useStackEntry<T>(value: T, upsertEntry: ((id: number, value: T) => void) | undefined, remove: ((id: number) => void) | undefined) {
  const id = useRef(0);
  if (id.current === 0) id.current = nextEntryId++;
  useEffect(() => {
    upsertEntry?.(id.current, value);
  }, [value, upsertEntry]);
  useEffect(() => {
    const own = id.current;
    return () => remove?.(own);
  }, [remove]);
}

/** While mounted, the caller's export action (or null) is on the export stack. */
export function useNativeMenuExport(action: ExportAction | null): void {
  const context = useContext(RegistryContext);
  useStackEntry(action, context?.upsertExport, context?.removeExport);
}

/** While mounted, the caller's guard is on the guard stack. */
export function useNativeMenuGuard(guard: NavigationGuard): void {
  const context = useContext(RegistryContext);
  useStackEntry(guard, context?.upsertGuard, context?.removeGuard);
}

export function useNativeMenuHost(): NativeMenuHost {
  const registry = useContext(RegistryContext);
  const state = useContext(StateContext);
  if (!registry || !state) throw new Error('useNativeMenuHost must be used inside NativeMenuProvider');
  return { exportAvailable: state.exportAvailable, runExport: registry.runExport, runGuarded: registry.runGuarded };
}
