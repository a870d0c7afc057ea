// The building blocks every settings section is made of: a titled group, a row
// with its label and hint, a switch and a segmented choice. Labels are tied to
// their controls so a screen reader and a keyboard user meet the same text.
import * as RadixSwitch from '@radix-ui/react-switch';
import * as ToggleGroup from '@radix-ui/react-toggle-group';
import { useId, type ReactNode } from 'react';

export function Group({ title, note, children }: { title?: string; note?: string; children: ReactNode }) {
  const id = useId();
  return (
    <section className="cv-settings-group" aria-labelledby={title ? id : undefined}>
      {title && (
        <h3 id={id} className="cv-settings-group-title">
          {title}
        </h3>
      )}
      {note && <p className="cv-settings-note">{note}</p>}
      <div className="cv-settings-rows">{children}</div>
    </section>
  );
}

export type GlyphTone = 'neutral' | 'accent' | 'danger';

export interface RowProps {
  label: string;
  hint?: ReactNode;
  /** The id the hint carries, for a control that names it as its description. */
  hintId?: string;
  /** The id of the control the label names. */
  htmlFor?: string;
  /** A small picture before the text, coloured by its tone. */
  glyph?: ReactNode;
  glyphTone?: GlyphTone;
  /** A short state text between the text and the control. */
  meta?: string;
  /** The label cut to one line (a name of any length). */
  oneLine?: boolean;
  children?: ReactNode;
}

export function Row({ label, hint, hintId, htmlFor, glyph, glyphTone = 'neutral', meta, oneLine, children }: RowProps) {
  const labelClass = oneLine ? 'cv-settings-label cv-settings-label-one-line' : 'cv-settings-label';
  return (
    <div className="cv-settings-row">
      {glyph && (
        <span className={`cv-settings-glyph cv-settings-glyph-${glyphTone}`} aria-hidden="true">
          {glyph}
        </span>
      )}
      <div className="cv-settings-row-text">
        {htmlFor ? (
          <label htmlFor={htmlFor} className={labelClass}>
            {label}
          </label>
        ) : (
          <span className={labelClass}>{label}</span>
        )}
        {hint && (
          <span id={hintId} className="cv-settings-hint">
            {hint}
          </span>
        )}
      </div>
      {meta && <span className="cv-settings-meta">{meta}</span>}
      {children && <div className="cv-settings-control">{children}</div>}
    </div>
  );
}

/** Rows that report a problem: set apart with the danger colour. */
export function DangerPanel({ children }: { children: ReactNode }) {
  return <div className="cv-settings-danger">{children}</div>;
}

/** A region whose changes screen readers announce without interrupting. */
export function StatusRegion({ label, children }: { label?: string; children: ReactNode }) {
  return (
    <div role="status" aria-live="polite" aria-label={label} className="cv-settings-status">
      {children}
    </div>
  );
}

export function SwitchRow({
  id: givenId,
  label,
  hint,
  checked,
  disabled,
  onChange,
}: {
  /** The switch's own id, for a screen that moves the focus back to it. */
  id?: string;
  label: string;
  hint?: string;
  checked: boolean;
  disabled?: boolean;
  onChange: (checked: boolean) => void;
}) {
  const ownId = useId();
  const id = givenId ?? ownId;
  return (
    <Row label={label} hint={hint} htmlFor={id}>
      <RadixSwitch.Root id={id} className="cv-switch" checked={checked} disabled={disabled} onCheckedChange={onChange}>
        <RadixSwitch.Thumb className="cv-switch-thumb" />
      </RadixSwitch.Root>
    </Row>
  );
}

export function Segmented<T extends string>({
  label,
  value,
  options,
  onChange,
}: {
  label: string;
  value: T;
  options: readonly { value: T; label: string }[];
  onChange: (value: T) => void;
}) {
  return (
    <ToggleGroup.Root
      type="single"
      className="cv-segmented"
      aria-label={label}
      value={value}
      // Clicking the chosen segment again must not leave nothing chosen.
      onValueChange={(next) => next && onChange(next as T)}
    >
      {options.map((option) => (
        <ToggleGroup.Item key={option.value} value={option.value} className="cv-segment">
          {option.label}
        </ToggleGroup.Item>
      ))}
    </ToggleGroup.Root>
  );
}
