// Quick phrases: the words offered as completions while typing notes. The
// shared list lives in the settings record; a student's own phrases come
// first while recording for that student and can be shared with everyone.
import { useEffect, useRef, useState, type FormEvent } from 'react';
import { useDraft, useLibraryStores, useNotice, useWriteQueue, type LibraryScope } from './libraryContext';

export const PHRASES_LOAD_FAILED = "Couldn't load quick phrases. Try reopening this screen.";
export const PHRASES_SAVE_FAILED = "Couldn't save changes. Try again.";

const clean = (typed: string) => typed.trim().replace(/\s+/g, ' ');
const same = (a: string, b: string) => a.trim().toLowerCase() === b.trim().toLowerCase();

export function QuickPhrasesSection({ scope }: { scope: LibraryScope }) {
  const { preferences, library } = useLibraryStores();
  const [shared, setShared] = useState<string[] | null>(null);
  const [own, setOwn] = useState<string[]>([]);
  const [loadFailed, setLoadFailed] = useState(false);
  const notice = useNotice();
  const queue = useWriteQueue();
  const { studentId, firstName } = scope;
  const who = firstName ?? 'this student';
  // The lists as shown now, for writes and undos that finish after later changes.
  const lists = useRef({ shared: [] as string[], own: [] as string[] });
  lists.current = { shared: shared ?? [], own };

  useEffect(() => {
    let live = true;
    Promise.all([preferences.loadSettings(), studentId ? library.loadStudentPhrases(studentId) : Promise.resolve([])]).then(
      ([record, mine]) => {
        if (!live) return;
        setShared(Array.isArray(record.quickPhrases) ? record.quickPhrases.filter((p): p is string => typeof p === 'string') : []);
        setOwn(mine.filter((p) => typeof p === 'string'));
      },
      (error: unknown) => {
        console.error('[library] quick phrases read failed:', error);
        if (live) setLoadFailed(true);
      },
    );
    return () => {
      live = false;
    };
  }, [preferences, library, studentId]);

  if (loadFailed) return <p className="cv-lib-notice cv-lib-error" role="alert">{PHRASES_LOAD_FAILED}</p>;
  if (!shared) return <p aria-busy="true" className="cv-muted">Loading…</p>;

  /** Shows the change at once; a failed write brings the list back as it was. */
  const write = async (list: 'shared' | 'own', next: string[]) => {
    const previous = lists.current[list];
    (list === 'shared' ? setShared : setOwn)(next);
    notice.clear();
    try {
      await queue(async () => {
        if (list === 'shared') await preferences.updateSettings({ quickPhrases: next });
        else await library.changeStudentPhrases(studentId!, () => next);
      });
      return true;
    } catch (error) {
      console.error('[library] quick phrases write failed:', error);
      (list === 'shared' ? setShared : setOwn)(previous);
      notice.fail(PHRASES_SAVE_FAILED);
      return false;
    }
  };

  /** Removal is one click, so it can be taken back: the phrase returns to its place. */
  const remove = async (list: 'shared' | 'own', phrase: string) => {
    const before = lists.current[list];
    const at = before.indexOf(phrase);
    if (!(await write(list, before.filter((p) => p !== phrase)))) return;
    notice.say(`Removed "${phrase}".`, {
      label: 'Undo',
      run: () => {
        const now = lists.current[list];
        if (!now.includes(phrase)) void write(list, [...now.slice(0, at), phrase, ...now.slice(at)]);
      },
    });
  };

  const share = async (phrase: string) => {
    notice.clear();
    try {
      await queue(() => library.sharePhrase(studentId!, phrase));
      setOwn((list) => list.filter((p) => p !== phrase));
      setShared((list) => (list && !list.some((p) => same(p, phrase)) ? [...list, phrase] : list));
      notice.say(`"${phrase}" is now a quick phrase for all students.`);
    } catch (error) {
      console.error('[library] sharing a phrase failed:', error);
      notice.fail(error instanceof Error && error.message === 'Phrase not found for this student.' ? error.message : PHRASES_SAVE_FAILED);
    }
  };

  return (
    <div className="cv-lib-phrases">
      <p className="cv-muted">While you type a note, a phrase that starts with your last word is offered; press Tab to take it.</p>
      {notice.element}
      {studentId && (
        <PhraseList
          title={`For ${who} only`}
          hint={`Offered first while observing ${who}.`}
          phrases={own}
          draftKey={`phrases:new:${studentId}`}
          taken={[...own]}
          onAdd={(p) => write('own', [...own, p])}
          onRemove={(p) => void remove('own', p)}
          onShare={(p) => void share(p)}
          fail={notice.fail}
          empty={`No phrases for ${who} yet.`}
        />
      )}
      <PhraseList
        title="All students"
        phrases={shared}
        draftKey="phrases:new:all"
        taken={shared}
        onAdd={(p) => write('shared', [...shared, p])}
        onRemove={(p) => void remove('shared', p)}
        fail={notice.fail}
        empty="No shared phrases. Add one below."
      />
    </div>
  );
}

function PhraseList({
  title,
  hint,
  phrases,
  draftKey,
  taken,
  onAdd,
  onRemove,
  onShare,
  fail,
  empty,
}: {
  title: string;
  hint?: string;
  phrases: string[];
  draftKey: string;
  taken: string[];
  onAdd: (phrase: string) => Promise<boolean>;
  onRemove: (phrase: string) => void;
  onShare?: (phrase: string) => void;
  fail: (message: string) => void;
  empty: string;
}) {
  const [draft, setDraft] = useDraft(draftKey);
  const input = useRef<HTMLInputElement>(null);
  const submit = async (event: FormEvent) => {
    event.preventDefault();
    const phrase = clean(draft);
    if (phrase === '') return;
    if (taken.some((p) => same(p, phrase))) {
      fail(`"${phrase}" is already in this list.`);
      return;
    }
    if (await onAdd(phrase)) {
      setDraft('');
      input.current?.focus();
    }
  };
  return (
    <div className="cv-lib-group-block">
      <h3 className="cv-lib-subhead">{title}</h3>
      {hint && <p className="cv-muted">{hint}</p>}
      {phrases.length === 0 ? (
        <p className="cv-muted">{empty}</p>
      ) : (
        <ul className="cv-lib-chips" aria-label={title}>
          {phrases.map((p) => (
            <li key={p} className="cv-chip cv-lib-chip">
              <span>{p}</span>
              {onShare && (
                <button type="button" className="cv-link" title="Share with all students" aria-label={`Share ${p} with all students`} onClick={() => onShare(p)}>
                  Share
                </button>
              )}
              <button type="button" className="cv-icon-button" aria-label={`Remove ${p}`} onClick={() => onRemove(p)}>
                ×
              </button>
            </li>
          ))}
        </ul>
      )}
      <form className="cv-lib-add" onSubmit={(e) => void submit(e)}>
        <input
          ref={input}
          data-own-escape
          aria-label={`New phrase, ${title}`}
          placeholder="New phrase…"
          value={draft}
          maxLength={80}
          onChange={(e) => setDraft(e.target.value)}
          onKeyDown={(e) => e.key === 'Escape' && e.currentTarget.blur()}
        />
        <button type="submit" className="cv-button" disabled={clean(draft) === ''}>
          Add phrase
        </button>
      </form>
    </div>
  );
}
