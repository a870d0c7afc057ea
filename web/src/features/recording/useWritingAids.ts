// The chips and quick phrases a recording screen offers while writing, read
// once when the screen opens. A failed read leaves the built-in defaults.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { library } from '../../data/library';
import { DEFAULT_QUICK_PHRASES, preferences, type createPreferences } from '../../data/preferences';
import { addCustomType, readHashtagSettings } from '../library';
import { composerChips, hashtagTypes } from './hashtags';
import { phraseList, type Phrases } from './quickPhrases';

export interface WritingAids {
  /** The composer's quick chips. */
  chips: string[];
  /** Every tag type offered while recording. */
  types: string[];
  phrases: Phrases;
  /**
   * Makes a new tag type while writing: refused when the name is already a
   * tag; otherwise offered at once for the rest of the session and stored as
   * one of the observer's own types (`saved` says whether that worked).
   */
  addType?: (typed: string) => Promise<NewTagOutcome>;
}

export type NewTagOutcome = { ok: false; message: string } | { ok: true; name: string; saved: boolean };
/** A list with the types added during the session after it. */
const withAdded = (list: string[], added: string[]) => [...list, ...added.filter((t) => !list.includes(t))];
type SettingsStore = Pick<ReturnType<typeof createPreferences>, 'loadSettings' | 'updateSettings'>;

export interface WritingAidsSubject {
  studentId?: string | null;
  studentName?: string | null;
  teacher?: string | null;
  masked?: boolean;
}

export const defaultWritingAids = (): WritingAids => ({
  chips: composerChips({}),
  types: hashtagTypes({}),
  phrases: phraseList({ settingsPhrases: DEFAULT_QUICK_PHRASES }),
});

export function useWritingAids({ studentId = null, studentName = null, teacher = null, masked = false }: WritingAidsSubject, store: SettingsStore = preferences): WritingAids {
  const [aids, setAids] = useState<WritingAids>(defaultWritingAids);
  // The stored settings as last read, with the types added in this session laid over them.
  const known = useRef<Record<string, unknown>>({});
  const added = useRef<string[]>([]);
  useEffect(() => {
    let live = true;
    (async () => {
      const settings = await store.loadSettings().catch((error: unknown) => {
        console.warn('[RecordingScreen] could not read the writing settings:', error);
        return null;
      });
      const studentPhrases = studentId
        ? await library.loadStudentPhrases(studentId).catch((error: unknown) => {
            console.warn("[RecordingScreen] could not read the student's quick phrases:", error);
            return [] as string[];
          })
        : [];
      if (!live) return;
      const hashtagSettings = settings ?? {};
      known.current = { ...hashtagSettings, customHashtagTypes: [...readHashtagSettings(hashtagSettings).customHashtagTypes, ...readHashtagSettings(known.current).customHashtagTypes] };
      setAids({
        chips: withAdded(composerChips(hashtagSettings), added.current),
        types: withAdded(hashtagTypes(hashtagSettings), added.current),
        phrases: phraseList({
          settingsPhrases: Array.isArray(settings?.quickPhrases) ? settings.quickPhrases : DEFAULT_QUICK_PHRASES,
          studentPhrases,
          includeStudentContext: settings?.quickPhrasesIncludeStudentContext === true,
          studentName,
          masked,
          teacher,
        }),
      });
    })();
    return () => {
      live = false;
    };
  }, [studentId, studentName, teacher, masked, store]);

  const addType = useCallback(
    async (typed: string): Promise<NewTagOutcome> => {
      const outcome = addCustomType(readHashtagSettings(known.current), typed);
      if (!outcome.ok) return outcome;
      const name = outcome.settings.customHashtagTypes.at(-1)!;
      known.current = { ...known.current, customHashtagTypes: outcome.settings.customHashtagTypes };
      added.current = [...added.current, name];
      setAids((a) => ({ ...a, types: withAdded(a.types, [name]), chips: withAdded(a.chips, [name]) }));
      try {
        // Laid over the settings as stored now, so a type added elsewhere meanwhile is kept.
        const stored = addCustomType(readHashtagSettings(await store.loadSettings()), name);
        if (stored.ok) await store.updateSettings({ customHashtagTypes: stored.settings.customHashtagTypes });
        return { ok: true, name, saved: true };
      } catch (error) {
        console.error('[RecordingScreen] could not save the new tag type:', error);
        return { ok: true, name, saved: false };
      }
    },
    [store],
  );
  return useMemo(() => ({ ...aids, addType }), [aids, addType]);
}
