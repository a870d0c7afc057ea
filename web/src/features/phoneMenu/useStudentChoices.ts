// The students an orphaned observation can be attached to: every student of
// the live database, archived ones too. A newer load supersedes an older one.
import { useCallback, useEffect, useRef, useState } from 'react';
import type { Student } from '../../data/records/roster';
import { storage } from '../../data/storage';

export type StudentChoices = { phase: 'loading' } | { phase: 'failed' } | { phase: 'loaded'; students: Student[] };

export function useStudentChoices(): { choices: StudentChoices; reload: () => void } {
  const [choices, setChoices] = useState<StudentChoices>({ phase: 'loading' });
  const generation = useRef(0);
  const reload = useCallback(() => {
    const mine = (generation.current += 1);
    setChoices({ phase: 'loading' });
    storage.students.list({ includeArchived: true, isDemo: false }).then(
      (students) => mine === generation.current && setChoices({ phase: 'loaded', students: [...(students ?? [])].sort((a, b) => a.name.localeCompare(b.name)) }),
      (error: unknown) => {
        if (mine !== generation.current) return;
        console.warn('[companion] loading students to attach to failed:', error);
        setChoices({ phase: 'failed' });
      },
    );
  }, []);
  useEffect(() => {
    reload();
    // A load still under way when the list goes away lands nowhere.
    return () => {
      generation.current += 1;
    };
  }, [reload]);
  return { choices, reload };
}
