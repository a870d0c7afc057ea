// What the results sections draw with: the behaviours' colours, the legend
// above a chart, the switch between two views of a region, a cut label.

export { BEHAVIOR_PALETTE as PALETTE, behaviorColor } from '../../domain/results/behaviorColors';
export const TARGET_FILL = 'var(--cv-results-target)';
export const PEER_FILL = 'var(--cv-results-peer)';

export const cut = (text: string, max: number) => (text.length > max ? `${text.slice(0, Math.max(1, max - 1))}…` : text);

export function Legend({ items }: { items: { label: string; fill: string }[] }) {
  return (
    <ul className="cv-results-legend" aria-hidden="true">
      {items.map((item) => (
        <li key={item.label}>
          <span className="cv-results-swatch" style={{ background: item.fill }} />
          {item.label}
        </li>
      ))}
    </ul>
  );
}

/** Two or more ways to look at one region; the pressed button is the view shown. */
export function ViewSwitch<T extends string>({ label, options, value, onChange }: { label: string; options: [T, string][]; value: T; onChange: (v: T) => void }) {
  return (
    <div role="group" aria-label={label} className="cv-results-switch">
      {options.map(([v, text]) => (
        <button key={v} type="button" aria-pressed={value === v} onClick={() => onChange(v)}>
          {text}
        </button>
      ))}
    </div>
  );
}
