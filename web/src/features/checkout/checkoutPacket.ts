// The packet a prepared observation travels to the phone in, and the record
// this computer keeps of it: the packet's text is written once and sent byte
// for byte, and its SHA-256 identifies the checkout when it comes back.
import {
  ABC_MULTI_BEHAVIOR_CAPABILITY,
  buildAbcManifest,
  buildIntervalManifest,
  buildNarrativeVoiceManifest,
  buildTimedManifest,
  type Manifest,
} from '../companion';
import { findMethod } from '../../data/records/methods';

export const LABEL_LIMIT = 40;

/** The methods the phone records on its own. */
export const PHONE_METHODS = ['PARTIAL_INTERVAL', 'WHOLE_INTERVAL', 'MOMENTARY_TIME', 'FREQUENCY', 'DURATION', 'LATENCY', 'ABC', 'ANECDOTAL'] as const;
export const isPhoneMethod = (method: string) => (PHONE_METHODS as readonly string[]).includes(method);

/** A label cut to 40 code points, as the phone counts them. */
export const cutLabel = (text: string) => Array.from(text).slice(0, LABEL_LIMIT).join('');

export interface SendBehavior {
  name: string;
  definition?: string | null;
  definitionId?: string | null;
}

export interface SendTag {
  id?: string;
  label: string;
  category?: string | null;
}

/** What the set-up hands over for one send. */
export interface SendSetup {
  method: string;
  behaviors: readonly SendBehavior[];
  totalMin: number | null;
  intervalSec: number | null;
  continuous: boolean;
  peerEnabled: boolean;
  peerEveryN: number | null;
  promptEachInterval?: boolean;
  activitySet?: { activities?: readonly { id?: unknown; label?: unknown; abbr?: unknown }[] } | null;
  abcTags?: { antecedents: readonly SendTag[]; consequences: readonly SendTag[] } | null;
  /** The setting (the set-up's context field). */
  setting: string;
  teacher: string;
  latencyStimulus?: string;
}

/** The label the send proposes: the setting, or the method's short name, then the first named behaviour. */
export function defaultLabel(setup: Pick<SendSetup, 'setting' | 'method' | 'behaviors'>): string {
  const setting = setup.setting.trim();
  const head = setting !== '' ? setting : (findMethod(setup.method)?.shortLabel ?? setup.method);
  const first = setup.behaviors.find((b) => b.name.trim() !== '');
  return cutLabel(first ? `${head}, ${first.name.trim()}` : head);
}

/** A new checkout token: a random UUID in lower case. */
export const newCheckoutToken = () => crypto.randomUUID().toLowerCase();

/** The manifest the phone records against, for the set-up's method. */
export function phoneManifest(setup: SendSetup, sessionToken: string): Manifest {
  const behaviors = setup.behaviors.map((b) => ({ name: b.name, definition: b.definition ?? null }));
  const activitySet = setup.activitySet ?? null;
  switch (setup.method) {
    case 'DURATION':
    case 'LATENCY':
      return buildTimedManifest({ sessionToken, method: setup.method, behaviors, activitySet });
    case 'ABC':
      return { ...buildAbcManifest({ sessionToken, behaviors, abcTags: setup.abcTags ?? null, activitySet }), capabilities: [ABC_MULTI_BEHAVIOR_CAPABILITY] };
    case 'ANECDOTAL':
      return buildNarrativeVoiceManifest({ sessionToken, activitySet });
    default:
      return buildIntervalManifest({
        sessionToken,
        method: setup.method,
        behaviors,
        totalMin: setup.totalMin ?? 0,
        intervalSec: setup.intervalSec ?? 0,
        continuous: setup.continuous,
        peerEnabled: setup.peerEnabled,
        peerEveryN: setup.peerEveryN ?? 0,
        promptEachInterval: setup.promptEachInterval ?? false,
        activitySet,
      });
  }
}

/** The manifest this computer stores: the phone's, with what only the desktop needs to take the session back. */
export function storedManifest(manifest: Manifest, setup: SendSetup): Manifest {
  const stored: Manifest = { ...manifest };
  if (setup.activitySet) stored.desktop_activity_set = setup.activitySet;
  if (setup.setting.trim() !== '') stored.desktop_setting = setup.setting.trim();
  if (setup.teacher.trim() !== '') stored.desktop_teacher = setup.teacher.trim();
  if (setup.method === 'LATENCY') stored.desktop_latency_stimulus = (setup.latencyStimulus ?? '').trim();
  if (setup.method !== 'ANECDOTAL')
    stored.desktop_behaviors = setup.behaviors.map((b) => ({ name: b.name, definition: b.definition ?? '', definitionId: b.definitionId ?? null }));
  if (setup.method === 'ABC' && setup.abcTags) stored.desktop_abc_tags = setup.abcTags;
  return stored;
}

export interface CheckoutPacket {
  token: string;
  label: string;
  checked_out_at_ms: number;
  manifest: Manifest;
}

/** The packet's text, its keys in the order the phone reads them. */
export const packetText = (packet: CheckoutPacket) =>
  JSON.stringify({ token: packet.token, label: packet.label, checked_out_at_ms: packet.checked_out_at_ms, manifest: packet.manifest });

/** The lowercase hex SHA-256 of the text's UTF-8 bytes. */
export async function sha256Hex(text: string): Promise<string> {
  const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(text));
  return Array.from(new Uint8Array(digest), (byte) => byte.toString(16).padStart(2, '0')).join('');
}
