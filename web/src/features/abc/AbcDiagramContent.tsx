// The body of the "Antecedents and Consequences" card: one behaviour's diagram,
// or with all behaviours in view either one diagram per behaviour (each under
// its own header with its alone/with counts) or one combined diagram, by the
// layout switch.
import { useId, useMemo } from 'react';
import { AbcDiagramPanel } from './AbcDiagram';
import {
  aloneWithCounts,
  aloneWithText,
  behaviorContingency,
  combinedContingency,
  defaultWording,
  diagramLayout,
  unitCount,
  type DiagramEntry,
  type DiagramLayoutChoice,
  type DiagramWording,
} from './diagram';

export const TOO_MANY_TO_COMBINE = 'Too many behaviors to combine · showing separately';

export function DiagramLayoutSwitch({ layout, combinedAvailable, onChange }: { layout: DiagramLayoutChoice; combinedAvailable: boolean; onChange: (layout: DiagramLayoutChoice) => void }) {
  const labelId = useId();
  const option = (value: DiagramLayoutChoice, text: string, disabled = false) => (
    <button
      type="button"
      className={`cv-abc-layout__option${layout === value ? ' is-selected' : ''}`}
      aria-pressed={layout === value}
      disabled={disabled}
      title={disabled ? TOO_MANY_TO_COMBINE : undefined}
      onClick={() => onChange(value)}
    >
      {text}
    </button>
  );
  return (
    <div className="cv-abc-layout">
      <span id={labelId} className="cv-abc-layout__label">
        Diagram layout
      </span>
      <div role="group" aria-labelledby={labelId} className="cv-abc-layout__options">
        {option('separate', 'Separate')}
        {option('combined', 'Combined', !combinedAvailable)}
      </div>
      {!combinedAvailable && <span className="cv-abc-layout__note">{TOO_MANY_TO_COMBINE}</span>}
    </div>
  );
}

export interface AbcDiagramContentProps {
  entries: readonly DiagramEntry[];
  /** The session's behaviour names, in their configured order. */
  behaviors: readonly string[];
  /** The behaviour chosen in the view controls, or null for all behaviours. */
  active: string | null;
  /** The layout chosen while the section is open (the section holds it). */
  layout: DiagramLayoutChoice | null;
  onLayoutChange: (layout: DiagramLayoutChoice) => void;
  colorOf?: (behavior: string) => string;
  wording?: DiagramWording;
  caption?: boolean;
  /** False when the card's header carries the layout switch itself. */
  showLayoutSwitch?: boolean;
}

const namesOf = (entry: DiagramEntry) => (Array.isArray(entry.behaviors) && entry.behaviors.length > 0 ? entry.behaviors : ['']);

export function AbcDiagramContent({ entries, behaviors, active, layout, onLayoutChange, colorOf, wording = defaultWording, caption = true, showLayoutSwitch = true }: AbcDiagramContentProps) {
  const plan = diagramLayout(entries, behaviors, active, layout);
  // The layout's list of names is new on every render; the same names keep one list.
  const namesKey = JSON.stringify(plan.behaviorNames);
  const names = useMemo(() => JSON.parse(namesKey) as string[], [namesKey]);
  // Models keep their identity across renders of the section, so the diagrams keep their measured layout.
  const models = useMemo(
    () => (active !== null ? [behaviorContingency(entries, active)] : names.map((name) => behaviorContingency(entries, name))).filter((m) => m !== null),
    [entries, active, names],
  );
  const combined = useMemo(() => (active === null && plan.layout === 'combined' && models.length > 1 ? combinedContingency(entries, names) : null), [entries, active, names, plan.layout, models.length]);
  if (models.length === 0) return null;
  if (models.length === 1) return <AbcDiagramPanel model={models[0]} colorOf={colorOf} wording={wording} caption={caption} />;
  const { unit } = wording;
  const body =
    combined ? (
      (() => {
        const several = entries.filter((e) => namesOf(e).filter((b) => plan.behaviorNames.includes(b)).length > 1).length;
        return <AbcDiagramPanel model={combined} colorOf={colorOf} wording={wording} caption={caption} multiBehaviorEntries={several} />;
      })()
    ) : (
      models.map((model) => {
        const counts = aloneWithText(aloneWithCounts(entries, model.behavior, plan.behaviorNames), unit);
        return (
          <section key={model.behavior} className="cv-abc-separate" aria-label={model.behavior || 'No behavior'}>
            <h4 className="cv-abc-separate__head">
              <span className="cv-abc-separate__swatch" style={{ background: colorOf?.(model.behavior) }} aria-hidden="true" />
              {model.behavior} <span className="cv-abc-separate__count">· {unitCount(model.total, unit)}</span>
            </h4>
            {counts && (
              <p className="cv-abc-separate__with">
                {counts.line}
                {counts.note && <span className="cv-abc-separate__note"> {counts.note}</span>}
              </p>
            )}
            <AbcDiagramPanel model={model} colorOf={colorOf} wording={wording} caption={caption} />
          </section>
        );
      })
    );
  return (
    <div className="cv-abc-diagram-content">
      {showLayoutSwitch && plan.showToggle && <DiagramLayoutSwitch layout={plan.layout} combinedAvailable={plan.combinedAvailable} onChange={onLayoutChange} />}
      {body}
    </div>
  );
}
