// A PulseAudio sound server of a test's own, on a socket in a folder of its
// own, with the modules the test names; and the end of a child process.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { removeTestHome } from './webdriver.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Ends a child and waits until it has exited (a second signal after 5 s).
export async function stopChild(child) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const exited = new Promise((r) => child.once('exit', r));
  child.kill();
  const late = setTimeout(() => child.kill('SIGKILL'), 5_000);
  await exited;
  clearTimeout(late);
}

/**
 * Starts the server with `modules` ("--load" arguments) and gives the
 * environment that reaches it; its stop and the folder's removal are pushed
 * onto `cleanups` (the folder only after the server has gone: the server
 * tidies it as it goes down, and the two would race).
 */
export async function startSoundServer(env, modules, cleanups) {
  const runtime = mkdtempSync(join(tmpdir(), 'corvane-pulse-'));
  cleanups.push(() => removeTestHome(runtime));
  const socket = join(runtime, 'native');
  const soundEnv = { ...env, HOME: runtime, XDG_RUNTIME_DIR: runtime, PULSE_SERVER: `unix:${socket}` };
  const server = spawn(process.env.CORVANE_PULSEAUDIO ?? 'pulseaudio',
    ['--daemonize=no', '-n', '--exit-idle-time=-1', '--log-target=stderr', '--log-level=error',
      ...modules.map((module) => `--load=${module}`),
      `--load=module-native-protocol-unix socket=${socket} auth-anonymous=1`],
    { env: soundEnv, stdio: 'inherit' });
  cleanups.push(() => stopChild(server));
  const deadline = Date.now() + 60_000;
  while (!existsSync(socket)) {
    assert.ok(Date.now() < deadline && server.exitCode === null, 'the sound server did not start');
    await sleep(50);
  }
  return { env: soundEnv, runtime };
}

/** Plays `file` into `sink` again and again, each time the last play has ended, until the cleanups run. */
export function playOnRepeat(soundEnv, sink, file, cleanups) {
  let player = null;
  const playing = setInterval(() => {
    if (player && player.exitCode === null) return;
    player = spawn(process.env.CORVANE_PAPLAY ?? 'paplay', ['-d', sink, file], { env: soundEnv, stdio: 'ignore' });
  }, 100);
  cleanups.push(async () => {
    clearInterval(playing);
    if (player) await stopChild(player);
  });
}
