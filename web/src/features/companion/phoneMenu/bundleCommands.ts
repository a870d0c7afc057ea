// The landed-bundle commands the "Needs attention" list calls: read, export,
// discard and acknowledge. Outside the desktop application the reader throws
// (the bundle inbox is the desktop's) and the others answer null.
import { z } from 'zod';
import { inDesktopShell, invokeValidated } from '../../../ipc';

const landedBundleContentSchema = z.object({ manifest: z.record(z.string(), z.unknown()), manifestSha256: z.string(), journal: z.string() });
export type LandedBundleContent = z.infer<typeof landedBundleContentSchema>;

export async function companionReadLandedBundle(token: string): Promise<LandedBundleContent> {
  if (!inDesktopShell()) throw new Error('companionReadLandedBundle: the bundle inbox is desktop-only');
  return (await invokeValidated('companion_read_landed_bundle', { token }, landedBundleContentSchema))!;
}

/** The folder the export created inside `destDir`. */
export const companionExportRetainedBundle = (token: string, destDir: string): Promise<unknown> => invokeValidated('companion_export_retained_bundle', { token, destDir });

/** The discarded bundle's manifest digest, or null when its manifest could not be opened. */
export const companionDiscardRetainedBundle = (token: string): Promise<unknown> => invokeValidated('companion_discard_retained_bundle', { token });

export async function companionAckBundle(token: string, manifestSha256: string): Promise<void> {
  await invokeValidated('companion_ack_bundle', { token, manifestSha256 });
}
