// The month page a date field opens below itself. The arrow keys move by a
// day or a week, Page Up and Page Down by a month, Home and End to the week's
// ends, Enter or Space chooses, Escape closes. A press anywhere outside the
// page closes it without taking that press: the button pressed still works.
import { useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent } from 'react';
import { addDays, addMonths, dateParts, monthPage, todayIso } from './dateText';

const WEEKDAYS = ['Su', 'Mo', 'Tu', 'We', 'Th', 'Fr', 'Sa'];

const longDate = (iso: string) => {
  const p = dateParts(iso)!;
  return new Date(p.year, p.month - 1, p.day).toLocaleDateString('en-US', { weekday: 'long', month: 'long', day: 'numeric', year: 'numeric' });
};
const monthTitle = (year: number, month: number) => new Date(year, month - 1, 1).toLocaleDateString('en-US', { month: 'long', year: 'numeric' });

export function Calendar({
  value,
  onChoose,
  onClose,
  ignore,
}: {
  /** The date the field holds ("" for none): the page opens on it, else on today. */
  value: string;
  onChoose: (iso: string) => void;
  /** `refocus`: the keyboard closed it, so the field takes the keyboard back. */
  onClose: (refocus: boolean) => void;
  /** Presses that do not count as outside (on the field and its button). */
  ignore: (target: EventTarget | null) => boolean;
}) {
  const today = todayIso();
  const [active, setActive] = useState(() => (dateParts(value) ? value : today));
  const page = useRef<HTMLDivElement>(null);
  const { year, month } = dateParts(active)!;

  // Opened from the keyboard or the mouse, the keyboard is then on the page's day.
  useLayoutEffect(() => {
    page.current?.querySelector<HTMLButtonElement>(`button[data-day="${active}"]`)?.focus({ preventScroll: true });
  }, [active]);

  useEffect(() => {
    const outside = (event: PointerEvent) => {
      if (page.current?.contains(event.target as Node) || ignore(event.target)) return;
      onClose(false);
    };
    // Escape closes the page alone, before a dialog or a form around the field takes it as its own.
    const escape = (event: globalThis.KeyboardEvent) => {
      if (event.key !== 'Escape' || !page.current?.contains(document.activeElement)) return;
      event.preventDefault();
      event.stopPropagation();
      onClose(true);
    };
    document.addEventListener('pointerdown', outside, true);
    window.addEventListener('keydown', escape, true);
    return () => {
      document.removeEventListener('pointerdown', outside, true);
      window.removeEventListener('keydown', escape, true);
    };
  }, [ignore, onClose]);

  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    const moves: Record<string, () => string> = {
      ArrowLeft: () => addDays(active, -1),
      ArrowRight: () => addDays(active, 1),
      ArrowUp: () => addDays(active, -7),
      ArrowDown: () => addDays(active, 7),
      PageUp: () => addMonths(active, -1),
      PageDown: () => addMonths(active, 1),
      Home: () => addDays(active, -new Date(year, month - 1, dateParts(active)!.day).getDay()),
      End: () => addDays(active, 6 - new Date(year, month - 1, dateParts(active)!.day).getDay()),
    };
    if (moves[e.key]) {
      e.preventDefault();
      e.stopPropagation();
      setActive(moves[e.key]());
    } else if (e.key === 'Tab') {
      onClose(false);
    }
  };

  const days = monthPage(year, month);
  return (
    <div ref={page} className="cv-calendar" role="dialog" aria-label={`Calendar, ${monthTitle(year, month)}`} onKeyDown={onKeyDown}>
      <div className="cv-calendar-head">
        <button type="button" className="cv-calendar-step" aria-label="Previous month" tabIndex={-1} onClick={() => setActive(addMonths(active, -1))}>
          ‹
        </button>
        <span className="cv-calendar-title" aria-live="polite">
          {monthTitle(year, month)}
        </span>
        <button type="button" className="cv-calendar-step" aria-label="Next month" tabIndex={-1} onClick={() => setActive(addMonths(active, 1))}>
          ›
        </button>
      </div>
      <div className="cv-calendar-grid" role="group" aria-label={monthTitle(year, month)}>
        {WEEKDAYS.map((d) => (
          <span key={d} className="cv-calendar-weekday" aria-hidden="true">
            {d}
          </span>
        ))}
        {days.map((iso, i) =>
          iso === null ? (
            <span key={`blank-${i}`} aria-hidden="true" />
          ) : (
            <button
              key={iso}
              type="button"
              className="cv-calendar-day"
              data-day={iso}
              data-today={iso === today || undefined}
              aria-pressed={iso === value}
              aria-label={longDate(iso)}
              tabIndex={iso === active ? 0 : -1}
              onClick={() => onChoose(iso)}
            >
              {Number(iso.slice(8))}
            </button>
          ),
        )}
      </div>
    </div>
  );
}
