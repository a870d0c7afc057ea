// Check-out in the real window with the simulated phone connected: an
// observation set up and sent with "Send to phone" by real clicks and typing,
// the phone holding it, the student's page listing it as on the phone, and
// the phone's user deleting it: the window says so, the row goes and the
// record is revoked.
import assert from 'node:assert/strict';

const LABEL = 'Math block, Calling out';
const ON_PHONE = `.cv-pending-checkout__status[aria-label^=${JSON.stringify(`${LABEL}: On phone`)}]`;
export const toastShown = (text) => `return [...document.querySelectorAll('.cv-toasts li')].some((t) => t.textContent.includes(${JSON.stringify(text)}))`;

/** Both themes of what the window shows now. */
export async function bothThemes(x, session, name) {
  await x.screenshot(`${name}-light`);
  await session.execute(`document.documentElement.setAttribute('data-theme', 'dark')`);
  await x.screenshot(`${name}-dark`);
  await session.execute(`document.documentElement.removeAttribute('data-theme')`);
}

/**
 * From the student's page, a new frequency observation of `behavior` in
 * `context` set up and sent with "Send to phone" by real clicks and typing;
 * answers its checkout token once the phone holds it. `shots` names
 * screenshots of the send popover.
 */
export async function sendObservationToPhone({ x, id, session, invoke, phone, behavior, context, shots }) {
  const label = `${context}, ${behavior}`;
  await x.realClick(id, 'button', 'Start Observation');
  await x.poll(`return document.querySelector('[role=region][aria-label="Observation setup"]') !== null`, 'the setup');
  await x.realClick(id, '.setup-method', 'Frequency');
  await x.realClick(id, 'input[placeholder="Add behavior…"]');
  await x.xdo('type', '--delay', '20', behavior);
  await x.realClick(id, 'input[placeholder="e.g., Math block, Room 12"]');
  await x.xdo('type', '--delay', '20', context);

  // Ready once the phone's session is up and it takes check-outs.
  await x.poll(`const b = document.querySelector('.cv-send-phone > button'); return b !== null && b.getAttribute('aria-disabled') === null`, 'Send to phone ready');
  await x.realClick(id, '.cv-send-phone > button', 'Send to phone');
  const shownLabel = await x.poll(`return document.querySelector('.cv-send-phone__popover input')?.value || null`, 'the label');
  assert.equal(shownLabel, label);
  if (shots) await bothThemes(x, session, shots);
  await x.realClick(id, '.cv-send-phone__popover button', 'Send');

  await x.poll(toastShown(`Sent to phone: ${label}`), 'the sent notice');
  const records = (await invoke('list_all_checked_out_observations')).filter((r) => r.label === label);
  assert.deepEqual(records.map((r) => r.status), ['checked-out']);
  const { token } = records[0];
  await phone.screen('checkouts', (s) => s.held.includes(token));
  // Back to the student's page, leaving the setup.
  await x.realClick(id, '.setup-header button', '← Back');
  await x.realClick(id, '.cv-dialog button', 'Leave');
  return token;
}

export async function sendToPhoneAndReclaim({ x, id, session, invoke, phone, student }) {
  // Out of Settings, to the student's new observation.
  await x.xdo('key', '--clearmodifiers', 'Escape');
  await x.poll(`return document.querySelector('[role=dialog][aria-label=Settings]') === null`, 'Settings closed');
  await x.openStudent(id, student);
  const token = await sendObservationToPhone({ x, id, session, invoke, phone, behavior: 'Calling out', context: 'Math block', shots: 'checkout-window-send' });

  // The student's page lists it as on the phone.
  await x.realClick(id, 'nav[aria-label="Student"] .cv-nav-button', 'Sessions');
  await x.poll(`return document.querySelector(${JSON.stringify(ON_PHONE)}) !== null`, 'the observation on the phone');
  await bothThemes(x, session, 'checkout-window-on-phone');

  // Deleted on the phone: said in the window, taken off the list, and acknowledged.
  phone.choose(`delete ${token}`);
  await x.poll(toastShown(`“${LABEL}” was deleted on the phone`), 'the deletion notice');
  await x.poll(`return document.querySelector(${JSON.stringify(ON_PHONE)}) === null`, 'the row gone');
  await bothThemes(x, session, 'checkout-window-reclaimed');
  await phone.screen('checkouts', (s) => s.deleted.includes(token));
  assert.equal((await invoke('get_checked_out_observation', { token })).status, 'revoked');

  // Back to Settings › Companion for what follows.
  await x.xdo('key', '--clearmodifiers', 'ctrl+comma');
  await x.poll(`return document.querySelector('[role=dialog][aria-label=Settings]') !== null`, 'the Settings sheet');
  await x.realClick(id, '.cv-settings-nav-item', 'Companion');
}
