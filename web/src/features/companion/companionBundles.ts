// The bundle inbox through the companion client: the bundles the phone
// returned and that landed on this computer, read back (checked again on the
// native side), deleted after they were taken in, discarded, or exported as
// plain files for support. The two readers need the desktop's inbox and throw
// at once in a plain browser; the others answer as every checked wrapper does.
import { inDesktopShell, invokeValidated } from '../../ipc';
import {
  landedBundleContentSchema,
  landedBundleListSchema,
  type LandedBundleContent,
  type LandedBundleEntry,
} from './companionSchemas';

export const READ_LANDED_BUNDLE_DESKTOP_ONLY =
  'companionReadLandedBundle: the bundle inbox is desktop-only. Open Corvane on this computer to read returned observations.';
export const READ_LANDED_CLIP_DESKTOP_ONLY =
  'companionReadLandedClip: the bundle inbox is desktop-only. Open Corvane on this computer to read returned voice notes.';

/** The same rule the native side applies before a token reaches a path. */
export function isValidBundleToken(token: string): boolean {
  return /^[a-z0-9][a-z0-9_-]{7,63}$/.test(token);
}

/** The landed bundles in token order; empty outside the desktop application. */
export async function companionListLandedBundles(): Promise<LandedBundleEntry[]> {
  return (await invokeValidated('companion_list_landed_bundles', {}, landedBundleListSchema.nullable())) ?? [];
}

/** A landed bundle's manifest and journal, after the native side checked its envelope and digests. */
export async function companionReadLandedBundle(token: string): Promise<LandedBundleContent> {
  if (!inDesktopShell()) throw new Error(READ_LANDED_BUNDLE_DESKTOP_ONLY);
  const content = await invokeValidated('companion_read_landed_bundle', { token }, landedBundleContentSchema);
  if (!content) throw new Error(READ_LANDED_BUNDLE_DESKTOP_ONLY);
  return content;
}

/** One member's bytes (a voice clip, or the journal) in Base64, after its digest was checked. */
export async function companionReadLandedClip(token: string, memberId: string): Promise<string> {
  if (!inDesktopShell()) throw new Error(READ_LANDED_CLIP_DESKTOP_ONLY);
  return (await invokeValidated('companion_read_landed_clip', { token, memberId })) as string;
}

/** Removes a bundle that was taken in; no tombstone, no checkout change. */
export async function companionDeleteLandedBundle(token: string): Promise<void> {
  await invokeValidated('companion_delete_landed_bundle', { token });
}

/** Tells the phone that a bundle is safely home (taken in or discarded here). */
export async function companionAckBundle(token: string, manifestSha256: string): Promise<void> {
  await invokeValidated('companion_ack_bundle', { token, manifestSha256 });
}

/** Discards a bundle that cannot be taken in: the discarded manifest's digest, or null. */
export async function companionDiscardRetainedBundle(token: string): Promise<string | null> {
  return ((await invokeValidated('companion_discard_retained_bundle', { token })) as string | null) ?? null;
}

/** Writes the bundle's files as plain copies into a new folder inside `destDir`; the new folder's path. */
export async function companionExportRetainedBundle(token: string, destDir: string): Promise<string> {
  return (await invokeValidated('companion_export_retained_bundle', { token, destDir })) as string;
}
