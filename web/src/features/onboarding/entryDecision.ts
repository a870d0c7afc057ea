// Whether the user must pass through onboarding first, and the records of
// agreement and completion that decide it next time.
import type { LegalChange } from './legalDocuments';
import { PRIVACY_VERSION, TERMS_VERSION } from './legalVersions';

// The two settings keys, named here rather than taken from the preferences
// module, which start-up does not otherwise load.
export const COMPLETION_KEY = 'onboarding:firstRunCoordinatorVersion';
export const ASSENT_KEY = 'corvane_terms_assent';

/** Bumped when the onboarding itself changes: every user then goes through it again. */
export const ONBOARDING_VERSION = '2026-07-20-full-window';

export type OnboardingEntry = 'loading' | 'full' | 'terms-only' | 'complete';

export interface LegalChanges {
  terms: LegalChange[];
  privacy: LegalChange[];
}

export interface EntryDecision {
  entry: Exclude<OnboardingEntry, 'loading'>;
  changes: LegalChanges | null;
}

export interface TermsAssent {
  termsVersion: string;
  privacyVersion: string;
  acceptedAt: string;
}

/** The settings calls onboarding needs: the facade's, on the database in use. */
export interface OnboardingSettings {
  get(key: string): Promise<unknown>;
  set(key: string, value: unknown): Promise<void>;
}

function versionParts(version: string): number[] {
  return version.split('.').map((part) => {
    const value = Number(part);
    return /^\d+$/.test(part) && Number.isFinite(value) ? value : 0;
  });
}

/** True when `version` is newer than `than`; equal versions are not. */
export function isVersionNewer(version: string, than: string): boolean {
  const a = versionParts(version);
  const b = versionParts(than);
  for (let i = 0; i < Math.max(a.length, b.length); i += 1) {
    const x = a[i] ?? 0;
    const y = b[i] ?? 0;
    if (x !== y) return x > y;
  }
  return false;
}

function readAssent(value: unknown): TermsAssent | null {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return null;
  const record = value as Record<string, unknown>;
  if (typeof record.termsVersion !== 'string' || typeof record.privacyVersion !== 'string' || typeof record.acceptedAt !== 'string') return null;
  return { termsVersion: record.termsVersion, privacyVersion: record.privacyVersion, acceptedAt: record.acceptedAt };
}

/** The change-log entries newer than what was agreed to; null when nothing is listed. */
export function changesSince(assent: TermsAssent, log: { terms: LegalChange[]; privacy: LegalChange[] }): LegalChanges | null {
  const terms = log.terms.filter((entry) => isVersionNewer(entry.version, assent.termsVersion));
  const privacy = log.privacy.filter((entry) => isVersionNewer(entry.version, assent.privacyVersion));
  return terms.length === 0 && privacy.length === 0 ? null : { terms, privacy };
}

export async function decideEntry(settings: OnboardingSettings): Promise<EntryDecision> {
  // Both records are asked for at once: start-up waits on one round trip
  // instead of two. The assent is used only once the completion holds.
  const completion = settings.get(COMPLETION_KEY);
  const agreement = settings.get(ASSENT_KEY);
  agreement.catch(() => undefined);
  let completed: unknown;
  try {
    completed = await completion;
  } catch {
    return { entry: 'full', changes: null };
  }
  if (completed !== ONBOARDING_VERSION) return { entry: 'full', changes: null };
  let stored: unknown;
  try {
    stored = await agreement;
  } catch {
    return { entry: 'terms-only', changes: null };
  }
  const assent = readAssent(stored);
  if (assent && assent.termsVersion === TERMS_VERSION && assent.privacyVersion === PRIVACY_VERSION) return { entry: 'complete', changes: null };
  if (!assent) return { entry: 'terms-only', changes: null };
  // The change log loads only for the few starts that list it.
  const { LEGAL_CHANGE_LOG } = await import('./legalDocuments');
  return { entry: 'terms-only', changes: changesSince(assent, LEGAL_CHANGE_LOG) };
}

export async function recordAgreement(settings: OnboardingSettings, now = new Date()): Promise<TermsAssent> {
  const assent: TermsAssent = { termsVersion: TERMS_VERSION, privacyVersion: PRIVACY_VERSION, acceptedAt: now.toISOString() };
  await settings.set(ASSENT_KEY, assent);
  return assent;
}

export function recordCompletion(settings: OnboardingSettings): Promise<void> {
  return settings.set(COMPLETION_KEY, ONBOARDING_VERSION);
}
