// The notice of an observation deleted on the phone and taken back here. Kept
// apart from the screens, as the window's frame says it from the first paint on.

/** A reclaim notice: the label in typographic quotes, or "An observation". */
export function reclaimToast(payload: { label?: unknown }): string {
  const label = typeof payload.label === 'string' ? payload.label : '';
  return `${label === '' ? 'An observation' : `“${label}”`} was deleted on the phone`;
}
