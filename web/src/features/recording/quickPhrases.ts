// Quick phrases and the ghost completion of the text being written: the
// student's own phrases first, then the observer's, and optionally the
// student's and the teacher's names.

const TITLES = new Set(['mr', 'mrs', 'ms', 'mx', 'miss', 'dr']);

export interface PhraseSources {
  settingsPhrases: readonly string[];
  studentPhrases?: readonly string[];
  includeStudentContext?: boolean;
  studentName?: string | null;
  /** The privacy mask is on: the student's name is not suggested. */
  masked?: boolean;
  teacher?: string | null;
}

export interface Phrases {
  phrases: string[];
  /** Words offered only when no phrase completes the word. */
  fallbacks: string[];
}

const texts = (list: readonly unknown[] | undefined) => (list ?? []).filter((p): p is string => typeof p === 'string' && p.trim() !== '').map((p) => p.trim());

export function phraseList(sources: PhraseSources): Phrases {
  const phrases: string[] = [];
  const add = (p: string) => {
    if (!phrases.some((q) => q.toLowerCase() === p.toLowerCase())) phrases.push(p);
  };
  texts(sources.studentPhrases).forEach(add);
  texts(sources.settingsPhrases).forEach(add);
  const fallbacks: string[] = [];
  if (sources.includeStudentContext) {
    const first = sources.studentName?.trim().split(/\s+/)[0];
    if (first && !sources.masked) add(first);
    const teacher = sources.teacher?.trim();
    if (teacher) {
      add(teacher);
      for (const word of teacher.split(/\s+/).slice(1)) {
        const bare = word.replace(/[^\p{L}\p{N}'-]/gu, '');
        if (/^\p{Lu}/u.test(bare) && (bare.match(/\p{L}/gu)?.length ?? 0) >= 2 && !TITLES.has(bare.toLowerCase())) fallbacks.push(bare);
      }
    }
  }
  return { phrases, fallbacks };
}

/** The word being typed at the end of the text: after the last blank or punctuation. */
export function lastWord(text: string): string {
  const match = /[\p{L}\p{N}'-]*$/u.exec(text);
  return match ? match[0] : '';
}

/**
 * What Tab would add: the rest of the shortest phrase that is longer than the
 * word being typed and starts with it (ignoring case), or null.
 */
export function ghostCompletion(text: string, { phrases, fallbacks }: Phrases): string | null {
  const word = lastWord(text);
  if (word.length < 2) return null;
  const lower = word.toLowerCase();
  for (const list of [phrases, fallbacks]) {
    let best: string | null = null;
    for (const p of list) {
      if (p.length > word.length && p.toLowerCase().startsWith(lower) && (best === null || p.length < best.length)) best = p;
    }
    if (best !== null) return best.slice(word.length);
  }
  return null;
}
