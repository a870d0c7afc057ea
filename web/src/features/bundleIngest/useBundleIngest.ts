// The ingest for the life of the window: at mount the bundles already in the
// inbox are queued, then every bundle that lands, and the bundles that waited
// for the voice model are tried again when it becomes ready.
import { useEffect, useRef } from 'react';
import { useToast } from '../../shared/toasts';
import { IpcSchemaValidationError } from '../../ipc';
import { voiceModelStore } from '../speechModels';
import { noticeText } from './ingestNotices';
import {
  bundleEnvelopeInvalid,
  bundleLanded,
  bundleRefused,
  bundleSuperseded,
  enqueueBundleIngest,
  rememberLandedAt,
  retryVoiceModelBundles,
  setIngestPresenter,
} from './ingestQueue';
import { companionListLandedBundles } from '../companion';
import { BUNDLE_ENVELOPE_INVALID_EVENT, BUNDLE_LANDED_EVENT, BUNDLE_SUPERSEDED_EVENT, subscribeBundleEvent, subscribeBundleRefused } from './landedBundleClient';

/** Long enough to read a sentence and reach the button. */
const NOTICE_MS = 8000;

export function useBundleIngest(onOpenStudent: (studentId: string) => void, enabled = true): void {
  const toast = useToast();
  const open = useRef(onOpenStudent);
  open.current = onOpenStudent;
  useEffect(() => {
    if (!enabled) return undefined;
    let alive = true;
    setIngestPresenter({
      notify: (notice, action) => toast(noticeText(notice), NOTICE_MS, action),
      openStudent: (studentId) => open.current(studentId),
    });
    const stops = [
      subscribeBundleEvent(BUNDLE_LANDED_EVENT, (token) => void bundleLanded(token, Date.now())),
      subscribeBundleEvent(BUNDLE_ENVELOPE_INVALID_EVENT, bundleEnvelopeInvalid),
      subscribeBundleEvent(BUNDLE_SUPERSEDED_EVENT, bundleSuperseded),
      subscribeBundleRefused((token, reason) => void bundleRefused(token, reason, Date.now())),
    ];
    companionListLandedBundles().then(
      (list) => {
        if (!alive) return;
        for (const entry of list) {
          if (typeof entry.landedAtMs === 'number') rememberLandedAt(entry.token, entry.landedAtMs);
          void enqueueBundleIngest(entry.token, 'sweep');
        }
      },
      (error: unknown) => {
        if (error instanceof IpcSchemaValidationError) console.error('[useBundleIngest] landed-bundle list schema drift', error);
      },
    );
    let wasReady = voiceModelStore.getSnapshot().ready;
    stops.push(
      voiceModelStore.subscribe(() => {
        const ready = voiceModelStore.getSnapshot().ready;
        if (ready && !wasReady) retryVoiceModelBundles();
        wasReady = ready;
      }),
    );
    return () => {
      alive = false;
      stops.forEach((stop) => stop());
      setIngestPresenter(null);
    };
  }, [enabled, toast]);
}
