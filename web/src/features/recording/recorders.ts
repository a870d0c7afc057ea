// Which recording screen records which method. Each screen loads with its
// first use, so the first paint carries none of them.
import { lazy, type ComponentType, type LazyExoticComponent } from 'react';
import { resolveMethodAlias } from '../../data/records/methods';
import type { RecordingScreenProps } from '../../domain/recording/recordingScreen';

type ScreenModule = { default: ComponentType<RecordingScreenProps> };

const loadInterval = () => import('./IntervalRecordingScreen') as Promise<ScreenModule>;
const loadTimed = () => import('./TimedRecordingScreen') as Promise<ScreenModule>;

/** The loader of each live method's screen, by its stored method name. */
export const RECORDER_LOADERS: Readonly<Record<string, () => Promise<ScreenModule>>> = {
  WHOLE_INTERVAL: loadInterval,
  PARTIAL_INTERVAL: loadInterval,
  MOMENTARY_TIME: loadInterval,
  FREQUENCY: () => import('./FrequencyRecordingScreen'),
  DURATION: loadTimed,
  LATENCY: loadTimed,
  ABC: () => import('./AbcRecordingScreen'),
  ANECDOTAL: () => import('./NarrativeRecordingScreen'),
};

const screens = new Map<() => Promise<ScreenModule>, LazyExoticComponent<ComponentType<RecordingScreenProps>>>();

/** The lazily loaded screen for a method (older method names included), or null for a method no screen records. */
export function recorderFor(method: unknown): LazyExoticComponent<ComponentType<RecordingScreenProps>> | null {
  const loader = RECORDER_LOADERS[String(resolveMethodAlias(method))];
  if (!loader) return null;
  let screen = screens.get(loader);
  if (!screen) {
    screen = lazy(loader);
    screens.set(loader, screen);
  }
  return screen;
}
