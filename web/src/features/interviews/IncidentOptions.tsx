// The response lists of an incident: each option ticked or not, the
// refinement question of a ticked umbrella, and adding an option of one's own.
import { useEffect, useRef, useState } from 'react';
import { catalogTagByLabel, keepChoice, KEEP_CHOICE_DESCRIPTION, type RefinementQuestion } from '../../domain/abc/catalogue';
import type { TeacherFormSnapshot } from '../../domain/interviews/teacherFormSnapshot';
import { optionState, refineIntro, refineOption, refinementQuestionFor, tagLine, toggleOption, type EntryOption, type ListKind } from './teacherLogEntry';

export function OptionList({
  kind,
  options,
  stored,
  onChange,
  snapshot,
}: {
  kind: ListKind;
  options: EntryOption[];
  stored: string[];
  onChange: (next: string[]) => void;
  snapshot: TeacherFormSnapshot | null;
}) {
  const keys = options.map((o) => o.key);
  const [refining, setRefining] = useState<string | null>(null);
  return (
    <div className="cv-tle-options">
      {options.map((option) => {
        const { ticked, refined } = optionState(option, kind, stored, keys);
        const question = snapshot ? refinementQuestionFor(option.key, kind, keys) : null;
        const line = snapshot && ticked ? tagLine(refined ?? option.key) : null;
        return (
          <div key={option.key} className="cv-tle-option">
            <label className="cv-tle-check">
              <input type="checkbox" checked={ticked} onChange={() => onChange(toggleOption(stored, option, kind, keys))} />
              <span className="cv-wrap">{option.label}</span>
            </label>
            {line && (
              <p className="cv-tle-tagline">
                {line}
                {question && (
                  <>
                    {' '}
                    <button type="button" className="cv-link" onClick={() => setRefining(option.key)}>
                      {refined ? 'Change tag' : 'Refine…'}
                    </button>
                  </>
                )}
              </p>
            )}
            {question && refining === option.key && (
              <RefineChooser
                question={question}
                printedLabel={option.label}
                current={refined}
                onChoose={(chosen) => {
                  onChange(refineOption(stored, option, kind, keys, chosen));
                  setRefining(null);
                }}
                onClose={() => setRefining(null)}
              />
            )}
          </div>
        );
      })}
    </div>
  );
}

/** The refinement question of a ticked umbrella: Enter chooses the focused option, arrows only move. */
function RefineChooser({
  question,
  printedLabel,
  current,
  onChoose,
  onClose,
}: {
  question: RefinementQuestion;
  printedLabel: string;
  current: string | null;
  onChoose: (tagId: string | null) => void;
  onClose: () => void;
}) {
  const box = useRef<HTMLDivElement>(null);
  const choices = [
    ...question.options.map((label) => {
      const tag = catalogTagByLabel(label, question.column);
      return { id: tag?.tagId ?? label, label, detail: tag?.definition ?? '' };
    }),
    { id: null as string | null, label: keepChoice(question), detail: KEEP_CHOICE_DESCRIPTION },
  ];
  useEffect(() => {
    const buttons = box.current?.querySelectorAll<HTMLButtonElement>('button[data-choice]');
    const at = Math.max(0, choices.findIndex((c) => c.id === current));
    buttons?.[at]?.focus();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  const onKey = (event: React.KeyboardEvent) => {
    const buttons = [...(box.current?.querySelectorAll<HTMLButtonElement>('button[data-choice]') ?? [])];
    const at = buttons.indexOf(document.activeElement as HTMLButtonElement);
    if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
      event.preventDefault();
      const next = (at + (event.key === 'ArrowDown' ? 1 : -1) + buttons.length) % buttons.length;
      buttons[next]?.focus();
    } else if (event.key === 'Escape') {
      event.preventDefault();
      event.stopPropagation();
      onClose();
    } else if (event.key === 'Enter' && !event.metaKey && !event.ctrlKey) {
      event.preventDefault();
      event.stopPropagation();
      if (at >= 0) onChoose(choices[at].id);
    }
  };
  return (
    <div ref={box} className="cv-tle-refine" role="dialog" aria-label={question.prompt} onKeyDown={onKey}>
      <p className="cv-tle-refine-title">{question.prompt}</p>
      <p className="cv-muted">{refineIntro(printedLabel)}</p>
      <div className="cv-tle-refine-choices">
        {choices.map((choice) => (
          <button key={choice.label} type="button" data-choice className="cv-tle-refine-choice" aria-pressed={choice.id === current} onClick={() => onChoose(choice.id)}>
            <span className="cv-tle-refine-label">{choice.label}</span>
            {choice.detail && <span className="cv-tle-refine-detail">{choice.detail}</span>}
          </button>
        ))}
      </div>
    </div>
  );
}

export function AddOption({ kind, label, onAdd }: { kind: ListKind; label: string; onAdd: (kind: ListKind, label: string) => Promise<void> }) {
  const [open, setOpen] = useState(false);
  const [value, setValue] = useState('');
  if (!open) {
    return (
      <button type="button" className="cv-link cv-tle-add" aria-label={label} onClick={() => setOpen(true)}>
        + Add
      </button>
    );
  }
  const close = () => {
    setOpen(false);
    setValue('');
  };
  return (
    <input
      className="cv-tle-new-option"
      autoFocus
      aria-label="New option"
      placeholder="New option"
      value={value}
      onChange={(e) => setValue(e.target.value)}
      onBlur={close}
      onKeyDown={(e) => {
        if (e.nativeEvent.isComposing) return;
        if (e.key === 'Enter') {
          e.preventDefault();
          e.stopPropagation();
          const text = value.trim();
          close();
          if (text) void onAdd(kind, text);
        } else if (e.key === 'Escape') {
          e.preventDefault();
          e.stopPropagation();
          close();
        }
      }}
    />
  );
}
