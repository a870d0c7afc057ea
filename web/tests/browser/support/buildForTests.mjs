// Builds the front end once for a whole browser test run, into the folder
// named on the command line: the product's pages alone (product/), exactly as
// the application ships them, and the same pages with every test page of the
// fixtures folder beside them (with-fixtures/), where each page's chunks hold
// only what that page imports. Test files find the folder in
// CORVANE_BROWSER_TEST_BUILDS (see frontEnd.mjs) instead of building their own.
// Usage: node tests/browser/support/buildForTests.mjs <folder>
import { readdir, writeFile } from 'node:fs/promises';
import { join, resolve } from 'node:path';
import { BUILD_SWITCHES_FILE, FIXTURES_FOLDER, buildFrontEnd, buildSwitches } from './frontEnd.mjs';

const folder = process.argv[2];
if (!folder) {
  console.error('usage: node tests/browser/support/buildForTests.mjs <folder>');
  process.exit(2);
}
const webRoot = resolve(import.meta.dirname, '../../..');
const fixturePages = (await readdir(join(webRoot, FIXTURES_FOLDER)))
  .filter((name) => name.endsWith('.html'))
  .sort()
  .map((name) => `${FIXTURES_FOLDER}/${name}`);
// One after the other: each build already keeps every core busy.
await buildFrontEnd([], { outDir: join(folder, 'product') });
await buildFrontEnd(fixturePages, { outDir: join(folder, 'with-fixtures'), ownChunks: true });
// Written last: a folder without it is never taken for a finished build.
await writeFile(join(folder, BUILD_SWITCHES_FILE), JSON.stringify(buildSwitches()));
