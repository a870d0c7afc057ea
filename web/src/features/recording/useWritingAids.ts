// The chips and quick phrases a recording screen offers while writing, read
// once when the screen opens. A failed read leaves the built-in defaults.
import { useEffect, useState } from 'react';
import { library } from '../../data/library';
import { DEFAULT_QUICK_PHRASES, preferences } from '../../data/preferences';
import { composerChips, hashtagTypes } from './hashtags';
import { phraseList, type Phrases } from './quickPhrases';

export interface WritingAids {
  /** The composer's quick chips. */
  chips: string[];
  /** Every tag type offered while recording. */
  types: string[];
  phrases: Phrases;
}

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

export function useWritingAids({ studentId = null, studentName = null, teacher = null, masked = false }: WritingAidsSubject): WritingAids {
  const [aids, setAids] = useState<WritingAids>(defaultWritingAids);
  useEffect(() => {
    let live = true;
    (async () => {
      const settings = await preferences.loadSettings().catch((error: unknown) => {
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
      setAids({
        chips: composerChips(hashtagSettings),
        types: hashtagTypes(hashtagSettings),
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
  }, [studentId, studentName, teacher, masked]);
  return aids;
}
