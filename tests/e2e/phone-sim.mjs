// The phone simulator (corvane-phone-sim, built beside the application) as
// the desktop tests drive it: what its screen shows, in order, its user's
// choices on its input, and its going away; and what the companion's window
// tests share around it.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import { after } from 'node:test';

import { INVOKE, endApp } from './webdriver.mjs';

/** The phones and applications a test file starts, ended after its tests whatever happened. */
export function endedAfterTests() {
  const running = [];
  const phones = [];
  after(async () => {
    for (const phone of phones) phone.kill('SIGKILL');
    for (const app of running) await endApp(app).catch(() => {});
  });
  return { running, phones };
}

/** A script for the page: whether Settings shows a row labelled `text`. */
export const settingsLabelShown = (text) =>
  `return [...document.querySelectorAll('[role=dialog] .cv-settings-label')].some((l) => l.textContent === ${JSON.stringify(text)})`;

/** Calls a command as the page does and answers its value; a refusal fails the test with its text. */
export const commandCaller = (session) => async (command, args = {}) => {
  const reply = await session.executeAsync(INVOKE, command, args);
  assert.ok(reply.ok, `${command}: ${JSON.stringify(reply.error)}`);
  return reply.value;
};

/**
 * A simulated phone started with `args` (its mode's arguments, the helper's
 * socket, its device id and name); kept in `phones` for the test's cleanup.
 */
export function startPhone(program, args, env, phones) {
  const child = spawn(program, args, { env, stdio: ['pipe', 'pipe', 'inherit'] });
  phones.push(child);
  const exited = new Promise((resolveExit) => child.once('exit', resolveExit));
  const shown = [];
  const waiters = [];
  createInterface({ input: child.stdout }).on('line', (line) => {
    const parsed = JSON.parse(line);
    if (!parsed.phone) return;
    shown.push(parsed);
    for (const waiter of waiters.splice(0)) waiter();
  });
  /** What `found` makes of all the phone showed, once it is not null. */
  const until = (found, what, deadlineMs = 20_000) =>
    new Promise((resolveShown, reject) => {
      const timer = setTimeout(() => reject(new Error(`the phone never showed ${what}: ${JSON.stringify(shown)}`)), deadlineMs);
      const look = () => {
        const value = found(shown);
        if (value !== null && value !== undefined) {
          clearTimeout(timer);
          resolveShown(value);
        } else waiters.push(look);
      };
      look();
    });
  const screen = (what, matches = () => true, deadlineMs = 20_000) => until((all) => all.find((s) => s.phone === what && matches(s)), what, deadlineMs);
  /** The phone's user closes the app: its link ends and it exits. */
  const stop = async () => {
    child.stdin.end();
    await exited;
  };
  /** The phone is gone at once, its app killed: the link ends with it. */
  const kill = async () => {
    child.kill('SIGKILL');
    await exited;
  };
  return { screen, until, shown, stop, kill, choose: (choice) => child.stdin.write(`${choice}\n`) };
}
