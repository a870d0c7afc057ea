// @vitest-environment node
import { describe, expect, test } from 'vitest';
import { base64ToBytes, bytesToBase64, openJson, sealJson } from './sealed';
import {
  exportSessions,
  importFailureText,
  openSessionFile,
  sealSessions,
  sessionFileName,
  type SaveExport,
} from './sessionFile';

const interval = {
  id: 's-1',
  studentId: 'st-1',
  studentName: 'Ada Lee',
  teacher: 'Mr Brown',
  aiSummary: 'summary that stays home',
  date: '2026-03-05T09:00:00.000Z',
  method: 'PARTIAL_INTERVAL',
  behaviors: [{ name: 'Calling out' }],
  intervalSec: 10,
  intervalCount: 2,
  data: [[true], [false]],
  peerData: null,
  observationEntries: [{ id: 'n1', text: 'note', role: 'note', tags: [] }],
  pauses: [{ start: '2026-03-05T09:01:00.000Z', end: '2026-03-05T09:02:00.000Z', reason: 'observer' }],
  source: 'manual',
};
const frequency = {
  studentName: 'Ada Lee',
  date: '2026-03-06T09:00:00.000Z',
  method: 'FREQUENCY',
  behaviors: ['Hitting'],
  data: [[3]],
  peerData: [[1]],
  frequencyEvents: [{ id: 'e1', behaviorIndex: 0, behaviorName: 'Hitting', elapsed: 4, subject: 'target', timestamp: 't', source: 'keyboard' }],
};
const PASSWORD = 'eight ch';

async function payloadOf(text: string) {
  return (await openJson(text, PASSWORD)) as Record<string, unknown>;
}

describe('session file format', () => {
  test('round trip keeps what travels and nothing else; frequency matrices stay with the events', async () => {
    const [first, second] = await openSessionFile(await sealSessions([interval, frequency], PASSWORD), PASSWORD);
    expect(first).toMatchObject({ studentName: 'Ada Lee', method: 'PARTIAL_INTERVAL', data: [[true], [false]], pauses: interval.pauses, source: 'manual' });
    expect(first.logEntries).toEqual([{ id: 'n1', text: 'note', role: 'note', tags: [] }]);
    for (const gone of ['id', 'studentId', 'teacher', 'aiSummary']) expect(first).not.toHaveProperty(gone);
    expect(second).toMatchObject({ data: [], peerData: null, frequencyEvents: frequency.frequencyEvents });
  });

  test('a single session writes its envelope; several write a bulk envelope in the order given', async () => {
    expect(await payloadOf(await sealSessions([interval], PASSWORD))).toMatchObject({ _format: 'corvane-session', _version: 1, date: interval.date });
    const bulk = await payloadOf(await sealSessions([frequency, interval], PASSWORD));
    expect(Object.keys(bulk)).toEqual(['_format', '_version', 'sessions']);
    expect(bulk._format).toBe('corvane-bulk');
    const elements = bulk.sessions as Record<string, unknown>[];
    expect(elements.map((e) => [e._format, e._version, e.date])).toEqual([
      ['corvane-session', 1, frequency.date],
      ['corvane-session', 1, interval.date],
    ]);
    // Members are written in the file's fixed order.
    expect(Object.keys(elements[0])).toEqual(['_format', '_version', 'studentName', 'date', 'method', 'behaviors', 'data', 'peerData', 'frequencyEvents', 'observationEntries', 'narrativeEntries', 'notes']);
  });

  test('two exports of one session differ and both open', async () => {
    const [a, b] = [await sealSessions([interval], PASSWORD), await sealSessions([interval], PASSWORD)];
    expect(a).not.toBe(b);
    expect((await openSessionFile(a, PASSWORD))[0].date).toBe((await openSessionFile(b, PASSWORD))[0].date);
  });

  const sealedText = sealSessions([interval], PASSWORD);
  const flip = (text: string, at: (length: number) => number) => {
    const bytes = base64ToBytes(text);
    bytes[at(bytes.length)] ^= 0x01;
    return bytesToBase64(bytes);
  };
  test.each([
    ['the wrong password', async () => openSessionFile(await sealedText, 'wrong password')],
    ['a flipped ciphertext byte', async () => openSessionFile(flip(await sealedText, (n) => n - 20), PASSWORD)],
    ['a flipped salt byte', async () => openSessionFile(flip(await sealedText, () => 0), PASSWORD)],
    ['a flipped tag byte', async () => openSessionFile(flip(await sealedText, (n) => n - 1), PASSWORD)],
    ['a cut file', async () => openSessionFile((await sealedText).slice(0, 40), PASSWORD)],
  ])('%s reads "Wrong password or corrupted file"', async (_case, open) => {
    const failure = await open().catch((error: unknown) => error);
    expect(importFailureText(failure)).toBe('Wrong password or corrupted file');
  });

  test.each([
    ['no format', { date: 'x' }, 'Import failed: Unknown format: none'],
    ['a foreign format', { _format: 'other' }, 'Import failed: Unknown format: other'],
    ['a bulk element without format', { _format: 'corvane-bulk', sessions: [{ _format: 'corvane-session' }, {}] }, 'Import failed: Unknown format: none'],
  ])('a payload with %s fails with its format', async (_case, payload, text) => {
    const failure = await openSessionFile(await sealJson(payload, PASSWORD), PASSWORD).catch((error: unknown) => error);
    expect(importFailureText(failure)).toBe(text);
  });

  test('text that is not Base64 is an import failure, not a wrong password', async () => {
    expect(importFailureText(await openSessionFile('not base64!', PASSWORD).catch((e: unknown) => e))).toMatch(/^Import failed: /);
    // A trailing line break is harmless.
    expect(await openSessionFile(`${await sealedText}\n`, PASSWORD)).toHaveLength(1);
  });

  test('checked members that fail are dropped and the session is kept', async () => {
    const antecedents = Array.from({ length: 513 }, (_, i) => `t${i}`);
    const payload = {
      _format: 'corvane-session',
      date: interval.date,
      method: 'ABC',
      abcEntries: [],
      config: { abcTags: { antecedents, consequences: [] } },
      pauses: [{ start: '2026-03-05T09:02:00Z', end: '2026-03-05T09:01:00Z', reason: 'observer' }],
      activitySet: { activities: [{ id: 'a', label: 'Reading', abbr: 'TOOLONGAB', full: 'Reading' }] },
      activityLog: [{ startElapsed: -1 }],
      teacher: 'not carried',
    };
    const [session] = await openSessionFile(await sealJson(payload, PASSWORD), PASSWORD);
    for (const gone of ['config', 'pauses', 'activitySet', 'activityLog', 'teacher', 'abcTags']) expect(session).not.toHaveProperty(gone);
    expect(session).toMatchObject({ method: 'ABC', date: interval.date, abcEntries: [] });
  });

  test('an ABC tag snapshot makes the round trip through the configuration', async () => {
    const abcTags = { antecedents: [{ id: 'told-no', label: 'Told no' }], consequences: [{ id: 'ignored', label: 'Ignored', category: null }] };
    const abc = { studentName: 'Ada', date: interval.date, method: 'ABC', abcEntries: [], abcTags, config: { abcTags, method: 'ABC', extra: 1 } };
    const payload = await payloadOf(await sealSessions([abc], PASSWORD));
    expect(payload.config).toEqual({ abcTags });
    const [session] = await openSessionFile(await sealSessions([abc], PASSWORD), PASSWORD);
    expect(session.config).toEqual({ abcTags });
  });
});

describe('exporting', () => {
  const saved: { filename: string; text: string }[] = [];
  const save: SaveExport = async ({ blob, filename }) => {
    saved.push({ filename, text: await blob.text() });
    return { cancelled: false, filePath: `/tmp/${filename}.corvane` };
  };

  test.each([
    ['seven characters', 'seven c', 'seven c', 'Password must be at least 8 characters'],
    ['a differing confirmation', 'eight ch', 'eight cH', 'Passwords do not match'],
  ])('%s is refused before anything is sealed', async (_case, password, confirmation, message) => {
    saved.length = 0;
    expect(await exportSessions({ sessions: [interval], studentName: 'Ada', password, confirmation, save })).toEqual({ status: 'failed', message });
    expect(saved).toEqual([]);
  });

  test('sealing itself refuses seven characters and takes eight', async () => {
    await expect(sealSessions([interval], '1234567')).rejects.toThrow('Password must be at least 8 characters');
    await expect(openSessionFile(await sealSessions([interval], '12345678'), '12345678')).resolves.toHaveLength(1);
  });

  test('eight characters are enough; the file is named for the student and opens with the password', async () => {
    saved.length = 0;
    const outcome = await exportSessions({
      sessions: [interval],
      studentName: 'Ada Lee',
      password: PASSWORD,
      confirmation: PASSWORD,
      save,
      withoutSource: true,
      now: new Date('2026-03-05T23:30:00Z'),
    });
    expect(outcome).toEqual({ status: 'saved', filePath: '/tmp/Ada_Lee_2026-03-05.corvane' });
    const [session] = await openSessionFile(saved[0].text, PASSWORD);
    expect(session).not.toHaveProperty('source');
  });

  test('a cancelled or failed save keeps the dialog open with what the save step said', async () => {
    const args = { sessions: [interval], studentName: 'Ada', password: PASSWORD, confirmation: PASSWORD };
    expect(await exportSessions({ ...args, save: async () => ({ cancelled: true }) })).toEqual({ status: 'cancelled' });
    expect(await exportSessions({ ...args, save: async () => ({ cancelled: false, error: 'Could not write the file.' }) })).toEqual({
      status: 'failed',
      message: 'Could not write the file.',
    });
    expect(await exportSessions({ ...args, save: async () => Promise.reject(new Error('boom')) })).toEqual({ status: 'failed', message: 'Export failed: boom' });
  });

  test.each([
    ['Ada Lee', 'Ada_Lee_2026-03-05'],
    ['  a/b:c*?"<>|d\u0007e  ', 'a_b_c_d_e_2026-03-05'],
    ['\\/:', 'session_2026-03-05'],
    [null, 'session_2026-03-05'],
  ])('file name of %j', (name, expected) => {
    expect(sessionFileName(name, new Date('2026-03-05T12:00:00Z'))).toBe(expected);
  });
});
