// A note cell of the ABC entries table: the note as a button, and, while it is
// edited, a text area that grows with the text. Enter and Tab commit and move
// on, Escape leaves the note as it was.
import { useLayoutEffect, useRef, useState } from 'react';

export type Then = 'close' | 'enter' | 'blur' | 1 | -1;

export function NoteCell({
  value,
  placeholder,
  quiet,
  editing,
  cell,
  onOpen,
  onCancel,
  onCommit,
}: {
  value: string;
  placeholder: string;
  quiet: boolean;
  editing: boolean;
  cell: string;
  onOpen: () => void;
  onCancel: () => void;
  onCommit: (text: string, then: Then) => void;
}) {
  const [draft, setDraft] = useState(value);
  const area = useRef<HTMLTextAreaElement>(null);
  const done = useRef(false);
  useLayoutEffect(() => {
    if (!editing) return;
    done.current = false;
    setDraft(value);
    const el = area.current;
    if (el) {
      el.focus();
      el.setSelectionRange(el.value.length, el.value.length);
    }
    // Opening takes the value as it is now; later changes of the value do not reset what is typed.
  }, [editing]); // eslint-disable-line react-hooks/exhaustive-deps
  useLayoutEffect(() => {
    const el = area.current;
    if (!el) return;
    el.style.height = 'auto';
    el.style.height = `${el.scrollHeight}px`;
  }, [draft, editing]);
  const finish = (then: Then) => {
    if (done.current) return;
    done.current = true;
    onCommit(draft, then);
  };
  if (editing) {
    return (
      <textarea
        ref={area}
        className="cv-abc-table__note-field"
        aria-label={placeholder}
        placeholder={placeholder}
        rows={1}
        value={draft}
        onChange={(e) => setDraft(e.target.value)}
        onBlur={() => finish('blur')}
        onKeyDown={(e) => {
          if (e.key === 'Escape') {
            e.preventDefault();
            e.stopPropagation();
            done.current = true;
            onCancel();
          } else if (e.key === 'Enter' && !e.shiftKey) {
            e.preventDefault();
            finish('enter');
          } else if (e.key === 'Tab') {
            e.preventDefault();
            finish(e.shiftKey ? -1 : 1);
          }
        }}
      />
    );
  }
  return (
    <button
      type="button"
      className={`cv-abc-table__note${value ? '' : ' is-empty'}${quiet ? ' is-quiet' : ''}`}
      data-cell={cell}
      aria-label={value ? undefined : `Add note: ${placeholder}`}
      onClick={onOpen}
    >
      {value || (quiet ? '' : placeholder)}
    </button>
  );
}
