// Everything a document asks of one session, for measuring: the results
// record with its findings text, the method's export descriptor (data
// tables, worksheet, CSV details, document prose and appendix log) and every
// exhibit offered on a one-observation and a multi-session document. The
// session is the one-hour frequency recording with 5,000 marks; one bare
// pass over its marks is the baseline.
import type { Row } from '../../data/runtime';
import { exportDescriptorFor, type ExportRecord } from '../exports/exportDescriptors';
import { onePass, session } from '../results/oneHourSession.fixture';
import { buildSessionResults } from '../../domain/results/resultsRecord';
import { buildExhibits, exhibitRegistry, type Surface } from './registry';

const ALL = exhibitRegistry.map((entry) => entry.id);

export function sessionDocumentWork(stored: Row = session) {
  const results = buildSessionResults(stored, { interventions: [], observer: 'Observer' });
  const record = results as unknown as ExportRecord;
  const descriptor = exportDescriptorFor(results.method);
  const exports = {
    tables: descriptor.buildDataTables(record),
    sheet: descriptor.buildSheet(record),
    details: descriptor.csvSessionDetails?.(record) ?? [],
    prose: [descriptor.documentProse.recordingClause(record), ...descriptor.documentProse.openingBody(record, { afterRecordingClause: true })],
    appendix: descriptor.documentProse.appendixLog(record),
  };
  const exhibits = (['single', 'session'] as Surface[]).map((surface) => buildExhibits(results, { figures: ALL }, surface));
  return { findings: [results.narrativeText, results.resultsNarrative], exports, exhibits };
}

export const barePass = onePass;
