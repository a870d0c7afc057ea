// A caseload with one record of every kind a records file carries, written
// through the storage facade; also scaled up for the export benchmark.
import { createStorage, type Storage } from '../../../data/storage';
import { handleInMemoryCommand } from '../../../data/inMemoryBackend';
import type { SessionRecord } from '../../../data/records/session';

/** A facade over the page's in-memory database (local storage), live namespace. */
export function inMemoryStorage(): Storage {
  return createStorage({
    callInvoke: <T,>(command: string, args: Record<string, unknown> = {}) => handleInMemoryCommand(command, args) as Promise<T>,
    getIsDemo: () => false,
  });
}

const METHODS = ['PARTIAL_INTERVAL', 'ABC', 'FREQUENCY', 'DURATION'] as const;

function session(id: string, studentId: string, studentName: string, index: number, archived = false): SessionRecord {
  const method = METHODS[index % METHODS.length];
  const base = {
    id,
    studentId,
    studentName,
    date: `2026-0${1 + (index % 9)}-${String(1 + (index % 27)).padStart(2, '0')}`,
    method,
    behaviors: [{ id: 'b1', name: 'Calling out', definition: 'Speaks without being called on' }],
    duration: 600,
    intervalSec: 10,
    phase: 'Baseline',
    context: 'Math block',
    teacher: 'Ms. Ortega',
    sessionNotes: `=SUM(A1) notes for ${id}`,
    archivedAt: archived ? '2026-03-01T00:00:00.000Z' : null,
    createdAt: '2026-01-05T10:00:00.000Z',
    updatedAt: '2026-01-05T10:10:00.000Z',
  };
  switch (method) {
    case 'ABC':
      return { ...base, data: null, abcEntries: [{ id: `${id}-e1`, antecedent: 'Task demand', behavior: 'Calling out', consequence: 'Reprimand', t: 42 }] } as SessionRecord;
    case 'FREQUENCY':
      return { ...base, data: [], frequencyEvents: [{ t: 12, behaviorIndex: 0, who: 'target' }, { t: 95, behaviorIndex: 0, who: 'target' }] } as SessionRecord;
    case 'DURATION':
      return { ...base, data: null, durationEntries: [{ id: `${id}-d1`, start: 10, end: 70 }] } as SessionRecord;
    default:
      return { ...base, data: Array.from({ length: 6 }, (_, i) => [i % 2 === 0]) } as SessionRecord;
  }
}

export interface CaseloadSize {
  students: number;
  sessionsPerStudent: number;
}

/** Seeds the caseload; answers the ids of the students, the first of them in a group. */
export async function seedCaseload(store: Storage, size: CaseloadSize = { students: 3, sessionsPerStudent: 4 }): Promise<string[]> {
  await store.groups.save({ id: 'g-reading', name: 'Reading group', order: 0 });
  await store.groups.save({ id: 'g-math', name: 'Math group', order: 1 });
  const ids: string[] = [];
  for (let s = 0; s < size.students; s++) {
    const id = `st-${s}`;
    const name = `Student ${s} “Zoë”`;
    ids.push(id);
    await store.students.save({ id, name, school: 'Lincoln', grade: '3', groupId: s === 0 ? 'g-reading' : s === 1 ? 'g-math' : null });
    if (s === size.students - 1 && s > 0) await store.students.archive(id);
    await store.students.addIntervention(id, { id: `iv-${s}`, phase: 'Intervention', startDate: '2026-02-01', notes: 'Token board' });
    for (let n = 0; n < size.sessionsPerStudent; n++) {
      await store.sessions.save(session(`se-${s}-${n}`, id, name, n, n === 1));
    }
    await store.portraits.save(id, { text: `Portrait of ${name}`, pinned: s === 0 });
    await store.plannedObservations.save({ id: `po-${s}`, studentId: id, studentName: name, method: 'ABC', activity: 'Recess' });
    const round = await store.indirectAbc.createSession({
      id: `ia-${s}`,
      studentId: id,
      authorName: 'Ms. Ortega',
      authorRole: 'teacher',
      sourceForm: 'paper',
      enteredBy: 'me',
      enteredAt: '2026-02-03T09:00:00.000Z',
      roundStatus: 'entering',
      behaviors: [{ id: 'b1', name: 'Calling out', definition: null }],
    });
    await store.indirectAbc.createEntry({
      id: `ie-${s}`,
      sessionId: round,
      studentId: id,
      incidentDate: '2026-02-04',
      setting: 'math',
      antecedentCategories: ['demand'],
      consequenceCategories: ['attention'],
      behavior: 'Calling out',
      behaviorIds: ['b1'],
      createdAt: '2026-02-04T10:00:00.000Z',
      updatedAt: '2026-02-04T10:00:00.000Z',
    });
    await store.studentData.saveDefinition({ id: `def-${s}`, studentId: id, scope: 'behavior', content: { name: 'Calling out' } });
    await store.studentData.saveAbcTags({ id: `tags-${s}`, studentId: id, content: ['demand'] });
    if (s === 0) await store.studentData.setStudentFbaClaim(id, 'Calling out', 'attention');
    await store.refineAuditLog.append({
      id: `ra-${s}`,
      sessionId: `se-${s}-0`,
      timestamp: '2026-02-05T08:00:00.000Z',
      studentId: id,
      userId: 'me',
      rawText: 'raw',
      refinedText: 'refined',
    });
    await store.set(`abcTagSets:student:${id}`, { setId: 'set-1' });
    await store.set(`abcTagVocab:student:${id}`, ['demand']);
    await store.set(`library:overrides:${id}`, { hidden: [] });
    await store.set(`functionOverrides:student:${id}`, { behaviorId: 'b1', function: 'escape' });
    // The case's target behaviours and the student's other records kept as settings rows.
    await store.set(`caseBehaviors:${id}`, [{ definitionId: `def-${s}` }, { definitionId: 'off-task' }]);
    await store.set(`retagLog:student:${id}`, [
      { id: `rt-${s}`, entryId: `se-${s}-1-e1`, part: 'antecedent', oldTag: 'Task demand', oldTagId: 'demand', newTag: 'Hard task', newTagId: 'hard-task', mode: 'replace', index: 0, entryTimestamp: 42, createdAt: 1767600000000 },
    ]);
    await store.set(`indirectAbc:formTemplate:${id}`, { studentId: id, templateVersion: 1, activityOptions: ['Math'], antecedentOptions: ['Asked to start'], consequenceOptions: ['Redirected'] });
    await store.set(`activitySets:student:${id}`, [{ id: `set-${s}-mine`, name: 'Mine', activities: [{ id: 'a1', label: 'Reading', abbr: 'RD' }], customizedFrom: 'set-general' }]);
    await store.set(`activitySets:selected:${id}`, `set-${s}-mine`);
  }
  // A row of a student that is no longer in the database.
  await store.set('caseBehaviors:st-gone', [{ definitionId: 'def-gone' }]);
  const room = await store.rooms.create({ id: 'room-7', label: 'Room 7', teacher: 'Ms. Ortega' });
  await store.consultationSessions.save({
    id: 'cs-1',
    roomId: room.id,
    date: '2026-02-10',
    startTime: '09:00',
    endTime: '09:20',
    plannedSeconds: 1200,
    observedSeconds: 1200,
    durationSeconds: 1200,
    setting: 'whole class',
    teacher: 'Ms. Ortega',
    rosterCount: 24,
    sweepIntervalSeconds: 60,
    counters: [{ key: 'praise', name: 'Praise', definition: '', hotkey: 'p', kind: 'praise', metricRole: 'praise' }],
    events: [{ t: 5, counterKey: 'praise' }],
    sweeps: [{ scheduledT: 60, recordedT: 61, engaged: 20 }],
    formatSet: null,
    formatLog: [],
    notes: [],
    contextNotes: '',
    linkedStudentIds: [ids[0]],
    createdAt: '2026-02-10T09:00:00.000Z',
  });
  await store.customCounters.save({ key: 'custom_hand_raise', label: 'Hand raise', kind: 'other', definition: '', hotkey: 'h', target_range: null, archived_at: null });
  await store.set('definitions:global', { items: [{ id: 'd1', name: 'Calling out' }] });
  await store.set('abcTagSets:global', { sets: [] });
  await store.set('abcTagSets:selected:st-other', 'set-x');
  await store.set('abcTagVocab:global', ['demand', 'attention']);
  await store.set('library:quickPhrases:st-0', ['On task']);
  return ids;
}
