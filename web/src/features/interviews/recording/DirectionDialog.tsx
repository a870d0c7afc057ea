// "Guide the interview draft": who was interviewed, the routine, what sets
// the behaviour off and what it gets or avoids, and the function to report.
// What is typed lives in the caller's draft, so closing the dialog loses none
// of it.
import * as Dialog from '@radix-ui/react-dialog';
import { useState } from 'react';
import type { InterviewDirection } from '../record/interviewTypes';
import { ANTECEDENTS, CONSEQUENCES } from '../record/interviewVocabulary';
import { candidateOf, changeDraft, decisionOf, decisionText, directionOf, functionLabel, skipAnswer, startAnswer, togglePick, type DirectionDraft } from './directionDraft';
import './recording.css';

type Mode = { kind: 'start'; onAnswer: (direction: InterviewDirection | null) => void } | { kind: 'edit'; onSave: (direction: InterviewDirection) => Promise<void> };

function Picks({ items, picked, onToggle }: { items: readonly { id: string; label: string }[]; picked: string[]; onToggle: (id: string) => void }) {
  return (
    <div className="cv-dir-picks">
      {items.map((item) => {
        const rank = picked.indexOf(item.id) + 1;
        return (
          <button key={item.id} type="button" className="cv-dir-pick" data-pick={item.id} aria-pressed={rank > 0} onClick={() => onToggle(item.id)}>
            {item.label}
            {rank > 0 && (
              <span className="cv-dir-rank" aria-label={`rank ${rank}`}>
                {rank}
              </span>
            )}
          </button>
        );
      })}
    </div>
  );
}

function Heading({ text, note }: { text: string; note?: string }) {
  return (
    <h3 className="cv-dir-heading">
      {text}
      {note && <span className="cv-muted"> · {note}</span>}
    </h3>
  );
}

export function DirectionDialog({
  studentName,
  draft,
  onDraft,
  onCancel,
  mode,
}: {
  studentName: string;
  draft: DirectionDraft;
  onDraft: (draft: DirectionDraft) => void;
  onCancel: () => void;
  mode: Mode;
}) {
  const [saving, setSaving] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const change = (patch: Partial<DirectionDraft>) => onDraft(changeDraft(draft, patch));
  const candidate = candidateOf(draft);
  const decision = decisionOf(draft);
  const decided = decisionText(draft);
  const field = (key: 'respondentName' | 'respondentRole', label: string, placeholder?: string) => (
    <label className="cv-dir-field">
      <span>{label}</span>
      <input type="text" value={draft[key]} placeholder={placeholder} onChange={(e) => change({ [key]: e.target.value })} />
    </label>
  );
  const detail = (key: 'triggersDetail' | 'functionDetail', label: string, placeholder: string) => (
    <input type="text" className="cv-dir-detail" aria-label={label} value={draft[key]} placeholder={placeholder} onChange={(e) => change({ [key]: e.target.value })} />
  );
  const save = async () => {
    if (mode.kind !== 'edit') return;
    setSaving(true);
    setFailure(null);
    try {
      await mode.onSave(directionOf(draft));
    } catch (error) {
      setFailure(`${error instanceof Error ? error.message : String(error)} The direction was not saved; try again.`);
    } finally {
      setSaving(false);
    }
  };
  const edit = mode.kind === 'edit';
  const buttons: { label: string; onClick: () => void; primary?: boolean; disabled?: boolean }[] =
    mode.kind === 'edit'
      ? [
          { label: 'Cancel', onClick: onCancel },
          { label: saving ? 'Saving…' : 'Save direction', onClick: () => void save(), primary: true, disabled: saving },
        ]
      : [
          { label: 'Skip, draft from the audio alone', onClick: () => mode.onAnswer(skipAnswer(draft)) },
          { label: 'Start the draft', onClick: () => mode.onAnswer(startAnswer(draft)), primary: true },
        ];

  return (
    <Dialog.Root open onOpenChange={(open) => !open && onCancel()}>
      <Dialog.Portal>
        <Dialog.Overlay className="cv-overlay" />
        <Dialog.Content className="cv-dialog cv-dir" aria-describedby="cv-dir-desc">
          <Dialog.Title>{edit ? 'Edit draft direction' : 'Guide the interview draft'}</Dialog.Title>
          <Dialog.Description id="cv-dir-desc">
            {edit
              ? "Revise the teacher, routine, triggers, consequences, and function. Saving doesn't update the draft. Re-draft to apply the changes."
              : `Add optional context for ${studentName}'s teacher interview.`}
          </Dialog.Description>

          <section aria-label="Who you interviewed">
            <Heading text="Who you interviewed" note="named in the draft" />
            <div className="cv-dir-row">
              {field('respondentName', "Teacher's name")}
              {field('respondentRole', "Teacher's role", 'e.g., Pre-Calculus teacher')}
            </div>
          </section>

          <section aria-label="The routine this is about">
            <label className="cv-dir-field">
              <Heading text="The routine this is about" />
              <input type="text" value={draft.routine} placeholder="e.g., independent reading, right after lunch" onChange={(e) => change({ routine: e.target.value })} />
            </label>
          </section>

          <section aria-label="What sets it off">
            <Heading text="What sets it off" note="pick up to 3, in order" />
            <Picks items={ANTECEDENTS} picked={draft.triggers} onToggle={(id) => change({ triggers: togglePick(draft.triggers, id) })} />
            {detail('triggersDetail', 'Trigger detail', 'Optional detail, in your words')}
          </section>

          <section aria-label="What the behavior gets or avoids">
            <Heading text="What the behavior gets or avoids" note="pick up to 3, in order" />
            {(['get', 'avoid'] as const).map((group) => (
              <div key={group} className="cv-dir-group">
                <span className="cv-dir-group-label">{group === 'get' ? 'Gets' : 'Avoids'}</span>
                <Picks
                  items={CONSEQUENCES.filter((c) => c.group === group).map((c) => ({ id: c.id, label: c.shortLabel }))}
                  picked={draft.consequences}
                  onToggle={(id) => change({ consequences: togglePick(draft.consequences, id) })}
                />
              </div>
            ))}
            {candidate && !draft.functionUndetermined && (
              <label className="cv-dir-check">
                <input type="checkbox" checked={draft.secondFunction} onChange={(e) => change({ secondFunction: e.target.checked })} />
                <span>
                  Include a second function<span className="cv-muted"> · adds {functionLabel(candidate)} to the Hypothesis</span>
                </span>
              </label>
            )}
            {decided && <p className="cv-dir-decision">Function in the report {decided}</p>}
            <label className="cv-dir-check">
              <input type="checkbox" checked={draft.functionUndetermined} onChange={(e) => change({ functionUndetermined: e.target.checked })} />
              <span>
                Function undetermined<span className="cv-muted"> · keeps your ranking; reports the function as unresolved</span>
              </span>
            </label>
            {detail(
              'functionDetail',
              'Function detail',
              decision.kind === 'other' ? (decision.side === 'avoid' ? 'Describe what the behavior avoids' : 'Describe what the behavior gets') : 'Optional detail, in your words',
            )}
          </section>

          {failure && <p role="alert" className="cv-alert">{failure}</p>}
          <div className="cv-dialog-buttons">
            {buttons.map((b) => (
              <button key={b.label} type="button" className={b.primary ? 'cv-button cv-primary' : 'cv-button'} disabled={b.disabled} onClick={b.onClick}>
                {b.label}
              </button>
            ))}
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
