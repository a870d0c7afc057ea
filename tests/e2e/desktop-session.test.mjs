// The desktop session the scripts give a test: its X server keeps what a client
// left on it after that client, its last one, is gone. A server that reset
// when its last client left would turn away a client connecting during the
// reset ("cannot open display"), as an application started again just after
// it quit does on a loaded machine.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { test } from 'node:test';

const xprop = process.env.XPROP ?? 'xprop';

test('the session display keeps its state when its last client leaves', () => {
  assert.ok(process.env.DISPLAY, 'the session names its display');
  execFileSync(xprop, ['-root', '-f', 'CORVANE_SESSION_PROBE', '8s', '-set', 'CORVANE_SESSION_PROBE', 'kept']);
  for (let client = 0; client < 3; client++) {
    const read = execFileSync(xprop, ['-root', 'CORVANE_SESSION_PROBE'], { encoding: 'utf8' });
    assert.match(read, /CORVANE_SESSION_PROBE\(STRING\) = "kept"/);
  }
});
