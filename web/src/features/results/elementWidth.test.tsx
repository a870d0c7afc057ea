// The results area's width: measured before the first paint the way the
// resize observer measures it later (the content box), so the observer's
// first report draws nothing again; a real change of width does.
import { act, cleanup, render } from '@testing-library/react';
import { useRef } from 'react';
import { afterEach, expect, test, vi } from 'vitest';
import { useMeasuredElementWidth } from '../../shared/ui/ResultsViewControls';

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

type Report = (width: number) => void;

/** A resize observer the test reports to by hand. */
function stubObserver(): { report: Report } {
  const holder: { report: Report } = { report: () => undefined };
  class Observer {
    constructor(callback: (entries: { contentRect: { width: number } }[]) => void) {
      holder.report = (width) => callback([{ contentRect: { width } }]);
    }
    observe() {}
    disconnect() {}
  }
  vi.stubGlobal('ResizeObserver', Observer);
  return holder;
}

test('the width is the content box from the first paint on; a report within half a pixel draws nothing again, a change does', () => {
  const observer = stubObserver();
  const seen: (number | null)[] = [];
  function Area() {
    const ref = useRef<HTMLElement>(null);
    const width = useMeasuredElementWidth(ref);
    seen.push(width);
    return (
      <section
        ref={(element) => {
          ref.current = element;
          if (element) element.getBoundingClientRect = () => ({ width: 800, height: 10, top: 0, left: 0, right: 800, bottom: 10, x: 0, y: 0, toJSON: () => ({}) });
        }}
        style={{ paddingLeft: '24px', paddingRight: '16px', borderLeftWidth: '1px', borderRightWidth: '1px', borderStyle: 'solid' }}
      />
    );
  }
  render(<Area />);
  // Unmeasured only in the render before the first paint.
  expect(seen).toEqual([null, 758]);
  const rendersBefore = seen.length;
  act(() => observer.report(758.3));
  expect(seen.length).toBe(rendersBefore);
  act(() => observer.report(600));
  expect(seen.at(-1)).toBe(600);
});
