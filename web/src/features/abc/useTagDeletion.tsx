// Deleting one of the observer's own tags, from the setup or the Library:
// ask with what it is used in, delete it everywhere, and offer to undo.
import { useState, type ReactNode } from 'react';
import { abcTagSets as defaultStore, type AbcTagSetStore } from '../../domain/abc/tagSetStore';
import type { CustomAbcTag } from '../../domain/abc/tagSets';
import type { CustomTagDeletion } from '../../domain/abc/tagSetStore';
import { useConfirm } from '../../shared/ui/ui';

/** The question's detail for a tag used by `sets` sets of `students` students. */
export function deletionMessage(usage: { sets: number; studentIds: string[] } | undefined, allStudentsTag: boolean): string {
  const sets = usage?.sets ?? 0;
  let text = 'This deletes the tag.';
  if (sets > 0) {
    text = `This deletes the tag and removes it from ${sets} ${sets === 1 ? 'set' : 'sets'}`;
    const students = usage?.studentIds.length ?? 0;
    if (allStudentsTag && students > 0) text += ` across ${students} ${students === 1 ? 'student' : 'students'}`;
    text += '.';
  }
  return `${text} Past observations keep their recorded tags.`;
}

export function useTagDeletion(options: {
  studentId: string | null;
  refresh: () => void | Promise<void>;
  /** Runs before the question: pending Library writes are flushed; false stops the deletion. */
  flush?: () => Promise<boolean>;
  onDeleted?: (tag: CustomAbcTag, index: number) => void;
  onRestored?: (tag: CustomAbcTag, index: number) => void;
  store?: Pick<AbcTagSetStore, 'tagUsage' | 'deleteCustomTag' | 'restoreCustomTag' | 'vocabularyFor'>;
}) {
  const store = options.store ?? defaultStore;
  const { ask, dialog } = useConfirm();
  const [notice, setNotice] = useState<{ text: string; deletion?: CustomTagDeletion; index: number } | null>(null);

  const remove = async (tag: CustomAbcTag, index: number) => {
    setNotice(null);
    if (options.flush && !(await options.flush())) {
      console.error('A tag set change didn\'t save.');
      setNotice({ text: 'Couldn’t delete the tag. Try again.', index });
      return;
    }
    let message: string;
    let scopeStudent: string | null = null;
    try {
      const vocabulary = await store.vocabularyFor(options.studentId);
      const source = vocabulary.byId.get(tag.id)?.source;
      scopeStudent = source === 'student' ? options.studentId : null;
      const usage = (await store.tagUsage()).get(tag.id);
      message = deletionMessage(usage, scopeStudent === null);
    } catch (error) {
      console.error("Couldn't delete tag.", error);
      setNotice({ text: 'Couldn’t delete the tag. Try again.', index });
      return;
    }
    if (!(await ask({ title: `Delete “${tag.label}”?`, message, confirm: 'Delete', danger: true }))) return;
    let deletion: CustomTagDeletion;
    try {
      deletion = await store.deleteCustomTag(tag.id, { studentId: scopeStudent });
    } catch (error) {
      console.error("Couldn't delete tag.", error);
      setNotice({ text: 'Couldn’t delete the tag. Try again.', index });
      return;
    }
    options.onDeleted?.(tag, index);
    try {
      await options.refresh();
    } catch (error) {
      console.error('Tag deleted, but the refresh failed.', error);
    }
    setNotice({ text: `Deleted “${tag.label}”`, deletion, index });
  };

  const undo = async () => {
    const deletion = notice?.deletion;
    if (!deletion) return;
    const index = notice.index;
    try {
      await store.restoreCustomTag(deletion);
    } catch (error) {
      console.error("Couldn't undo tag deletion.", error);
      setNotice({ text: 'Couldn’t restore the tag.', index });
      return;
    }
    setNotice(null);
    options.onRestored?.(deletion.tag, index);
    try {
      await options.refresh();
    } catch (error) {
      console.error('Tag restored, but the refresh failed.', error);
    }
  };

  const view: ReactNode = (
    <>
      {notice && (
        <div className="setup-notice" role="status">
          {notice.text}
          {notice.deletion && (
            <button type="button" className="link-button" onClick={() => void undo()}>
              Undo
            </button>
          )}
          <button type="button" className="link-button" onClick={() => setNotice(null)}>
            Dismiss
          </button>
        </div>
      )}
      {dialog}
    </>
  );
  return { remove, view };
}
