// What the pairing panel shows for a given bridge status, paired list and
// pairing phase: plain functions of the panel's state, without React.
import type { PairedDevice, PairingFailureReason, PairingPhase } from '../../companion';

/** How long "committed" may last before the panel calls the pairing incomplete. */
export const COMMITTED_GRACE_MS = 15_000;
export const REFRESH_PERIOD_MS = 2_000;

/** The accepted phase with when it began and its revision; a local "incomplete" has no revision. */
export type PanelPhase = PairingPhase & { changedAtMs: number; revision?: number };

export interface PanelState {
  /** The last reply of the status command, as it came. */
  status: unknown;
  /** The last paired list; a reply that was not an array is kept as []. */
  paired: unknown[];
  phase: PanelPhase | null;
  lastCode: string | null;
}

export interface TitleAndHint {
  title: string;
  hint: string;
}

const CODE_PATTERN = /^[0-9]{6}$/;

/** "123 456": the comparison code as two groups of three digits. */
export function formatPairingCode(code: string): string {
  if (!CODE_PATTERN.test(code)) throw new Error(`SAS must be exactly 6 ASCII digits, got: ${code}`);
  return `${code.slice(0, 3)} ${code.slice(3)}`;
}

export function bluetoothProblemText(helperState: string): TitleAndHint {
  switch (helperState) {
    case 'bt_unauthorized':
      return {
        title: 'Bluetooth needs permission',
        hint: 'Linux didn’t let Corvane use Bluetooth. Give your account access to the Bluetooth service, or ask your IT administrator, then try again.',
      };
    case 'bt_powered_off':
      return { title: 'Bluetooth is off', hint: 'Turn Bluetooth on, then try again.' };
    case 'bt_unsupported':
      return {
        title: 'No Bluetooth on this computer',
        hint: 'Corvane needs Bluetooth to reach your iPhone. Use a computer with Bluetooth, or add a USB Bluetooth adapter.',
      };
    case 'bt_disabled':
      return {
        title: 'Bluetooth is disabled',
        hint: 'Linux reports Bluetooth as disabled on this computer. Turn it on in the Bluetooth settings, or ask your IT administrator if it is blocked by policy.',
      };
    default:
      return { title: 'Bluetooth problem', hint: 'Corvane couldn’t reach Bluetooth. Try again.' };
  }
}

const TRY_AGAIN_HINT = 'Open Corvane on your phone, keep it near this computer, and try again.';

/** True when the page's user agent names a Mac. */
export const onMac = (): boolean => /Mac/.test(globalThis.navigator?.userAgent ?? '');

export function failedPhaseText(reason: PairingFailureReason, mac: boolean): TitleAndHint {
  switch (reason) {
    case 'already_paired':
      return { title: 'This phone is still paired', hint: 'On the phone, open Settings and choose Forget this computer, then pair again.' };
    case 'connection_refused':
      return {
        title: 'Companion didn’t accept the pairing request',
        hint: 'Close Corvane on any other nearby computer that uses this iPhone, or turn Bluetooth off and back on in the iPhone’s Settings. Then pair again.',
      };
    case 'bond_refused':
      return mac
        ? {
            title: 'This Mac couldn’t pair with your iPhone',
            hint: 'Pair again and tap Pair on your iPhone’s Bluetooth pairing request. If it still fails, restart this Mac, then pair again.',
          }
        : {
            title: 'Linux couldn’t pair with this phone',
            hint: 'If this iPhone is paired with this computer for calls or audio, remove it in the Bluetooth settings of Linux, and forget this computer in the iPhone’s Bluetooth settings. Then pair again.',
          };
    case 'timeout':
      return { title: 'Pairing timed out', hint: TRY_AGAIN_HINT };
    case 'cancelled':
      return { title: 'Pairing didn’t finish', hint: 'Still looking for your phone. You can cancel this attempt and pair again.' };
    default:
      return { title: 'Pairing didn’t finish', hint: TRY_AGAIN_HINT };
  }
}

function statusMember(status: unknown, key: string): unknown {
  return typeof status === 'object' && status !== null ? (status as Record<string, unknown>)[key] : undefined;
}

/** The first paired phone when it has the shape of one. */
function firstPairedOf(paired: unknown[]): PairedDevice | null {
  const first = paired[0];
  if (typeof first !== 'object' || first === null) return null;
  const { id, name, confirmed } = first as Record<string, unknown>;
  return { id: typeof id === 'string' ? id : '', name: typeof name === 'string' ? name : '', confirmed: confirmed !== false };
}

export interface Derived {
  sessionEstablished: boolean;
  firstPaired: PairedDevice | null;
  showIncomplete: boolean;
  pairingBusy: boolean;
  bluetoothProblem: boolean;
  scanning: boolean;
  helperState: string;
  connectedDeviceId: string | null;
}

export function derive({ status, paired, phase }: PanelState): Derived {
  const sessionEstablished = statusMember(status, 'session_established') === true;
  const helper = statusMember(status, 'helper_state');
  const helperState = typeof helper === 'string' ? helper : '';
  const device = statusMember(status, 'device_id');
  const firstPaired = firstPairedOf(paired);
  const name = phase?.phase ?? null;
  return {
    sessionEstablished,
    firstPaired,
    showIncomplete: name === 'incomplete' || (firstPaired !== null && !firstPaired.confirmed && name !== 'committed' && name !== 'paired'),
    pairingBusy: name === 'scanning' || name === 'code' || name === 'waiting' || name === 'committed' || (phase?.phase === 'failed' && phase.reason === 'cancelled'),
    bluetoothProblem: !sessionEstablished && statusMember(status, 'bridge_running') === true && helperState.startsWith('bt_'),
    scanning: name === 'scanning',
    helperState,
    connectedDeviceId: typeof device === 'string' ? device : null,
  };
}

/** What a main-row control does. */
export type MainAction = 'start' | 'cancel';

export type MainRow =
  | { kind: 'bluetooth'; text: TitleAndHint; action: MainAction }
  | { kind: 'scanning' }
  | { kind: 'code'; code: string | null; waiting: boolean }
  | { kind: 'committed'; code: string | null }
  | { kind: 'failed'; text: TitleAndHint; action: MainAction }
  | { kind: 'connected'; hint: string | null }
  | { kind: 'not-connected' }
  | { kind: 'none' };

export const CONNECTED_HINT = 'Reconnects automatically whenever it’s nearby.';

/** The main row: the first case that applies. */
export function mainRow(state: PanelState, mac = onMac()): MainRow {
  const d = derive(state);
  const { phase } = state;
  if (d.bluetoothProblem) return { kind: 'bluetooth', text: bluetoothProblemText(d.helperState), action: d.scanning ? 'cancel' : 'start' };
  if (phase?.phase === 'scanning') return { kind: 'scanning' };
  if (phase?.phase === 'code') return { kind: 'code', code: phase.code, waiting: false };
  if (phase?.phase === 'waiting') return { kind: 'code', code: state.lastCode, waiting: true };
  if (phase?.phase === 'committed') return { kind: 'committed', code: state.lastCode };
  if (phase?.phase === 'failed') return { kind: 'failed', text: failedPhaseText(phase.reason, mac), action: phase.reason === 'cancelled' ? 'cancel' : 'start' };
  if (d.sessionEstablished) return { kind: 'connected', hint: d.showIncomplete ? null : CONNECTED_HINT };
  if (d.firstPaired) return { kind: 'not-connected' };
  return { kind: 'none' };
}

export type PairedGroup =
  | { kind: 'incomplete'; rePairDisabled: boolean }
  | { kind: 'phone'; id: string; name: string; meta: 'Connected' | 'Paired'; offerOtherPhone: boolean };

/** The paired-phone group, or null when no phone is paired. */
export function pairedGroup(state: PanelState): PairedGroup | null {
  const d = derive(state);
  if (!d.firstPaired) return null;
  if (d.showIncomplete) return { kind: 'incomplete', rePairDisabled: d.pairingBusy };
  const { id, name } = d.firstPaired;
  const connected = d.sessionEstablished && d.connectedDeviceId === id;
  return { kind: 'phone', id, name: name || id, meta: connected ? 'Connected' : 'Paired', offerOtherPhone: !d.pairingBusy };
}

/** The accepted form of a status's phase, or null for none. */
export function panelPhaseOf(phase: PairingPhase | null, changedAtMs: number, revision: number): PanelPhase | null {
  return phase ? { ...phase, changedAtMs, revision } : null;
}

/** The code kept after accepting `phase`: its own, the kept one through waiting and committed, else none. */
export function keptCode(phase: PairingPhase | null, lastCode: string | null): string | null {
  if (phase?.phase === 'code') return phase.code;
  if (phase?.phase === 'waiting' || phase?.phase === 'committed') return lastCode;
  return null;
}
