// The sidebar's entries, without the menus and drag and drop around them, so
// that the frame the window shows while starting draws the same entries as
// the roster does once it is in hand.
import type { ReactNode } from 'react';

export function NavEntry({
  label,
  count,
  active,
  onSelect,
  dropText,
  dropRef,
  over,
  children,
}: {
  label: ReactNode;
  count?: number;
  active: boolean;
  onSelect: () => void;
  dropText?: string | null;
  dropRef?: (node: HTMLElement | null) => void;
  over?: boolean;
  children?: ReactNode;
}) {
  return (
    <li ref={dropRef} className="cv-nav-entry" data-active={active || undefined} data-drop={dropText ? (over ? 'over' : 'ready') : undefined}>
      <button type="button" className="cv-nav-button" aria-current={active ? 'page' : undefined} onClick={onSelect}>
        <span className="cv-nav-label">{label}</span>
        {dropText ? <span className="cv-drop-text">{dropText}</span> : count !== undefined && <span className="cv-count">{count}</span>}
      </button>
      {children}
    </li>
  );
}
