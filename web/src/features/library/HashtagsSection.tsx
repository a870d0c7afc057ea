// The observer's tag types for notes: which ones recording offers, which are
// pinned as quick chips, and the observer's own. Every change is written at
// once; a write that fails puts the previous settings back and says so.
import { useEffect, useRef, useState, type FormEvent } from 'react';
import {
  addCustomType,
  BUILT_IN_HASHTAG_GROUPS,
  chipLabel,
  deleteCustomType,
  MAX_PINNED,
  readHashtagSettings,
  setTypePinned,
  setTypeShown,
  type HashtagSettings,
} from './hashtagTypes';
import { useDraft, useLibraryStores, useNotice, useWriteQueue } from './libraryContext';

export const HASHTAG_LOAD_FAILED = "Couldn't load hashtag settings. Try reopening this screen.";
export const HASHTAG_SAVE_FAILED = "Couldn't save changes. Try again.";

export function HashtagsSection() {
  const { preferences } = useLibraryStores();
  const [settings, setSettings] = useState<HashtagSettings | null>(null);
  const [loadFailed, setLoadFailed] = useState(false);
  const [draft, setDraft] = useDraft('hashtags:new');
  const notice = useNotice();
  const queue = useWriteQueue();
  const current = useRef<HashtagSettings | null>(null);
  current.current = settings;

  useEffect(() => {
    let live = true;
    preferences.loadSettings().then(
      (record) => live && setSettings(readHashtagSettings(record)),
      (error: unknown) => {
        console.error('[library] hashtag settings read failed:', error);
        if (live) setLoadFailed(true);
      },
    );
    return () => {
      live = false;
    };
  }, [preferences]);

  if (loadFailed) return <p className="cv-lib-notice cv-lib-error" role="alert">{HASHTAG_LOAD_FAILED}</p>;
  if (!settings) return <p aria-busy="true" className="cv-muted">Loading…</p>;

  const save = (next: HashtagSettings) => {
    const previous = current.current!;
    setSettings(next);
    notice.clear();
    return queue(() => preferences.updateSettings({ ...next })).then(
      () => true,
      (error: unknown) => {
        console.error('[library] hashtag settings write failed:', error);
        setSettings(previous);
        notice.fail(HASHTAG_SAVE_FAILED);
        return false;
      },
    );
  };
  const pin = (name: string, pinned: boolean) => {
    const outcome = setTypePinned(settings, name, pinned);
    if (outcome.ok) void save(outcome.settings);
    else notice.fail(outcome.message);
  };
  const add = async (event: FormEvent) => {
    event.preventDefault();
    const outcome = addCustomType(settings, draft);
    if (!outcome.ok) {
      notice.fail(outcome.message);
      return;
    }
    if (await save(outcome.settings)) setDraft('');
  };

  const hidden = new Set(settings.hiddenHashtagTypes);
  const pinned = settings.pinnedHashtagTypes;
  const row = (name: string, custom: boolean) => {
    const shown = !hidden.has(name);
    const isPinned = pinned.includes(name);
    return (
      <li key={name} className="cv-lib-row">
        <span className="cv-lib-row-text">
          <span className="cv-lib-row-name">{name}</span>
          {chipLabel(name) !== name && <span className="cv-muted">Chip: {chipLabel(name)}</span>}
        </span>
        <label className="cv-lib-check">
          <input type="checkbox" checked={shown} onChange={(e) => void save(setTypeShown(settings, name, e.target.checked))} aria-label={`Use ${name} while recording`} />
          Use while recording
        </label>
        <button
          type="button"
          className={isPinned ? 'cv-button cv-lib-pinned' : 'cv-button'}
          aria-pressed={isPinned}
          aria-label={`${isPinned ? 'Unpin' : 'Pin'} ${name}`}
          disabled={!shown}
          onClick={() => pin(name, !isPinned)}
        >
          {isPinned ? 'Pinned' : 'Pin'}
        </button>
        {custom && (
          <button type="button" className="cv-button cv-danger" aria-label={`Delete ${name}`} onClick={() => void save(deleteCustomType(settings, name))}>
            Delete
          </button>
        )}
      </li>
    );
  };

  return (
    <div className="cv-lib-hashtags">
      <p className="cv-muted" aria-live="polite">
        Quick chips: {pinned.length} of {MAX_PINNED} pinned. Pinned tags show first beside the note field while recording.
      </p>
      {notice.element}
      {BUILT_IN_HASHTAG_GROUPS.map((g) => (
        <div key={g.group} className="cv-lib-group-block">
          <h3 className="cv-lib-subhead">{g.group}</h3>
          <ul className="cv-lib-rows">{g.types.map((t) => row(t, false))}</ul>
        </div>
      ))}
      <div className="cv-lib-group-block">
        <h3 className="cv-lib-subhead">Your tags</h3>
        {settings.customHashtagTypes.length > 0 ? (
          <ul className="cv-lib-rows">{settings.customHashtagTypes.map((t) => row(t, true))}</ul>
        ) : (
          <p className="cv-muted">No tags of your own yet.</p>
        )}
        <form className="cv-lib-add" onSubmit={(e) => void add(e)}>
          <input
            data-own-escape
            aria-label="New tag name"
            placeholder="New tag…"
            value={draft}
            maxLength={60}
            onChange={(e) => setDraft(e.target.value)}
            onKeyDown={(e) => e.key === 'Escape' && e.currentTarget.blur()}
          />
          <button type="submit" className="cv-button" disabled={draft.trim() === ''}>
            Add tag
          </button>
        </form>
      </div>
    </div>
  );
}
