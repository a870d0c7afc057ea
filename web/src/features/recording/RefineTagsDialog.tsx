// Refining ABC tags after the session, one question at a time: which specific
// tag a broad one was, and what each custom consequence delivered. Digits pick
// an answer, Enter moves on, Escape ends keeping what was answered.
import { useEffect, useRef, useState } from 'react';
import { catalogTagByLabel, keepChoice, KEEP_CHOICE_DESCRIPTION, type AbcCategory } from '../../domain/abc/catalogue';
import { applyRefinement, type RefinableEntry, type RefinementState, type RefinementStep } from '../../domain/abc/refinement';

const CATEGORY_CHOICES: { value: AbcCategory | null; label: string }[] = [
  { value: 'escape', label: 'Escape' },
  { value: 'attention', label: 'Attention' },
  { value: 'tangible', label: 'Tangible' },
  { value: 'automatic', label: 'Automatic' },
  { value: null, label: 'Unsure: leave uncategorized' },
];

interface Choice {
  value: string | AbcCategory | null;
  label: string;
  detail?: string;
}

function choicesOf(step: RefinementStep): Choice[] {
  if (step.kind === 'category') return CATEGORY_CHOICES;
  const { question } = step;
  return [
    ...question.options.map((option) => ({ value: option, label: option, detail: catalogTagByLabel(option, question.column)?.definition })),
    { value: 'keep', label: keepChoice(question), detail: KEEP_CHOICE_DESCRIPTION },
  ];
}

const sideText = (side: unknown) => {
  const tags = (side as { tags?: unknown })?.tags;
  return Array.isArray(tags) && tags.length > 0 ? tags.join(', ') : '—';
};

function EntryLine({ entry }: { entry: RefinableEntry | undefined }) {
  if (!entry) return null;
  const behaviors = Array.isArray(entry.behaviors) ? (entry.behaviors as string[]).join(', ') : '';
  return (
    <dl className="cv-refine-entry">
      <div><dt>A</dt><dd>{sideText(entry.antecedent)}</dd></div>
      <div><dt>B</dt><dd>{behaviors || '—'}</dd></div>
      <div><dt>C</dt><dd>{sideText(entry.consequence)}</dd></div>
    </dl>
  );
}

export function RefineTagsDialog({ state, steps: given, onChange, onClose }: {
  state: RefinementState;
  steps: RefinementStep[];
  onChange: (state: RefinementState) => void;
  onClose: () => void;
}) {
  // The steps as they stood when the dialog opened; each answer moves on to the next.
  const [steps] = useState(given);
  const [index, setIndex] = useState(0);
  const latest = useRef(state);
  latest.current = state;
  const step = steps[index];
  const choices = choicesOf(step);
  // A step opens on its current answer. The pick is set together with the step it belongs to, never in
  // an effect after the step is drawn, so a number key pressed at once is not undone by a late reset.
  const pickOf = (at: RefinementStep) => Math.max(0, choicesOf(at).findIndex((c) => c.value === at.current));
  const [picked, setPicked] = useState(() => pickOf(step));
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    box.current?.focus();
  }, [index]);

  const last = index === steps.length - 1;
  const next = () => {
    onChange(applyRefinement(latest.current, step, choices[picked].value));
    if (last) onClose();
    else {
      setIndex(index + 1);
      setPicked(pickOf(steps[index + 1]));
    }
  };

  const onKey = (event: React.KeyboardEvent) => {
    if (event.key === 'Escape') {
      event.preventDefault();
      onClose();
    } else if (event.key === 'Enter' && !event.repeat && !(event.target as HTMLElement).closest('button')) {
      event.preventDefault();
      next();
    } else if (/^[1-9]$/.test(event.key) && Number(event.key) <= choices.length) {
      event.preventDefault();
      setPicked(Number(event.key) - 1);
    }
  };

  const entry = step.kind === 'question' ? state.entries.find((e) => e.id === step.entryId) : state.entries.find((e) => step.entryIds.includes(e.id));

  return (
    <div className="cv-refine-overlay">
      <div ref={box} className="cv-refine" role="dialog" aria-modal="true" aria-labelledby="cv-refine-title" tabIndex={-1} onKeyDown={onKey}>
        <p className="cv-refine-step">
          Refine tags · {index + 1} of {steps.length}
        </p>
        <EntryLine entry={entry} />
        {step.kind === 'category' && (
          <p className="cv-refine-note">
            This tag is on {step.entryIds.length} {step.entryIds.length === 1 ? 'event' : 'events'}: <strong>{step.label}</strong>
          </p>
        )}
        <h2 id="cv-refine-title">{step.kind === 'category' ? 'What did this deliver?' : step.question.prompt}</h2>
        <div role="radiogroup" aria-labelledby="cv-refine-title" className="cv-refine-choices">
          {choices.map((choice, i) => (
            <label key={choice.label} className="cv-refine-choice" data-picked={i === picked || undefined}>
              <input type="radio" name="cv-refine" checked={i === picked} onChange={() => setPicked(i)} />
              <kbd>{i + 1}</kbd>
              <span>
                <span className="cv-refine-label">{choice.label}</span>
                {choice.detail && <span className="cv-refine-detail">{choice.detail}</span>}
              </span>
            </label>
          ))}
        </div>
        <div className="cv-refine-actions">
          <button type="button" className="cv-done-secondary" onClick={onClose}>
            Skip the rest
          </button>
          <button type="button" className="cv-done-primary" onClick={next}>
            {last ? 'Done' : 'Next'}
          </button>
        </div>
      </div>
    </div>
  );
}
