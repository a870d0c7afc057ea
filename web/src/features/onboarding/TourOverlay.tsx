// Draws an open tour: the page masked except for the step's element, and a
// popover beside it with the step's text, its number and one dot per step.
// Nothing under the mask can be used; a click on the mask ends the tour.
import { useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent } from 'react';
import type { OpenTour } from './tourTypes';
import '../settings/settings.css';
import './tours.css';

const PADDING = 6;
const POPOVER_WIDTH = 320;
const GAP = 12;

interface Box {
  top: number;
  left: number;
  width: number;
  height: number;
}

function useElementBox(selector: string): Box | null {
  const [box, setBox] = useState<Box | null>(null);
  useLayoutEffect(() => {
    let frame = 0;
    const measure = () => {
      const element = document.querySelector(selector);
      if (element) {
        const r = element.getBoundingClientRect();
        setBox((held) =>
          held && held.top === r.top && held.left === r.left && held.width === r.width && held.height === r.height
            ? held
            : { top: r.top, left: r.left, width: r.width, height: r.height },
        );
      }
      frame = requestAnimationFrame(measure);
    };
    measure();
    return () => cancelAnimationFrame(frame);
  }, [selector]);
  return box;
}

export default function TourOverlay({ tour, onMove, onClose }: { tour: OpenTour; onMove: (index: number) => void; onClose: () => void }) {
  const step = tour.steps[tour.index];
  const box = useElementBox(step.selector);
  const popover = useRef<HTMLDivElement>(null);
  const last = tour.index === tour.steps.length - 1;

  useEffect(() => {
    popover.current?.focus();
  }, [tour.index]);

  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key === 'Escape') {
      event.preventDefault();
      onClose();
    } else if (event.key === 'ArrowRight' && !last) onMove(tour.index + 1);
    else if (event.key === 'ArrowLeft' && tour.index > 0) onMove(tour.index - 1);
  };

  const hole = box && {
    top: box.top - PADDING,
    left: box.left - PADDING,
    width: box.width + PADDING * 2,
    height: box.height + PADDING * 2,
  };
  // Below the element when there is room, else above it; kept inside the window. An element
  // taller than the window leaves room on neither side: the popover then sits in the bottom
  // corner at the element's right, so that it hides the element's far end, not its heading.
  const popoverHeight = popover.current?.offsetHeight ?? 180;
  const below = hole ? hole.top + hole.height + GAP : 0;
  const above = hole ? hole.top - GAP - popoverHeight : 0;
  const fits = !hole || below + popoverHeight <= window.innerHeight || above >= GAP;
  const top = !hole ? GAP : below + popoverHeight <= window.innerHeight ? below : fits ? above : Math.max(GAP, window.innerHeight - GAP - popoverHeight);
  const wanted = !hole ? GAP : fits ? hole.left : hole.left + hole.width - GAP - POPOVER_WIDTH;
  const left = Math.min(Math.max(GAP, wanted), Math.max(GAP, window.innerWidth - POPOVER_WIDTH - GAP));

  return (
    <div className="cv-tour" onKeyDown={onKeyDown}>
      <div className="cv-tour-blocker" data-testid="tour-mask" onClick={onClose} />
      {hole && <div className="cv-tour-hole" style={hole} aria-hidden="true" />}
      <div
        ref={popover}
        className="cv-tour-popover"
        role="dialog"
        aria-modal="true"
        aria-label={step.content.eyebrow}
        tabIndex={-1}
        style={{ top, left, width: POPOVER_WIDTH }}
      >
        <div className="cv-tour-head">
          <span className="cv-tour-badge">{tour.index + 1}</span>
          <span className="cv-tour-eyebrow">{step.content.eyebrow}</span>
          <button type="button" className="cv-tour-close" aria-label="Close tour" onClick={onClose}>
            ×
          </button>
        </div>
        <p className="cv-tour-text">{step.content.text}</p>
        <div className="cv-tour-foot">
          <span className="cv-tour-dots" aria-label={`Step ${tour.index + 1} of ${tour.steps.length}`}>
            {tour.steps.map((s, i) => (
              <span key={s.selector} className={i === tour.index ? 'cv-tour-dot cv-tour-dot-current' : 'cv-tour-dot'} />
            ))}
          </span>
          {tour.index > 0 && (
            <button type="button" className="cv-button" onClick={() => onMove(tour.index - 1)}>
              Back
            </button>
          )}
          <button type="button" className="cv-button cv-button-primary" onClick={() => (last ? onClose() : onMove(tour.index + 1))}>
            {last ? 'Done' : 'Next'}
          </button>
        </div>
      </div>
    </div>
  );
}
