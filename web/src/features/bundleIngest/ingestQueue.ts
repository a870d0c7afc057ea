// The page's one queue of returned observations: every landed bundle is taken
// in strictly after the one before it, at most once at a time; a success is
// acknowledged to the phone before the bundle leaves the inbox; a failure is
// kept in the retained list (in the page only, rebuilt from the inbox at each
// start) for the phone menu to offer.
import { invalidateCache } from '../../data/dataCache';
import type { JournalSummary } from '../companion';
import { voiceModelStore } from '../speechModels';
import { captureEvent } from '../../shared/telemetry/analytics';
import { checkoutLabel, ingestLandedBundle, type IngestFailure } from './ingestBundle';
import { classifyFailure, demoNotice, failureNotice, successNotice, type Notice, type RetainedClass } from './ingestNotices';
import { companionAckBundle, companionDeleteLandedBundle } from '../companion';

export type IngestTrigger = 'sweep' | 'live';

export interface RetainedBundle {
  token: string;
  classification: RetainedClass | 'transient';
  label: string | null;
  kind: string | null;
  sealedAt: number | null;
  landedAtMs: number | null;
  manifestSha256: string | null;
  manifest: Record<string, unknown> | null;
  errorCode: string;
  /** Why it could not be taken in, as the failure said it (for the kinds the list explains). */
  message?: string | null;
  /** Why this computer would not take it from the phone (class "refused"), as the bridge says it. */
  detail?: string;
}

/** How the queue speaks to the window: a toast, with a button when there is one to offer. */
export interface IngestPresenter {
  notify(notice: Notice, action?: { label: string; run: () => void }): void;
  openStudent(studentId: string): void;
}

const DEMO_PREFIX = 'local-demo-';

const inFlight = new Set<string>();
const retained = new Map<string, RetainedBundle>();
const landedAt = new Map<string, number>();
const envelopeAnnounced = new Set<string>();
/** Tokens retried once after the voice model's readiness was asked again. */
const voiceRetried = new Set<string>();
let chain: Promise<void> = Promise.resolve();
let presenter: IngestPresenter | null = null;

/** The window's toasts and navigation; the ingest hook sets them while it is mounted. */
export function setIngestPresenter(next: IngestPresenter | null): void {
  presenter = next;
}

const refreshRetained = () => invalidateCache('retainedBundles');

/** The bundles that need the practitioner, newest first; transient failures wait for the next start unseen. */
export function retainedBundles(): RetainedBundle[] {
  return [...retained.values()].filter((b) => b.classification !== 'transient').sort((a, b) => (b.landedAtMs ?? 0) - (a.landedAtMs ?? 0));
}

export function rememberLandedAt(token: string, ms: number, { replace = true } = {}): void {
  if (replace || !landedAt.has(token)) landedAt.set(token, ms);
}

function retain(token: string, classification: RetainedBundle['classification'], errorCode: string, failure?: IngestFailure): void {
  const summary: JournalSummary = failure?.summary ?? {};
  retained.set(token, {
    token,
    classification,
    label: failure?.label ?? summary.label ?? null,
    kind: summary.kind ?? null,
    sealedAt: summary.sealedAt ?? null,
    landedAtMs: landedAt.get(token) ?? null,
    manifestSha256: failure?.manifestSha256 ?? null,
    manifest: summary.manifest ?? null,
    errorCode,
    message: failure?.message ?? null,
  });
  refreshRetained();
}

/** Takes one bundle in; true when the bundles waiting for the voice model should be tried again. */
async function runOne(token: string, trigger: IngestTrigger): Promise<boolean> {
  const outcome = await ingestLandedBundle(token);
  if (outcome.ok) {
    voiceRetried.delete(token);
    try {
      await companionAckBundle(token, outcome.manifestSha256);
    } catch (error) {
      console.warn('[useBundleIngest] bundle acknowledgement failed', token, error);
    }
    if (outcome.demoDiscarded) {
      await companionDeleteLandedBundle(token).catch((error: unknown) => console.warn('[useBundleIngest] demo-discard bundle delete failed', token, error));
      invalidateCache('checkedOutObservations');
      presenter?.notify(demoNotice(outcome.studentName, outcome.label));
      return false;
    }
    if (outcome.fresh) captureEvent('observation_saved', { method: outcome.method, source: 'companion' });
    // A bundle taken in before (the phone sent it again, or the last start
    // stopped after the save) leaves the inbox too, or it would stay there.
    await companionDeleteLandedBundle(token).catch((error: unknown) => console.warn('[useBundleIngest] post-success bundle cleanup failed', token, error));
    invalidateCache(['checkedOutObservations', 'sessions', 'sessionSummaries']);
    if (outcome.fresh && trigger === 'live') {
      const { studentId } = outcome;
      presenter?.notify(successNotice(outcome.studentName, outcome.label), { label: 'View', run: () => presenter?.openStudent(studentId) });
    }
    return false;
  }
  const cls = classifyFailure(outcome.code);
  retain(token, cls, outcome.code, outcome);
  presenter?.notify(failureNotice(cls, outcome.code, outcome.studentName, outcome.label));
  if (cls !== 'needs_voice_model' || voiceRetried.has(token)) return false;
  // The model may have arrived since the readiness was last asked: ask once more.
  voiceRetried.add(token);
  await voiceModelStore.refresh();
  return voiceModelStore.getSnapshot().ready;
}

/**
 * Queues a landed bundle. A demonstration token, one being taken in and one
 * already retained are left alone. The promise settles when this bundle's
 * turn is over.
 */
export function enqueueBundleIngest(token: string, trigger: IngestTrigger): Promise<void> {
  if (token.startsWith(DEMO_PREFIX) || inFlight.has(token) || retained.has(token)) return Promise.resolve();
  inFlight.add(token);
  const turn = chain.then(async () => {
    let retryVoice = false;
    try {
      retryVoice = await runOne(token, trigger);
    } catch (error) {
      console.error('[useBundleIngest] unexpected ingest failure', token, error);
      retain(token, 'transient', 'unexpected');
      presenter?.notify(failureNotice('unexpected', 'unexpected'));
    } finally {
      inFlight.delete(token);
    }
    // Queued behind this turn, once this token is no longer being taken in.
    if (retryVoice) retryVoiceModelBundles();
  });
  chain = turn;
  return turn;
}

/** Every bundle that waited for the voice model, queued again now that it may be there. */
export function retryVoiceModelBundles(): void {
  for (const bundle of [...retained.values()]) {
    if (bundle.classification !== 'needs_voice_model') continue;
    retained.delete(bundle.token);
    void enqueueBundleIngest(bundle.token, 'live');
  }
  refreshRetained();
}

/** After a discard: the bundle is gone from the list. */
export function dropRetainedBundle(token: string): void {
  retained.delete(token);
  refreshRetained();
}

/** After an attach: the bundle is taken in again. */
export function retryRetainedBundle(token: string): Promise<void> {
  retained.delete(token);
  refreshRetained();
  return enqueueBundleIngest(token, 'live');
}

/** A bundle landed: a stale envelope failure or refusal of its token no longer holds. */
export function bundleLanded(token: string, nowMs: number): Promise<void> {
  envelopeAnnounced.delete(token);
  const before = retained.get(token)?.errorCode;
  if (before === 'envelope_invalid' || before === 'refused') retained.delete(token);
  rememberLandedAt(token, nowMs, { replace: false });
  return enqueueBundleIngest(token, 'live');
}

/** An envelope that failed its check: said once per token, kept nowhere. */
export function bundleEnvelopeInvalid(token: string): void {
  if (envelopeAnnounced.has(token)) return;
  envelopeAnnounced.add(token);
  presenter?.notify(failureNotice('unverified', 'envelope_invalid'));
}

/**
 * A bundle the bridge would not take from the phone (over a size cap, or no
 * room on the disk): listed with the bridge's sentence under the checkout's
 * label, said once per refusal; the phone keeps it. A refusal of a bundle
 * being taken in or already listed for another reason changes nothing.
 */
export async function bundleRefused(token: string, reason: string, nowMs: number): Promise<void> {
  if (inFlight.has(token) || (retained.has(token) && retained.get(token)?.errorCode !== 'refused')) return;
  const label = await checkoutLabel(token);
  const again = retained.get(token)?.detail === reason;
  retained.set(token, { token, classification: 'refused', label, kind: null, sealedAt: null, landedAtMs: nowMs, manifestSha256: null, manifest: null, errorCode: 'refused', detail: reason });
  refreshRetained();
  if (!again) presenter?.notify(failureNotice('refused', 'refused', undefined, label ?? undefined));
}

/** A newer bundle of the same observation replaced this one. */
export function bundleSuperseded(token: string): void {
  retained.delete(token);
  landedAt.delete(token);
  envelopeAnnounced.delete(token);
  refreshRetained();
}

/** Waits for every queued ingest; for tests and for callers that must see the outcome. */
export const ingestQueueIdle = (): Promise<void> => chain;

/** Forgets the page's bookkeeping, as a new page starts with none. */
export function resetIngestQueue(): void {
  inFlight.clear();
  retained.clear();
  landedAt.clear();
  envelopeAnnounced.clear();
  voiceRetried.clear();
  chain = Promise.resolve();
  presenter = null;
}
