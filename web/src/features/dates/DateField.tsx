// A date field that keeps what is typed and shows what is stored. The date is
// typed as text ("12/28/2026", "12282026", "12-28-26"): as soon as the text
// is a date, that date is the field's value, and when the field is left it
// reads in the one form the field shows. An empty field shows the format in
// the placeholder colour, never a date. Reached with the keyboard, the
// field's text is selected, so a date typed replaces the one shown. Text that is no date yet stays as
// typed, stores no date, and says what to type once the field is left; the
// screen's Save refuses it (`reportUnreadableDate`) rather than saving a date
// the field does not show. A field with a first allowed day (`min`) holds a
// date before it the same way, except the date it was given: a stored date
// that has since passed is kept as it is. The calendar beside the field (a
// click, or Alt+Down in the field) is a popup of the page's own: a click
// elsewhere, such as on Save, closes it and still does what it was meant to do.
import { useCallback, useEffect, useId, useRef, useState, type InputHTMLAttributes, type KeyboardEvent, type Ref } from 'react';
import { Calendar } from './Calendar';
import { DATE_PLACEHOLDER, readTypedDate, shownDate } from './dateText';
import './dateField.css';

export const DATE_UNREADABLE = 'Not a date yet. Type it as mm/dd/yyyy, for example 12/28/2026, or clear the field.';
/** What a field with a first allowed day says of a date before it. */
export const dateTooEarly = (min: string) => `Dates before ${shownDate(min)} can't be chosen here. Type ${shownDate(min)} or a later date, or clear the field.`;
const UNREADABLE_EVENT = 'cv-date-unreadable';

/** What the field's text holds: nothing, a date it stores, or text it refuses to store (no date yet, or a day not allowed). */
export type DateTextKind = 'empty' | 'date' | 'refused';

export type DateFieldProps = Omit<InputHTMLAttributes<HTMLInputElement>, 'type' | 'value' | 'defaultValue' | 'onChange' | 'min' | 'max'> & {
  /** "YYYY-MM-DD", or "" for no date. */
  value: string;
  /** The stored form of the date the text now holds, or "" when it holds none. */
  onChange: (value: string) => void;
  /** The first day that may be typed or chosen, "YYYY-MM-DD". */
  min?: string;
  /** Told whenever what the text holds changes, so a screen can leave out a message of its own that the field already gives. */
  onTextKind?: (kind: DateTextKind) => void;
  ref?: Ref<HTMLInputElement>;
};

type Reading = { kind: 'empty' } | { kind: 'date'; iso: string } | { kind: 'unreadable' } | { kind: 'early'; iso: string };

export function DateField({ value, onChange, min, onTextKind, ref, placeholder, onBlur, onFocus, onKeyDown, className, ...rest }: DateFieldProps) {
  const [text, setText] = useState(() => shownDate(value));
  const [focused, setFocused] = useState(false);
  const [asked, setAsked] = useState(false);
  const [open, setOpen] = useState(false);
  const input = useRef<HTMLInputElement>(null);
  const setInput = useCallback(
    (element: HTMLInputElement | null) => {
      input.current = element;
      if (typeof ref === 'function') ref(element);
      else if (ref) ref.current = element;
    },
    [ref],
  );
  // The date the field was given from outside: allowed even before `min`.
  const given = useRef(value);
  // A press of the pointer places the caret; any other way into the field selects its text, so typing replaces the date.
  const pointing = useRef(false);
  const errorId = useId();
  const readText = (typed: string): Reading => {
    const now = readTypedDate(typed);
    return now.kind === 'date' && min && now.iso < min && now.iso !== given.current ? { kind: 'early', iso: now.iso } : now;
  };
  const read = readText(text);
  const refused = read.kind === 'unreadable' || read.kind === 'early';
  const kind: DateTextKind = refused ? 'refused' : read.kind;

  // A value set from outside (a form opened on another record, a reset) replaces the text, unless it is what the text reads as.
  useEffect(() => {
    const now = readText(text);
    if ((now.kind === 'date' && now.iso === value) || (value === '' && now.kind !== 'date')) return;
    given.current = value;
    setText(shownDate(value));
    // Only a change of the value is answered; the text follows it.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [value]);

  const told = useRef<DateTextKind | null>(null);
  useEffect(() => {
    if (told.current === kind) return;
    told.current = kind;
    onTextKind?.(kind);
  }, [kind, onTextKind]);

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
    const now = readText(typed);
    const next = now.kind === 'date' ? now.iso : '';
    if (next !== value) onChange(next);
  };

  const choose = (iso: string) => {
    setOpen(false);
    take(shownDate(iso));
    input.current?.focus();
  };

  const showError = refused && (!focused || asked);
  const describedBy = [rest['aria-describedby'], showError ? errorId : null].filter(Boolean).join(' ') || undefined;
  return (
    <span className="cv-date-field" data-open={open || undefined}>
      <span className="cv-date-field-box">
        <input
          {...rest}
          ref={setInput}
          className={className}
          type="text"
          inputMode="numeric"
          autoComplete="off"
          spellCheck={false}
          // A field's own word for no date shows at rest; being typed in, the field shows the form it reads.
          placeholder={placeholder && !focused ? placeholder : DATE_PLACEHOLDER}
          value={text}
          aria-invalid={showError || rest['aria-invalid'] || undefined}
          aria-describedby={describedBy}
          data-date-unreadable={refused || undefined}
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
            const now = readText(e.currentTarget.value);
            if (now.kind === 'date' || now.kind === 'early') setText(shownDate(now.iso));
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
            earliest={min}
            allowed={(iso) => !min || iso >= min || iso === given.current}
            onChoose={choose}
            onClose={(refocus) => {
              setOpen(false);
              if (refocus) input.current?.focus();
            }}
            ignore={(target) => target instanceof Node && !!input.current?.parentElement?.contains(target)}
          />
        )}
      </span>
      {showError && (
        // Read through the field's description, not as part of the label that wraps the field.
        <span id={errorId} className="cv-date-field-error" aria-hidden="true">
          {read.kind === 'early' && min ? dateTooEarly(min) : DATE_UNREADABLE}
        </span>
      )}
    </span>
  );
}

/**
 * For a screen's Save: the first date field under `root` whose text it
 * refuses to store (no date yet, or a day it does not allow), which is then
 * focused and says what to type. Null when every date field holds a date it
 * stores, or nothing.
 */
export function reportUnreadableDate(root: ParentNode | null | undefined): HTMLInputElement | null {
  const field = root?.querySelector<HTMLInputElement>('input[data-date-unreadable]') ?? null;
  if (!field) return null;
  field.dispatchEvent(new Event(UNREADABLE_EVENT));
  field.focus();
  return field;
}
