// A date field that keeps what is typed and shows what is stored. The date is
// typed as text ("12/28/2026", "12282026", "12-28-26"): as soon as the text
// is a date, that date is the field's value, and when the field is left it
// reads in the one form the field shows. An empty field shows the format in
// the placeholder colour, never a date. Reached with the keyboard, the
// field's text is selected, so a date typed replaces the one shown. Text that is no date yet stays as
// typed, stores no date, and says what to type once the field is left; the
// screen's Save refuses it (`reportUnreadableDate`) rather than saving a date
// the field does not show. The calendar beside the field (a click, or
// Alt+Down in the field) is a popup of the page's own: a click elsewhere,
// such as on Save, closes it and still does what it was meant to do.
import { useEffect, useId, useRef, useState, type InputHTMLAttributes, type KeyboardEvent } from 'react';
import { Calendar } from './Calendar';
import { DATE_PLACEHOLDER, readTypedDate, shownDate } from './dateText';
import './dateField.css';

export const DATE_UNREADABLE = 'Not a date yet. Type it as mm/dd/yyyy, for example 12/28/2026, or clear the field.';
const UNREADABLE_EVENT = 'cv-date-unreadable';

export type DateFieldProps = Omit<InputHTMLAttributes<HTMLInputElement>, 'type' | 'value' | 'defaultValue' | 'onChange'> & {
  /** "YYYY-MM-DD", or "" for no date. */
  value: string;
  /** The stored form of the date the text now holds, or "" when it holds none. */
  onChange: (value: string) => void;
};

export function DateField({ value, onChange, onBlur, onFocus, onKeyDown, className, ...rest }: DateFieldProps) {
  const [text, setText] = useState(() => shownDate(value));
  const [focused, setFocused] = useState(false);
  const [asked, setAsked] = useState(false);
  const [open, setOpen] = useState(false);
  const input = useRef<HTMLInputElement>(null);
  // A press of the pointer places the caret; any other way into the field selects its text, so typing replaces the date.
  const pointing = useRef(false);
  const errorId = useId();
  const read = readTypedDate(text);
  const unreadable = read.kind === 'unreadable';

  // A value set from outside (a form opened on another record, a reset) replaces the text, unless it is what the text reads as.
  useEffect(() => {
    const now = readTypedDate(text);
    if ((now.kind === 'date' && now.iso === value) || (value === '' && now.kind !== 'date')) return;
    setText(shownDate(value));
    // Only a change of the value is answered; the text follows it.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [value]);

  // A screen whose Save found this field unreadable asks it to say so.
  useEffect(() => {
    const field = input.current;
    if (!field) return undefined;
    const ask = () => setAsked(true);
    field.addEventListener(UNREADABLE_EVENT, ask);
    return () => field.removeEventListener(UNREADABLE_EVENT, ask);
  }, []);

  const take = (typed: string) => {
    setText(typed);
    setAsked(false);
    const now = readTypedDate(typed);
    const next = now.kind === 'date' ? now.iso : '';
    if (next !== value) onChange(next);
  };

  const choose = (iso: string) => {
    setOpen(false);
    take(shownDate(iso));
    input.current?.focus();
  };

  const showError = unreadable && (!focused || asked);
  const describedBy = [rest['aria-describedby'], showError ? errorId : null].filter(Boolean).join(' ') || undefined;
  return (
    <span className="cv-date-field" data-open={open || undefined}>
      <input
        {...rest}
        ref={input}
        className={className}
        type="text"
        inputMode="numeric"
        autoComplete="off"
        spellCheck={false}
        placeholder={DATE_PLACEHOLDER}
        value={text}
        aria-invalid={showError || rest['aria-invalid'] || undefined}
        aria-describedby={describedBy}
        data-date-unreadable={unreadable || undefined}
        onChange={(e) => take(e.currentTarget.value)}
        onMouseDown={() => {
          pointing.current = true;
        }}
        onMouseUp={() => {
          pointing.current = false;
        }}
        onFocus={(e) => {
          setFocused(true);
          if (!pointing.current) e.currentTarget.select();
          onFocus?.(e);
        }}
        onBlur={(e) => {
          setFocused(false);
          // Left with a date: it reads in the field's own form.
          const now = readTypedDate(e.currentTarget.value);
          if (now.kind === 'date') setText(shownDate(now.iso));
          onBlur?.(e);
        }}
        onKeyDown={(e: KeyboardEvent<HTMLInputElement>) => {
          if (e.altKey && e.key === 'ArrowDown') {
            e.preventDefault();
            setOpen(true);
            return;
          }
          onKeyDown?.(e);
        }}
      />
      {/* For the pointer; the keyboard opens the calendar with Alt+Down in the field. Kept out of the label's name. */}
      <button
        type="button"
        className="cv-date-field-open"
        tabIndex={-1}
        aria-hidden="true"
        title="Choose from a calendar (Alt+Down)"
        disabled={rest.disabled}
        onMouseDown={(e) => e.preventDefault()}
        onClick={() => setOpen((o) => !o)}
      >
        <svg viewBox="0 0 16 16" width="16" height="16" aria-hidden="true">
          <rect x="1.5" y="3" width="13" height="11.5" rx="1.5" fill="none" stroke="currentColor" />
          <path d="M1.5 6.5h13M5 1.5v3M11 1.5v3" stroke="currentColor" fill="none" />
        </svg>
      </button>
      {open && (
        <Calendar
          value={read.kind === 'date' ? read.iso : value}
          onChoose={choose}
          onClose={(refocus) => {
            setOpen(false);
            if (refocus) input.current?.focus();
          }}
          ignore={(target) => target instanceof Node && !!input.current?.parentElement?.contains(target)}
        />
      )}
      {showError && (
        // Read through the field's description, not as part of the label that wraps the field.
        <span id={errorId} className="cv-date-field-error" aria-hidden="true">
          {DATE_UNREADABLE}
        </span>
      )}
    </span>
  );
}

/**
 * For a screen's Save: the first date field under `root` whose text is no
 * date, which is then focused and says what to type. Null when every date
 * field holds a date or nothing.
 */
export function reportUnreadableDate(root: ParentNode | null | undefined): HTMLInputElement | null {
  const field = root?.querySelector<HTMLInputElement>('input[data-date-unreadable]') ?? null;
  if (!field) return null;
  field.dispatchEvent(new Event(UNREADABLE_EVENT));
  field.focus();
  return field;
}
