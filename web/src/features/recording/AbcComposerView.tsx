// The ABC composer: the event being written, one stage each for antecedent,
// behaviour and consequence, with the numbered tags and the details fields.
import { Fragment } from 'react';
import { detailPrompt, type AbcColumn } from '../../domain/abc/catalogue';
import {
  ABC_STAGES, MAX_NUMBERED_BEHAVIORS, MAX_NUMBERED_TAGS, saveLabel, type AbcStage, type AbcState, type AbcTagSetView,
} from '../../domain/recording/abcRecording';
import { formatClock } from '../../domain/recording/clock';
import { GhostField } from './GhostField';
import type { useWritingAids } from './useWritingAids';

const STAGE_TITLES = ['Antecedent', 'Behavior', 'Consequence'];

export function AbcComposerView({ state, tagSet, behaviors, fields, aids, onStage, onToggle, onToggleBehavior, onText, onSearch, onSave, onCancel }: {
  state: AbcState;
  tagSet: AbcTagSetView;
  behaviors: string[];
  fields: Record<'antecedent' | 'behavior' | 'consequence', React.RefObject<HTMLTextAreaElement | null>>;
  aids: ReturnType<typeof useWritingAids>;
  onStage: (stage: AbcStage) => void;
  onToggle: (column: AbcColumn, label: string) => void;
  onToggleBehavior: (name: string) => void;
  onText: (field: 'antecedent' | 'behavior' | 'consequence', text: string) => void;
  onSearch: (column: AbcColumn) => void;
  onSave: () => void;
  onCancel: () => void;
}) {
  const c = state.composer!;
  const d = c.draft;
  const tagStage = (stage: 0 | 2) => {
    const column: AbcColumn = stage === 0 ? 'antecedent' : 'consequence';
    const numbered = (column === 'antecedent' ? tagSet.antecedents : tagSet.consequences).slice(0, MAX_NUMBERED_TAGS);
    const extra = column === 'antecedent' ? state.additions.antecedents : state.additions.consequences;
    const side = d[column];
    // Tags chosen on the phone that are in neither list still show, so they can be taken off.
    const stray = side.tags.filter((t) => !numbered.some((n) => n.label === t) && !extra.some((n) => n.label === t));
    return (
      <>
        <div className="cv-abc-chips" role="group" aria-label={`${STAGE_TITLES[stage]} tags`}>
          {numbered.map((t, i) => (
            <button key={t.id} type="button" className="cv-rec-chip" aria-pressed={side.tags.includes(t.label)} onClick={() => onToggle(column, t.label)}>
              <kbd>{i + 1}</kbd> <TagLabel label={t.label} />
            </button>
          ))}
          {[...extra.map((t) => t.label), ...stray].map((label) => (
            <button key={`extra-${label}`} type="button" className="cv-rec-chip" data-extra aria-pressed={side.tags.includes(label)} onClick={() => onToggle(column, label)}>
              <TagLabel label={label} />
            </button>
          ))}
          <button type="button" className="cv-rec-chip cv-abc-search" onClick={() => onSearch(column)}>
            <kbd>9</kbd> Search all tags
          </button>
        </div>
        <GhostField
          ref={fields[column]}
          singleLine
          aria-label={`${STAGE_TITLES[stage]} details`}
          placeholder={side.tags.length > 0 ? detailPrompt(side.tags[0]) : 'Add details…'}
          value={side.text}
          phrases={aids.phrases}
          onFocus={() => onStage(stage)}
          onValueChange={(text) => onText(column, text)}
        />
      </>
    );
  };
  return (
    <section className="cv-abc-composer" aria-label={c.editingId === null ? 'New event' : 'Edit event'}>
      <div className="cv-abc-composer-head">
        <h2>{c.editingId === null ? 'New event' : 'Edit event'}</h2>
        <span className="cv-rec-frozen" aria-label="Event time">{formatClock(d.elapsed)}</span>
        {/* The buttons sit at the top so that they stay in reach however long the tag lists are. */}
        <div className="cv-rec-composer-actions">
          <button type="button" onClick={onCancel}>Cancel</button>
          <button type="button" className="cv-rec-primary" onClick={onSave}>
            {saveLabel(c)}
          </button>
        </div>
      </div>
      <div className="cv-abc-stages">
        {ABC_STAGES.map((name, i) => (
          <div key={name} className="cv-abc-stage" data-active={c.stage === i || undefined} onClick={() => c.stage !== i && onStage(i as AbcStage)}>
            <h3>
              <span className="cv-abc-letter">{name[0].toUpperCase()}</span> {STAGE_TITLES[i]}
            </h3>
            {i === 1 ? (
              <>
                <div className="cv-abc-chips" role="group" aria-label="Behaviors">
                  {behaviors.slice(0, MAX_NUMBERED_BEHAVIORS).map((b, n) => (
                    <button key={b} type="button" className="cv-rec-chip" aria-pressed={d.behaviors.includes(b)} onClick={() => onToggleBehavior(b)}>
                      <kbd>{n + 1}</kbd> <TagLabel label={b} />
                    </button>
                  ))}
                </div>
                {c.needsBehavior && <p className="cv-rec-warning" role="alert">Select a behavior before saving</p>}
                <GhostField
                  ref={fields.behavior}
                  singleLine
                  aria-label="Behavior description"
                  placeholder="What did it look like?"
                  value={d.behaviorDescription}
                  phrases={aids.phrases}
                  onFocus={() => onStage(1)}
                  onValueChange={(text) => onText('behavior', text)}
                />
                {new Set(d.behaviors).size > 1 && (
                  <p className="cv-rec-muted">If a consequence happened between these behaviors, record them as separate entries.</p>
                )}
              </>
            ) : (
              tagStage(i as 0 | 2)
            )}
          </div>
        ))}
      </div>
      <div className="cv-rec-composer-actions">
        <span className="cv-rec-hint">
          <kbd>Tab</kbd> next step · <kbd>Enter</kbd> {c.stage === 2 ? 'save' : 'next'} · <kbd>Ctrl+Enter</kbd> save
        </span>
      </div>
    </section>
  );
}

/** A tag's name on its chip: it may break after a slash ("Sensory/ environment change") as well as between words. */
function TagLabel({ label }: { label: string }) {
  const parts = label.split('/');
  return (
    <span className="cv-rec-chip-label">
      {parts.map((part, i) => (
        <Fragment key={i}>
          {part}
          {i < parts.length - 1 && (
            <>
              /<wbr />
            </>
          )}
        </Fragment>
      ))}
    </span>
  );
}
