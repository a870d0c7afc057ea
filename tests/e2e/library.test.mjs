// Library data an older version left behind, converted on the next start in
// the real window against the real settings table: tag presets kept in the
// settings record and changes of the retired Function-Focused set become
// tag sets for all students, once.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { resolve } from 'node:path';

import { endApp, isolatedHome, newSession, startDriver, waitForMainWindow } from './webdriver.mjs';

const binary = resolve(process.env.CORVANE_BINARY ?? 'build/native/corvane');
const driverPath = process.env.WEBKIT_WEBDRIVER ?? '/usr/bin/WebKitWebDriver';

const { home, env } = isolatedHome('corvane-library-e2e-');

let driver;
let session;

/** Runs `body`, the source of an async function of the storage facade, in the page. */
async function inPage(body) {
  const outcome = await session.executeAsync(
    `const done = arguments[arguments.length - 1];
     (${body})(window.__corvaneStorage)
       .then((value) => done({ value: value === undefined ? null : value }))
       .catch((error) => done({ failed: error instanceof Error ? error.message : String(error) }));`,
  );
  if ('failed' in outcome) throw new Error(outcome.failed);
  return outcome.value;
}

const start = async () => {
  session = await newSession(driver, { binary, args: ['--automation'] });
  await waitForMainWindow(session);
};

before(async () => {
  driver = await startDriver({ driverPath, env });
  await start();
});

after(() => endApp({ session, driver, home }));

test('older tag presets and the retired Function-Focused set are converted at the next start, once', async () => {
  const markers = `async (s) => [await s.get('abcTagSets:migrated'), await s.get('abcTagSets:v4-ff-removed')]`;
  // A first start on an empty library has nothing to convert, and says so.
  assert.deepEqual(await inPage(markers), [true, true]);

  await inPage(`async (s) => {
    const record = (await s.get('corvane:settings')) ?? {};
    await s.set('corvane:settings', {
      ...record,
      abcTagPresets: [{ name: 'Recess', antecedents: ['Told no', 'Hallway'], consequences: [{ label: 'Sticker', category: 'tangible' }] }],
      activeAbcTagSet: 'Recess',
    });
    await s.set('abcTagSets:overrides', { 'function-focused': { name: 'FF (ours)', antecedentTagIds: ['told-no'], consequenceTagIds: ['help-given'] } });
    await s.set('abcTagSets:defaultId', 'function-focused');
    await s.remove('abcTagSets:migrated');
    await s.remove('abcTagSets:v4-ff-removed');
  }`);

  await session.end();
  await start();

  const read = `async (s) => ({
    sets: await s.get('abcTagSets:all'),
    overrides: await s.get('abcTagSets:overrides'),
    defaultId: await s.get('abcTagSets:defaultId'),
    vocabulary: await s.get('abcTagVocab:global'),
    record: await s.get('corvane:settings'),
    markers: [await s.get('abcTagSets:migrated'), await s.get('abcTagSets:v4-ff-removed')],
  })`;
  const after = await inPage(read);
  assert.deepEqual(after.markers, [true, true]);
  assert.equal(after.sets.length, 2);
  const [recess, preserved] = after.sets;
  assert.match(recess.id, /^abc-migrated-\d+-0$/);
  assert.deepEqual([recess.name, recess.antecedentTagIds, recess.consequenceTagIds], ['Recess', ['told-no', 'hallway'], ['sticker']]);
  assert.match(preserved.id, /^abc-ff-preserved-\d+$/);
  assert.deepEqual([preserved.name, preserved.antecedentTagIds, preserved.consequenceTagIds], ['FF (ours)', ['told-no'], ['help-given']]);
  assert.equal(after.defaultId, preserved.id);
  assert.deepEqual(after.overrides, {});
  assert.equal('abcTagPresets' in after.record || 'activeAbcTagSet' in after.record, false);
  assert.deepEqual(
    after.vocabulary.map((t) => [t.id, t.column, t.category]),
    [
      ['hallway', 'antecedent', null],
      ['sticker', 'consequence', 'tangible'],
    ],
  );

  // A third start finds nothing more to do.
  await session.end();
  await start();
  assert.deepEqual(await inPage(read), after);
});
