// A ten-page evaluation report: four counted observations beside interval,
// ABC, latency and duration ones, with or without its appendix.
import { abcSession, durationSession, intervalActivitySession, latencySession } from '../../exhibits/exhibitSessions.fixture';
import { composeEvalSection } from '../evaluation/composeEvalSection';
import { counted, frameContext, prepared } from '../evaluation/evaluation.fixture';

/** The report; without `appendix`, the appendix left out, so one page run holds it all. */
export function longReport({ appendix = false }: { appendix?: boolean } = {}) {
  const sessions = [];
  for (let i = 0; i < 4; i++) {
    sessions.push(prepared(counted(`2026-03-${String(2 + i).padStart(2, '0')}`, 30 + i, { peer: 6 })));
    sessions.push(prepared(intervalActivitySession()));
  }
  sessions.push(prepared(abcSession()), prepared(latencySession()), prepared(durationSession()));
  const model = composeEvalSection(sessions, {
    ...frameContext,
    scope: 'evaluation',
    figures: ['eval-summary-table', 'sessions-chart', 'abc-contingency-table', 'event-record', 'session-measures', 'latency-trials', 'duration-timeline', 'activity-breakdown', 'abc-flow'],
    includeAppendix: true,
    sections: { methods: true, definitions: true, sessionResults: true, summary: true },
    operationalDefinitions: [{ behaviorName: 'Calling out', definition: 'Speaking out without permission.' }],
  });
  return appendix ? model : { ...model, appendix: [] };
}
