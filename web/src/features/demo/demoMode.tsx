// Demo mode: the whole front end switches between the live and the demo
// database. Switching and resetting run one at a time, so a switch never lands
// in the middle of a reset's seeding.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { captureEvent, setTelemetryDemoMode } from '../../shared/telemetry/analytics';
import { invalidateAllCaches } from '../../data/dataCache';
import { setDemoMode } from '../../data/runtime';
import { bindStorage, storage as defaultStorage, type Storage } from '../../data/storage';

export interface DemoModeContextValue {
  demoActive: boolean;
  /** From the page's start until demo mode has settled, and while a switch or reset runs. */
  loading: boolean;
  /** While a switch or a reset runs: the screens' records are about to change. */
  switching: boolean;
  toggleDemo: (source?: string) => Promise<void>;
  resetDemo: () => Promise<void>;
  showToggle: boolean;
  setShowToggle: (show: boolean) => Promise<boolean>;
}

const DemoModeContext = createContext<DemoModeContextValue | null>(null);

export function useDemoMode(): DemoModeContextValue {
  const value = useContext(DemoModeContext);
  if (!value) throw new Error('useDemoMode must be inside DemoModeProvider');
  return value;
}

/** Whether demo mode is on, for screens that may also be shown outside the provider (there they count as live). */
export function useDemoActive(): boolean {
  return useContext(DemoModeContext)?.demoActive ?? false;
}

type DemoDataModule = typeof import('./demoDataSet');
const loadDemoData = (): Promise<DemoDataModule> => import('./demoDataSet');

function setFlag(on: boolean): void {
  setDemoMode(on);
  setTelemetryDemoMode(on);
}

async function seedIfNeeded(storage: Storage, demo: DemoDataModule, force: boolean): Promise<void> {
  if (!force) {
    const version = await storage.get('settings:demoDataVersion', { isDemo: true });
    if (version === demo.DEMO_DATA_VERSION) {
      const students = await storage.students.list({ includeArchived: true, isDemo: true });
      if (Array.isArray(students) && students.length > 0) return;
    }
  }
  // Bound to the demo database for the whole seeding, so a switch that lands
  // while it runs cannot turn the rest of its writes towards live records.
  const demoStorage = bindStorage(storage, true);
  await demo.seedDemoData(demoStorage, { clear: true });
  await demoStorage.set('settings:demoDataVersion', demo.DEMO_DATA_VERSION);
}

export function DemoModeProvider({
  storageReady,
  onNamespaceChange,
  children,
  storage = defaultStorage,
}: {
  storageReady: boolean;
  onNamespaceChange?: () => void;
  children: ReactNode;
  storage?: Storage;
}) {
  const [demoActive, setDemoActive] = useState(false);
  const [loading, setLoading] = useState(true);
  // Settling at start keeps the switches off, but the screens show the live
  // records meanwhile: they read the live database until a switch is made.
  const [switching, setSwitching] = useState(false);
  const [showToggle, setShowToggleState] = useState(true);
  const queue = useRef<Promise<unknown>>(Promise.resolve());
  const active = useRef(false);
  const onChange = useRef(onNamespaceChange);
  onChange.current = onNamespaceChange;

  /** One switch or reset at a time, in the order asked. */
  const serialised = useCallback((work: () => Promise<void>) => {
    const next = queue.current.then(work, work);
    queue.current = next.catch(() => {});
    return next;
  }, []);

  useEffect(() => {
    if (!storageReady) return;
    let alive = true;
    // Queued like a switch, so a switch asked for early runs after it.
    void serialised(async () => {
      try {
        const show = await storage.realAdapter.get('settings:showDemoToggle');
        if (alive && show === false) setShowToggleState(false);
        setFlag(false);
        await storage.realAdapter.set('settings:demoMode', false);
      } catch {
        // The flag stays off; the screens simply start on the live database.
      } finally {
        if (alive) setLoading(false);
      }
    });
    return () => {
      alive = false;
      setFlag(false);
    };
  }, [storageReady, storage, serialised]);

  const toggleDemo = useCallback(
    (source = 'toolbar') =>
      serialised(async () => {
        setLoading(true);
        setSwitching(true);
        try {
          const turnOn = !active.current;
          setFlag(turnOn);
          if (turnOn) await seedIfNeeded(storage, await loadDemoData(), false);
          active.current = turnOn;
          setDemoActive(turnOn);
          await storage.realAdapter.set('settings:demoMode', turnOn);
          invalidateAllCaches();
          onChange.current?.();
          captureEvent('demo_mode_toggled', { source });
        } catch (error) {
          console.error('[DemoMode] toggleDemo FAILED:', error);
          setFlag(false);
          active.current = false;
          setDemoActive(false);
          invalidateAllCaches();
        } finally {
          setLoading(false);
          setSwitching(false);
        }
      }),
    [serialised, storage],
  );

  const resetDemo = useCallback(
    () =>
      serialised(async () => {
        if (!active.current) return;
        setLoading(true);
        setSwitching(true);
        try {
          await seedIfNeeded(storage, await loadDemoData(), true);
          invalidateAllCaches();
          onChange.current?.();
          captureEvent('demo_data_reset');
        } catch (error) {
          console.error('[DemoMode] resetDemo FAILED:', error);
          // The caller says whether the reset happened, so the failure goes on to it.
          throw error;
        } finally {
          setLoading(false);
          setSwitching(false);
        }
      }),
    [serialised, storage],
  );

  /** Shows the choice at once; resolves false, with the old choice back, when it could not be stored. */
  const setShowToggle = useCallback(
    async (show: boolean) => {
      setShowToggleState(show);
      try {
        await storage.realAdapter.set('settings:showDemoToggle', show);
        return true;
      } catch (error) {
        console.error('[DemoMode] could not store the demo shortcut choice:', error);
        setShowToggleState(!show);
        return false;
      }
    },
    [storage],
  );

  const value = useMemo(
    () => ({ demoActive, loading, switching, toggleDemo, resetDemo, showToggle, setShowToggle }),
    [demoActive, loading, switching, toggleDemo, resetDemo, showToggle, setShowToggle],
  );
  return <DemoModeContext.Provider value={value}>{children}</DemoModeContext.Provider>;
}
