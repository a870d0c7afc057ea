// Saved observation set-ups (templates).
export type TemplateAction = (kind: 'use' | 'edit', template: Record<string, unknown>) => void;

export function TemplatesSection(_props: { onTemplate?: TemplateAction; onDone: () => void }) {
  return <p className="cv-muted">Loading…</p>;
}
