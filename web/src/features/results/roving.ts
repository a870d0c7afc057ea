// Keyboard walking of a figure's marks: one tab stop per figure, the arrows
// move between its marks.
import { useRef, useState, type KeyboardEvent } from 'react';

/** Arrow keys move the focus between the figure's marks; the focused mark's details show under it. */
export function useRovingMarks(count: number, columns = count) {
  const [active, setActive] = useState(0);
  const refs = useRef<(SVGElement | null)[]>([]);
  const move = (next: number) => {
    const clamped = Math.max(0, Math.min(count - 1, next));
    setActive(clamped);
    refs.current[clamped]?.focus();
  };
  const onKeyDown = (e: KeyboardEvent) => {
    const step: Record<string, number> = { ArrowRight: 1, ArrowLeft: -1, ArrowDown: columns, ArrowUp: -columns };
    if (e.key in step) move(active + step[e.key]);
    else if (e.key === 'Home') move(0);
    else if (e.key === 'End') move(count - 1);
    else return;
    e.preventDefault();
  };
  const props = (i: number) => ({
    ref: (el: SVGElement | null) => void (refs.current[i] = el),
    tabIndex: i === Math.min(active, count - 1) ? 0 : -1,
    onFocus: () => setActive(i),
    onKeyDown,
  });
  return { active, props };
}
