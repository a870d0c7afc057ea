// The landed-bundle commands and events the ingest uses. They belong to the
// companion client; this module only names them for the ingest, so the
// ingest has one place to take them from.
import { z } from 'zod';
import { inDesktopShell, invokeValidated } from '../../ipc';
import { checkedPayload, subscribeAccepted, type Unsubscribe } from '../companion/companionBridge';

const landedEntry = z.object({ token: z.string(), landedAtMs: z.number().nullable() });
export type LandedBundleEntry = z.infer<typeof landedEntry>;
const landedContent = z.object({ manifest: z.record(z.string(), z.unknown()), manifestSha256: z.string(), journal: z.string() });
export type LandedBundleContent = z.infer<typeof landedContent>;

export const isValidBundleToken = (token: string): boolean => /^[a-z0-9][a-z0-9_-]{7,63}$/.test(token);

export async function companionListLandedBundles(): Promise<LandedBundleEntry[]> {
  return (await invokeValidated('companion_list_landed_bundles', {}, z.array(landedEntry).nullable())) ?? [];
}

export async function companionReadLandedBundle(token: string): Promise<LandedBundleContent> {
  if (!inDesktopShell()) throw new Error('companionReadLandedBundle: the bundle inbox is desktop-only.');
  const content = await invokeValidated('companion_read_landed_bundle', { token }, landedContent);
  if (!content) throw new Error('companionReadLandedBundle: the bundle inbox is desktop-only.');
  return content;
}

export async function companionReadLandedClip(token: string, memberId: string): Promise<string> {
  if (!inDesktopShell()) throw new Error('companionReadLandedClip: the bundle inbox is desktop-only.');
  return (await invokeValidated('companion_read_landed_clip', { token, memberId })) as string;
}

export async function companionDeleteLandedBundle(token: string): Promise<void> {
  await invokeValidated('companion_delete_landed_bundle', { token });
}

export async function companionAckBundle(token: string, manifestSha256: string): Promise<void> {
  await invokeValidated('companion_ack_bundle', { token, manifestSha256 });
}

export const BUNDLE_LANDED_EVENT = 'companion:bundle_landed';
export const BUNDLE_ENVELOPE_INVALID_EVENT = 'companion:bundle-envelope-invalid';
export const BUNDLE_SUPERSEDED_EVENT = 'companion:bundle-superseded';
const tokenPayload = z.object({ token: z.string() });

/** Follows one of the bundle events, each carrying the bundle's token. */
export function subscribeBundleEvent(event: string, handler: (token: string) => void): Unsubscribe {
  return subscribeAccepted(event, checkedPayload(event, tokenPayload), ({ token }) => handler(token), (error) =>
    console.warn(`[useBundleIngest] ${event} subscription failed:`, error),
  );
}
