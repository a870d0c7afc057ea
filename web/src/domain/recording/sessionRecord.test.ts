import { describe, expect, it, vi } from 'vitest';
import { storage as appStorage } from '../../data/storage';
import { memoryStorage } from '../../data/testing/memoryStorage';
import type { FinishedRecording, SessionConfig } from './recordingScreen';
import type { PauseRecord } from './run';
import { buildSessionRecord, saveRecordedSession } from './sessionRecord';

const START = Date.parse('2026-03-02T09:00:00.000Z');
const config = (method: string, extra: Partial<SessionConfig> = {}): SessionConfig => ({
  studentName: 'Ada',
  studentId: 's1',
  behaviors: [{ name: 'Out of seat' }],
  method,
  totalMin: 10,
  intervalSec: 20,
  totalIntervals: 30,
  ...extra,
});
const finished = (method: string, extra: Partial<FinishedRecording> = {}, cfg: Partial<SessionConfig> = {}): FinishedRecording => ({
  config: config(method, cfg),
  elapsed: 600,
  startTime: START,
  endTime: START + 600_000,
  pauses: [],
  ...extra,
});
const pause = (fromS: number, toS: number, reason: PauseRecord['reason'] = 'observer') => ({
  start: new Date(START + fromS * 1000).toISOString(),
  end: new Date(START + toS * 1000).toISOString(),
  reason,
});

describe('buildSessionRecord', () => {
  const rows = [{ interval: 0 }, { interval: 1 }, { interval: 2 }];
  const events = [{ t: 1, behavior: 'Out of seat' }];
  const entries = [{ id: 'e1' }, { id: 'e2' }];
  // method, recording extras, expected members
  const cases: [string, Partial<FinishedRecording>, Record<string, unknown>][] = [
    ['PARTIAL_INTERVAL', { data: rows, peerData: rows }, { data: rows, peerData: rows, intervalCount: 3, intervalSec: 20, frequencyEvents: null, peerEveryN: 1 }],
    ['MOMENTARY_TIME_SAMPLING', { data: rows }, { data: rows, peerData: null, intervalCount: 3 }],
    ['FREQUENCY', { frequencyEvents: events, observedSeconds: 600.4, data: rows }, { data: [], peerData: null, intervalCount: null, intervalSec: null, frequencyEvents: events, duration: 601, observationDuration: 600.4, peerEveryN: null }],
    ['ABC', { abcEntries: entries, data: rows }, { data: [], peerData: null, intervalCount: 2, abcEntries: entries, narrativeEntries: [], durationEntries: [], latencyEntries: [] }],
    ['ANECDOTAL', { narrativeEntries: entries }, { intervalCount: 2, abcEntries: [], data: [] }],
    ['DURATION', { durationEntries: entries }, { intervalCount: 2, durationEntries: entries, latencyEntries: [] }],
    ['LATENCY', { latencyEntries: entries }, { intervalCount: 2, latencyEntries: entries, latencyStimulus: 'Direction given' }],
  ];
  it.each(cases)('%s holds the members of its method', (method, extra, expected) => {
    const record = buildSessionRecord(finished(method, extra, { latencyStimulus: 'Direction given' }), {});
    // The old alias is stored under its current name.
    expect(record).toMatchObject({ method: method === 'MOMENTARY_TIME_SAMPLING' ? 'MOMENTARY_TIME' : method, studentName: 'Ada', studentId: 's1', date: new Date(START).toISOString(), context: '', teacher: '', sessionNotes: '', peerEnabled: false, logEntries: [], activityLog: [] });
    expect(record).toMatchObject(expected);
    expect(Number.isInteger(record.duration)).toBe(true);
  });

  it('a FREQUENCY session keeps the longer of the wall-clock span and the observed time', () => {
    const paused = buildSessionRecord(finished('FREQUENCY', { frequencyEvents: [], observedSeconds: 600.4, endTime: START + 650_000 }));
    expect(paused).toMatchObject({ duration: 650, observationDuration: 600.4 });
  });

  it('keeps the pauses inside the span from first start to finish, and null when none were passed', () => {
    const record = buildSessionRecord(finished('PARTIAL_INTERVAL', { pauses: [pause(-30, 10, 'app_closed'), pause(100, 160), pause(590, 700)] }));
    expect(record.pauses).toEqual([pause(0, 10, 'app_closed'), pause(100, 160), pause(590, 600)]);
    expect(buildSessionRecord(finished('PARTIAL_INTERVAL', { pauses: undefined as never })).pauses).toBeNull();
  });

  it('uses the elapsed seconds when the clock never started, and rounds fractional times once', () => {
    const record = buildSessionRecord(finished('DURATION', { startTime: null, endTime: null, elapsed: 42 }));
    expect(record.duration).toBe(42);
    const fractional = buildSessionRecord(finished('PARTIAL_INTERVAL', { endTime: START + 599_600 }));
    expect(fractional.duration).toBe(600);
  });

  it('carries the caller\'s id, the edited notes and the configuration\'s optional members', () => {
    const record = buildSessionRecord(
      finished('PARTIAL_INTERVAL', { sessionNotes: 'raw' }, { promptEachInterval: true, sessionCode: 'CV-X', teacher: 'Ms B', peerEnabled: true, peerEveryN: 3 }),
      { id: 'fixed', sessionNotes: 'edited', refinementPending: [] },
    );
    expect(record).toMatchObject({ id: 'fixed', sessionNotes: 'edited', promptEachInterval: true, sessionCode: 'CV-X', teacher: 'Ms B', peerEnabled: true, peerEveryN: 3 });
    expect(record).not.toHaveProperty('refinementPending');
    expect(record).not.toHaveProperty('source');
  });
});

describe('saveRecordedSession', () => {
  const recording = () => finished('PARTIAL_INTERVAL', { data: [{ interval: 0 }] }, { latencyStimulus: undefined });

  it('writes the session and answers its id; saving the same recording again keeps one row', async () => {
    const { storage } = memoryStorage();
    const id = await saveRecordedSession(recording(), { id: 'new-1' }, storage.sessions, false);
    expect(id).toBe('new-1');
    expect(await saveRecordedSession(recording(), { id: 'new-1' }, storage.sessions, false)).toBe('new-1');
    const stored = (await storage.sessions.list()).filter((s) => s.studentId === 's1');
    expect(stored).toHaveLength(1);
    expect(stored[0]).toMatchObject({ id: 'new-1', method: 'PARTIAL_INTERVAL', duration: 600 });
  });

  it('saves under a new id when the given id belongs to another session instead of reporting a save that wrote nothing', async () => {
    const { storage } = memoryStorage();
    await storage.sessions.save({ id: 'taken', studentId: 'other', studentName: 'Bo', date: '2025-01-01T00:00:00.000Z', method: 'FREQUENCY' });
    const id = await saveRecordedSession(recording(), { id: 'taken' }, storage.sessions, false);
    expect(id).not.toBe('taken');
    expect(await storage.sessions.get(id)).toMatchObject({ studentId: 's1', method: 'PARTIAL_INTERVAL' });
    expect(await storage.sessions.get('taken')).toMatchObject({ studentId: 'other' });
  });

  it('keeps nothing in demo mode and still answers an id', async () => {
    const { storage } = memoryStorage(true);
    const id = await saveRecordedSession(recording(), { id: 'demo-1' }, storage.sessions, true);
    expect(id).toBe('demo-1');
    expect(await storage.sessions.get('demo-1')).toBeNull();
  });

  it('a recording started from a plan completes the plan with the saved session; a failed plan update keeps the session', async () => {
    const { storage } = memoryStorage();
    const studentId = await appStorage.students.save({ name: 'Ada' });
    const planId = await appStorage.plannedObservations.save({ studentId, studentName: 'Ada', method: 'PARTIAL_INTERVAL' });
    const fromPlan = finished('PARTIAL_INTERVAL', { data: [{ interval: 0 }] }, { planId } as Partial<SessionConfig>);
    const id = await saveRecordedSession(fromPlan, { id: 'planned-1' }, storage.sessions, false);
    const plan = (await appStorage.plannedObservations.listForStudent(studentId)).find((p) => p.id === planId);
    expect(plan).toMatchObject({ status: 'completed', completedSessionId: id });

    const other = await appStorage.plannedObservations.save({ studentId, studentName: 'Ada', method: 'ABC' });
    const failing = vi.spyOn(appStorage.plannedObservations, 'update').mockRejectedValueOnce(new Error('locked'));
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    const again = finished('PARTIAL_INTERVAL', { data: [{ interval: 0 }] }, { planId: other } as Partial<SessionConfig>);
    expect(await saveRecordedSession(again, { id: 'planned-2' }, storage.sessions, false)).toBe('planned-2');
    expect(await storage.sessions.get('planned-2')).toMatchObject({ studentId: 's1' });
    expect(logged).toHaveBeenCalledWith('Failed to mark the planned observation completed:', expect.any(Error));
    expect((await appStorage.plannedObservations.listForStudent(studentId)).find((p) => p.id === other)?.status).not.toBe('completed');
    failing.mockRestore();
    logged.mockRestore();
  });
});
