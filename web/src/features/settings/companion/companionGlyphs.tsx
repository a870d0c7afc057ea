// The small pictures of the companion rows, drawn in the text colour of
// their tone.
const frame = { viewBox: '0 0 24 24', fill: 'none', stroke: 'currentColor', strokeWidth: 1.8, strokeLinecap: 'round', strokeLinejoin: 'round' } as const;

export function PhoneGlyph() {
  return (
    <svg {...frame}>
      <rect x="7" y="2.5" width="10" height="19" rx="2.2" />
      <path d="M11 18.5h2" />
    </svg>
  );
}

export function ConnectedGlyph() {
  return (
    <svg {...frame}>
      <rect x="5" y="2.5" width="10" height="19" rx="2.2" />
      <path d="M17.5 8.5a5 5 0 0 1 0 7M19.8 6a8.5 8.5 0 0 1 0 12" />
    </svg>
  );
}

export function WarningGlyph() {
  return (
    <svg {...frame}>
      <path d="M12 3.5 2.8 19.5h18.4z" />
      <path d="M12 10v4.2M12 17h.01" />
    </svg>
  );
}

export function Spinner() {
  return (
    <svg {...frame} className="cv-companion-spinner">
      <path d="M12 3a9 9 0 1 1-9 9" />
    </svg>
  );
}
