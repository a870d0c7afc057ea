// The session repository inside the real desktop window, against the real
// native commands: a frequency session is stored by its events, and whatever
// road it comes back by (a read, a student's list, an import) it carries the
// count matrix derived from them.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { resolve } from 'node:path';

import { endApp, isolatedHome, newSession, startDriver, waitForMainWindow } from './webdriver.mjs';

const binary = resolve(process.env.CORVANE_BINARY ?? 'build/native/corvane');
const driverPath = process.env.WEBKIT_WEBDRIVER ?? '/usr/bin/WebKitWebDriver';

const { home, env } = isolatedHome('corvane-sessions-e2e-');

let driver;
let session;
let databasesClosed = null;

/** Runs `body` (the source of an async function taking the storage facade) in the page; a failure comes back as {failed}. */
async function inPage(body) {
  return session.executeAsync(
    `const done = arguments[arguments.length - 1];
     (${body})(window.__corvaneStorage)
       .then((value) => done({ value: value === undefined ? null : value }))
       .catch((error) => done({ failed: error instanceof Error ? error.message : error }));`,
  );
}

before(async () => {
  driver = await startDriver({ driverPath, env });
  session = await newSession(driver, { binary, args: ['--automation'] });
  await waitForMainWindow(session);
  const probe = await inPage(`async (storage) => storage.get('prefs:theme')`);
  if (typeof probe.failed === 'string' && probe.failed.startsWith('state not managed')) databasesClosed = probe.failed;
});

after(() => endApp({ session, driver, home }));

const FREQUENCY_ROUND_TRIP = `async (storage) => {
  const studentId = await storage.students.save({ name: 'Frequency student' });
  const event = (id, behaviorIndex, elapsed, subject) => ({
    id, behaviorIndex, behaviorName: behaviorIndex ? 'Calling out' : 'Out of seat', elapsed, subject,
    timestamp: '2026-01-05T09:00:00.000Z', source: 'keyboard',
  });
  const recorded = {
    studentId, studentName: 'Frequency student', date: '2026-01-05T09:00:00.000Z', method: 'FREQUENCY',
    behaviors: [{ name: 'Out of seat' }, 'Calling out'],
    frequencyEvents: [event('e1', 0, 3, 'target'), event('e2', 1, 14, 'target'), event('e3', 0, 15, 'target'),
                      event('e4', 0, 20, 'peer'), event('e5', 1, 40, 'target')],
    data: [], peerData: null, intervalSec: null, intervalCount: null, observationDuration: 40.6, duration: 52,
    peerEnabled: true, peerEveryN: null,
  };
  const id = await storage.sessions.save(recorded);
  const read = await storage.sessions.get(id);
  const listed = (await storage.students.sessions(studentId)).find((s) => s.id === id);
  // As a raw-data file brings it: with its own times and a stale matrix.
  await storage.sessions.importRecord({ ...recorded, id: 'imported-frequency', data: [[9, 9]], peerData: [[9, 9]],
                                        createdAt: '2026-01-05 09:30:00', updatedAt: '2026-01-05 09:30:00' });
  const imported = await storage.sessions.get('imported-frequency');
  const many = Array.from({ length: 200 }, (_v, i) => 'B' + i);
  const hugeId = await storage.sessions.save({ ...recorded, behaviors: many, intervalSec: 1, observationDuration: 3600, duration: 3600 });
  const huge = await storage.sessions.get(hugeId);
  return {
    read: [read.data, read.peerData],
    listed: [listed.data, listed.peerData],
    imported: [imported.data, imported.peerData],
    huge: [huge.data, huge.peerData, huge.frequencyEvents.length],
  };
}`;

test('a frequency session read back from the native side carries the matrix of its events', async (t) => {
  if (databasesClosed) {
    t.skip(`the databases are not open in this build: ${databasesClosed}`);
    return;
  }
  const outcome = await inPage(FREQUENCY_ROUND_TRIP);
  assert.equal(outcome.failed, undefined, `the round trip failed: ${JSON.stringify(outcome.failed)}`);
  const target = [[1, 1], [1, 0], [0, 1]];
  const peer = [[0, 0], [1, 0], [0, 0]];
  assert.deepEqual(outcome.value.read, [target, peer]);
  assert.deepEqual(outcome.value.listed, [target, peer]);
  assert.deepEqual(outcome.value.imported, [target, peer], 'an import is stored by its events and read with their matrix');
  // Too many cells to build: the session still reads, as stored.
  assert.deepEqual(outcome.value.huge, [[], null, 5]);
});
