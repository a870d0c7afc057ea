// A date field that looks empty when it is. WebKit draws an empty date field
// with today's date in grey, which reads as a date already entered although
// nothing is stored; here an empty field shows the date's format in the
// placeholder colour instead. A date typed only in part (the field holds no
// value yet) stays on screen as typed.
import { useState, type FocusEvent, type InputHTMLAttributes } from 'react';
import './dateField.css';

export const DATE_PLACEHOLDER = 'mm/dd/yyyy';

export type DateFieldProps = Omit<InputHTMLAttributes<HTMLInputElement>, 'type' | 'value' | 'onChange'> & {
  /** "YYYY-MM-DD", or "" for no date. */
  value: string;
  onChange: (value: string) => void;
};

export function DateField({ value, onChange, onBlur, ...rest }: DateFieldProps) {
  const [partial, setPartial] = useState(false);
  // Some parts typed, not all: the field has no value but is not empty either.
  const note = (input: HTMLInputElement) => setPartial(input.value === '' && input.validity.badInput);
  const empty = value === '' && !partial;
  // The placeholder is drawn by the style sheet, so it is not part of the label that wraps the field.
  return (
    <span className="cv-date-field" data-empty={empty || undefined} data-placeholder={DATE_PLACEHOLDER}>
      <input
        {...rest}
        type="date"
        value={value}
        onChange={(e) => {
          note(e.currentTarget);
          onChange(e.currentTarget.value);
        }}
        onBlur={(e: FocusEvent<HTMLInputElement>) => {
          note(e.currentTarget);
          onBlur?.(e);
        }}
      />
    </span>
  );
}
