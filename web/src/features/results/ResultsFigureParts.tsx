// What the results sections draw with: the behaviours' colours, the legend
// above a chart, the switch between two views of a region, a cut label.

// Colours a behaviour gets when it has none of its own; readable on light and dark.
export const PALETTE = ['#2f6db5', '#c2570c', '#2e8540', '#8a3ab9', '#b8326a', '#0f7c8c', '#8c6d1f', '#5b5f97'];
export const TARGET_FILL = 'var(--cv-results-target)';
export const PEER_FILL = 'var(--cv-results-peer)';

/** A behaviour's own colour, else the palette's by its place in the list. */
export const behaviorColor = (color: string | null | undefined, index: number) => (color && /^#[0-9a-f]{3,8}$/i.test(color) ? color : PALETTE[index % PALETTE.length]);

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
