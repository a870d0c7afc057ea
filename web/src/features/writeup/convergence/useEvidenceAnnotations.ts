// The workspace's evidence analysis over the sessions in view: asked again
// whenever the sessions or their analysis change; an answer that arrives after
// the inputs changed, or after the workspace closed, is dropped.
import { useEffect, useMemo, useState } from 'react';
import type { CategoryMap } from '../fbaHypothesisFacts';
import { analyzeSessionEvidence, EMPTY_EVIDENCE, evidenceInput, type EvidenceAnnotations } from './evidenceAnalysis';

type Row = Record<string, unknown>;

export interface EvidenceState {
  evidenceAnnotations: EvidenceAnnotations | null;
  loading: boolean;
}

export function useEvidenceAnnotations(sessions: readonly Row[], categoryMap?: CategoryMap, analyze = analyzeSessionEvidence): EvidenceState {
  const input = useMemo(() => evidenceInput(sessions, categoryMap), [sessions, categoryMap]);
  // The inputs as sent: an identical analysis of new objects asks nothing again.
  const key = useMemo(() => JSON.stringify(input), [input]);
  const enough = sessions.length >= 2;
  const [state, setState] = useState<EvidenceState>({ evidenceAnnotations: null, loading: false });

  useEffect(() => {
    if (!enough) {
      setState({ evidenceAnnotations: EMPTY_EVIDENCE, loading: false });
      return;
    }
    let current = true;
    setState((previous) => ({ evidenceAnnotations: previous.evidenceAnnotations, loading: true }));
    analyze(JSON.parse(key) as typeof input)
      .catch((error: unknown) => {
        if (current) console.warn('[fba] cross-session evidence unavailable:', error);
        return EMPTY_EVIDENCE;
      })
      .then((answer) => {
        if (current) setState({ evidenceAnnotations: answer, loading: false });
      });
    return () => {
      current = false;
    };
  }, [key, enough, analyze]);

  return state;
}
