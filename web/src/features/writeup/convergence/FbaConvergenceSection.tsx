// The FBA Workspace's evidence and export: the "Convergence" card for the
// behaviour in view over the FBA's ABC sessions, and the FBA write-up as a
// PDF or Word document.
import { useId, useMemo, useState } from 'react';
import { ConvergenceCard } from './ConvergenceCard';
import { evidenceInput } from './evidenceAnalysis';
import { FBA_BACK_LABEL, fbaEditorDocument, fbaSessionsOf, fbaWriteUpExportInput } from './fbaWriteUpExport';
import { useEvidenceAnnotations } from './useEvidenceAnnotations';
import { useWriteUpExport } from './useWriteUpExport';

type Row = Record<string, unknown>;

export interface FbaConvergenceSectionProps {
  student: { id: string; name: string; fbaWriteUp?: unknown };
  sessions: readonly Row[];
}

export function FbaConvergenceSection({ student, sessions }: FbaConvergenceSectionProps) {
  const fbaSessions = useMemo(() => fbaSessionsOf(sessions, student.fbaWriteUp), [sessions, student.fbaWriteUp]);
  const abcSessions = useMemo(() => fbaSessions.filter((s) => s.method === 'ABC'), [fbaSessions]);
  const behaviors = useMemo(() => {
    const names = new Set<string>();
    for (const session of evidenceInput(abcSessions).sessions) for (const name of Object.keys(session.fbaAnalysis)) names.add(name);
    return [...names];
  }, [abcSessions]);
  const [chosen, setChosen] = useState<string | null>(null);
  const behavior = chosen !== null && behaviors.includes(chosen) ? chosen : (behaviors[0] ?? null);
  const { evidenceAnnotations, loading } = useEvidenceAnnotations(abcSessions);

  const doc = useMemo(() => fbaEditorDocument(student.fbaWriteUp), [student.fbaWriteUp]);
  const input = useMemo(
    () => (fbaSessions.length > 0 || doc ? fbaWriteUpExportInput({ id: student.id, name: student.name }, fbaSessions, doc ?? { type: 'doc', content: [] }) : null),
    [student.id, student.name, fbaSessions, doc],
  );
  const exports = useWriteUpExport(input, FBA_BACK_LABEL);
  const pickerId = useId();

  return (
    <section className="cv-fba-evidence" aria-labelledby={`${pickerId}-head`}>
      <h3 id={`${pickerId}-head`}>FBA write-up</h3>
      {behaviors.length > 1 && (
        <label className="cv-fba-evidence-picker">
          Behavior{' '}
          <select value={behavior ?? ''} onChange={(event) => setChosen(event.target.value)}>
            {behaviors.map((name) => (
              <option key={name} value={name}>
                {name}
              </option>
            ))}
          </select>
        </label>
      )}
      <ConvergenceCard evidenceAnnotations={evidenceAnnotations} loading={loading} behavior={behavior} noBehaviorEvidence={behaviors.length === 0} />
      {!doc && input && <p className="cv-muted">The FBA write-up has no text yet. An export now holds its sessions and exhibits only.</p>}
      <div className="cv-fba-evidence-actions">
        <button type="button" className="cv-button" disabled={!exports.available} onClick={() => void exports.exportDocument('pdf')}>
          Export PDF
        </button>
        <button type="button" className="cv-button" disabled={!exports.available} onClick={() => void exports.exportDocument('docx')}>
          Export Word
        </button>
        <button type="button" className="cv-button" disabled={!exports.available} onClick={exports.openWorkspace}>
          Preview…
        </button>
      </div>
      {!input && <p className="cv-muted">Record an ABC session or write the FBA write-up to export it.</p>}
      {exports.element}
    </section>
  );
}
