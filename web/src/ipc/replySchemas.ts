// Validators of the frame's own replies, loaded with their first use so that
// the validator library stays off the first screen's path.
import { z } from 'zod';

export const schemaVersion = z.number().int().nonnegative();

const count = z.number().int().nonnegative();
export const studentDeletionCounts = z.object({
  sessions: count,
  interventions: count,
  portraits: count,
  plannedObservations: count,
  interviews: count,
  studentDefinitions: count,
  studentAbcTags: count,
  indirectAbcSessions: count,
  indirectAbcEntries: count,
});
