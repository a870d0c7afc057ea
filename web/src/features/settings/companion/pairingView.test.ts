// @vitest-environment node
// What the pairing panel shows for a bridge status, a paired list and a
// pairing phase: the main row's cases in their order, the failure and
// Bluetooth texts, and the paired-phone group.
import { describe, expect, test } from 'vitest';
import { companionStatusReply } from '../../companion/testing';
import { bluetoothProblemText, failedPhaseText, formatPairingCode, keptCode, mainRow, pairedGroup, type PanelPhase, type PanelState } from './pairingView';

const phone = { id: 'phone-1', name: 'Ada’s iPhone', confirmed: true };
const at = (phase: PanelPhase['phase'], extra: object = {}): PanelPhase => ({ phase, changedAtMs: 1_000, revision: 3, ...extra }) as PanelPhase;
const state = (changes: Partial<PanelState> & { statusChanges?: object } = {}): PanelState => {
  const { statusChanges, ...rest } = changes;
  return { status: companionStatusReply(statusChanges as never), paired: [], phase: null, lastCode: null, ...rest };
};
const btOff = { bridge_running: true, helper_state: 'bt_powered_off' };
const connected = { connected: true, session_established: true, device_id: 'phone-1' };

describe('main row', () => {
  test.each<[string, PanelState, object]>([
    ['nothing paired', state(), { kind: 'none' }],
    ['a status not yet read', { status: null, paired: [], phase: null, lastCode: null }, { kind: 'none' }],
    ['a paired phone out of reach', state({ paired: [phone] }), { kind: 'not-connected' }],
    ['a connected phone', state({ paired: [phone], statusChanges: connected }), { kind: 'connected', hint: 'Reconnects automatically whenever it’s nearby.' }],
    ['a connected phone whose pairing is incomplete', state({ paired: [phone], phase: at('incomplete'), statusChanges: connected }), { kind: 'connected', hint: null }],
    ['scanning', state({ phase: at('scanning') }), { kind: 'scanning' }],
    ['the code', state({ phase: at('code', { code: '042917' }), lastCode: '042917' }), { kind: 'code', code: '042917', waiting: false }],
    ['waiting shows the kept code', state({ phase: at('waiting'), lastCode: '042917' }), { kind: 'code', code: '042917', waiting: true }],
    ['waiting from a seed, no code known', state({ phase: at('waiting') }), { kind: 'code', code: null, waiting: true }],
    ['committed with the kept code', state({ phase: at('committed', { deviceName: 'Ada’s iPhone' }), lastCode: '042917' }), { kind: 'committed', code: '042917' }],
    ['a failure offers a new start', state({ phase: at('failed', { reason: 'timeout' }) }), { kind: 'failed', text: { title: 'Pairing timed out', hint: 'Open Corvane on your phone, keep it near this computer, and try again.' }, action: 'start' }],
    ['a cancelled round keeps Cancel', state({ phase: at('failed', { reason: 'cancelled' }) }), { kind: 'failed', text: failedPhaseText('cancelled', false), action: 'cancel' }],
    ['Bluetooth off, idle: Try again', state({ statusChanges: btOff }), { kind: 'bluetooth', text: { title: 'Bluetooth is off', hint: 'Turn Bluetooth on, then try again.' }, action: 'start' }],
    ['Bluetooth off while scanning: Cancel', state({ phase: at('scanning'), statusChanges: btOff }), { kind: 'bluetooth', text: bluetoothProblemText('bt_powered_off'), action: 'cancel' }],
    ['Bluetooth off beats a shown code', state({ phase: at('code', { code: '042917' }), statusChanges: btOff }), { kind: 'bluetooth', text: bluetoothProblemText('bt_powered_off'), action: 'start' }],
    ['bt_powered_off with the phone connected', state({ paired: [phone], statusChanges: { ...btOff, ...connected } }), { kind: 'connected', hint: 'Reconnects automatically whenever it’s nearby.' }],
    ['a bt_ state without a running bridge is no problem', state({ statusChanges: { helper_state: 'bt_powered_off' } }), { kind: 'none' }],
    ['a helper state that is not bt_', state({ statusChanges: { bridge_running: true, helper_state: 'ready' } }), { kind: 'none' }],
  ])('%s', (_name, given, expected) => {
    expect(mainRow(given, false)).toEqual(expected);
  });
});

describe('texts', () => {
  test.each([
    ['already_paired', false, 'This phone is still paired', 'On the phone, open Settings and choose Forget this computer, then pair again.'],
    ['connection_refused', false, 'Companion didn’t accept the pairing request', 'Close Corvane on any other nearby computer that uses this iPhone, or turn Bluetooth off and back on in the iPhone’s Settings. Then pair again.'],
    ['bond_refused', true, 'This Mac couldn’t pair with your iPhone', 'Pair again and tap Pair on your iPhone’s Bluetooth pairing request. If it still fails, restart this Mac, then pair again.'],
    ['bond_refused', false, 'Linux couldn’t pair with this phone', 'If this iPhone is paired with this computer for calls or audio, remove it in the Bluetooth settings of Linux, and forget this computer in the iPhone’s Bluetooth settings. Then pair again.'],
    ['timeout', false, 'Pairing timed out', 'Open Corvane on your phone, keep it near this computer, and try again.'],
    ['cancelled', false, 'Pairing didn’t finish', 'Still looking for your phone. You can cancel this attempt and pair again.'],
    ['window_closed', false, 'Pairing didn’t finish', 'Open Corvane on your phone, keep it near this computer, and try again.'],
  ] as const)('failed %s (Mac %s)', (reason, mac, title, hint) => {
    expect(failedPhaseText(reason, mac)).toEqual({ title, hint });
  });

  test.each([
    ['bt_unauthorized', 'Bluetooth needs permission', 'Linux didn’t let Corvane use Bluetooth. Give your account access to the Bluetooth service, or ask your IT administrator, then try again.'],
    ['bt_powered_off', 'Bluetooth is off', 'Turn Bluetooth on, then try again.'],
    ['bt_unsupported', 'No Bluetooth on this computer', 'Corvane needs Bluetooth to reach your iPhone. Use a computer with Bluetooth, or add a USB Bluetooth adapter.'],
    ['bt_disabled', 'Bluetooth is disabled', 'Linux reports Bluetooth as disabled on this computer. Turn it on in the Bluetooth settings, or ask your IT administrator if it is blocked by policy.'],
    ['bt_resetting', 'Bluetooth problem', 'Corvane couldn’t reach Bluetooth. Try again.'],
  ])('Bluetooth %s', (helperState, title, hint) => {
    expect(bluetoothProblemText(helperState)).toEqual({ title, hint });
  });

  test.each([
    ['042917', '042 917'],
    ['000000', '000 000'],
  ])('the code %s reads %s', (code, shown) => expect(formatPairingCode(code)).toBe(shown));

  test.each(['12345', '1234567', '12a456', '١٢٣٤٥٦', ' 12345'])('a code %j is refused', (code) => {
    expect(() => formatPairingCode(code)).toThrow(`SAS must be exactly 6 ASCII digits, got: ${code}`);
  });

  test.each([
    [{ phase: 'code', code: '111222' }, '042917', '111222'],
    [{ phase: 'waiting' }, '042917', '042917'],
    [{ phase: 'committed', deviceName: 'x' }, '042917', '042917'],
    [{ phase: 'paired', deviceName: 'x' }, '042917', null],
    [{ phase: 'scanning' }, '042917', null],
    [null, '042917', null],
  ] as const)('after %j the kept code is %s', (phase, before, after) => {
    expect(keptCode(phase as never, before)).toBe(after);
  });
});

describe('paired-phone group', () => {
  const unconfirmed = { ...phone, confirmed: false };
  test.each<[string, PanelState, object | null]>([
    ['nothing paired', state(), null],
    ['a paired phone, not connected', state({ paired: [phone] }), { kind: 'phone', id: 'phone-1', name: 'Ada’s iPhone', meta: 'Paired', offerOtherPhone: true }],
    ['the connected phone', state({ paired: [phone], statusChanges: connected }), { kind: 'phone', id: 'phone-1', name: 'Ada’s iPhone', meta: 'Connected', offerOtherPhone: true }],
    ['a session with another device', state({ paired: [phone], statusChanges: { ...connected, device_id: 'phone-2' } }), { kind: 'phone', id: 'phone-1', name: 'Ada’s iPhone', meta: 'Paired', offerOtherPhone: true }],
    ['a phone without a name shows its id', state({ paired: [{ ...phone, name: '' }] }), { kind: 'phone', id: 'phone-1', name: 'phone-1', meta: 'Paired', offerOtherPhone: true }],
    ['unconfirmed while committed is paired', state({ paired: [unconfirmed], phase: at('committed', { deviceName: 'x' }) }), { kind: 'phone', id: 'phone-1', name: 'Ada’s iPhone', meta: 'Paired', offerOtherPhone: false }],
    ['unconfirmed while paired is paired', state({ paired: [unconfirmed], phase: at('paired', { deviceName: 'x' }) }), { kind: 'phone', id: 'phone-1', name: 'Ada’s iPhone', meta: 'Paired', offerOtherPhone: true }],
    ['unconfirmed with no phase is incomplete', state({ paired: [unconfirmed] }), { kind: 'incomplete', rePairDisabled: false }],
    ['the incomplete phase', state({ paired: [phone], phase: at('incomplete') }), { kind: 'incomplete', rePairDisabled: false }],
    ['incomplete while scanning disables Re-pair', state({ paired: [unconfirmed], phase: at('scanning') }), { kind: 'incomplete', rePairDisabled: true }],
    ['a cancelled round is busy', state({ paired: [unconfirmed], phase: at('failed', { reason: 'cancelled' }) }), { kind: 'incomplete', rePairDisabled: true }],
    ['a cancelled round hides Pair a different phone', state({ paired: [phone], phase: at('failed', { reason: 'cancelled' }) }), { kind: 'phone', id: 'phone-1', name: 'Ada’s iPhone', meta: 'Paired', offerOtherPhone: false }],
    ['a final failure is not busy', state({ paired: [phone], phase: at('failed', { reason: 'timeout' }) }), { kind: 'phone', id: 'phone-1', name: 'Ada’s iPhone', meta: 'Paired', offerOtherPhone: true }],
  ])('%s', (_name, given, expected) => {
    expect(pairedGroup(given)).toEqual(expected);
  });
});
