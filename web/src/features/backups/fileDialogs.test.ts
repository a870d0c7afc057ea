// What the open panel's answers become for the flows that use it.
import { afterAll, beforeEach, expect, test } from 'vitest';
import { removeFakeShell } from '../../ipc/testing/fakeShell';
import { openFileDialog } from './fileDialogs';
import { installScriptedShell } from './testing/scriptedShell';

const scripted = installScriptedShell();
afterAll(removeFakeShell);
beforeEach(() => scripted.reset());

test.each([
  ['a path', '/home/ann/b.db', '/home/ann/b.db'],
  ['nothing', null, null],
  ['an empty text', '', null],
  ['a list', ['/a.db', 3, '/b.db'], ['/a.db', '/b.db']],
  ['something else', { path: '/a.db' }, null],
])('%s answered by the panel', async (_case, answer, expected) => {
  scripted.replies['plugin:dialog|open'] = () => answer;
  expect(await openFileDialog({ multiple: true, defaultPath: '/home/ann' })).toEqual(expected);
  expect(scripted.argsOf('plugin:dialog|open')).toEqual([{ multiple: true, defaultPath: '/home/ann' }]);
});

