// A row whose phase lines were moved on the graph can hand the Case File the
// changes that would give the same lines; the student's intervention editor
// then walks through them one at a time. The student hub provides the hand-off.
import { createContext, useContext } from 'react';
import { caseFileProposals, rowDiffersFromCaseFile, type CaseFileProposal } from './editing';
import type { GraphData } from './drafting';
import type { FigureDefinition, FigureRow } from './figure';

export type CaseFileHandoff = (proposals: CaseFileProposal[]) => void;

export const CaseFileHandoffContext = createContext<CaseFileHandoff | null>(null);

export const MOVED_TEXT = 'Moved on this graph';
export const SAME_TEXT = 'Same as the Case File';
export const STAYS_ON_GRAPH_TEXT = 'This change must stay on the graph.';
export const UPDATE_CASE_FILE_TEXT = 'Update Case File to match…';

export function CaseFileProposalsFlow({ figure, data, row }: { figure: FigureDefinition; data: GraphData; row: FigureRow }) {
  const handoff = useContext(CaseFileHandoffContext);
  const moved = rowDiffersFromCaseFile(figure, data, row.id);
  const proposals = moved ? caseFileProposals(figure, data, row.id) : null;
  return (
    <p className="cv-case-file-status">
      <span className="cv-muted">{moved ? MOVED_TEXT : SAME_TEXT}</span>
      {moved && proposals === null && <span className="cv-muted"> · {STAYS_ON_GRAPH_TEXT}</span>}
      {moved && proposals !== null && proposals.length > 0 && handoff && (
        <button type="button" className="cv-button" onClick={() => handoff(proposals)}>
          {UPDATE_CASE_FILE_TEXT}
        </button>
      )}
    </p>
  );
}
