// The sidebar's word on an update: a chip as soon as one is ready or waits
// for a copy, a card with "Restart now" and "Later" once a ready update has
// waited a day, and a status line while it installs.
import { useEffect, useState } from 'react';
import { useOptionalRecording } from '../../features/interviews';
import { captureEvent } from '../../shared/telemetry/analytics';
import { useObservationActive } from '../../shared/observationActivity';
import { READY_CARD_DELAY_MS, snoozeReadyUpdate, useUpdateDelivery, type UpdateDeliveryState } from './updateDelivery';
import { useRestartToUpdate } from './useRestartToUpdate';

/** How often a ready update is looked at again, so that the card comes when it is due. */
export const READY_RECHECK_MS = 60_000;

const cardShownFor = new Set<string>();

/** The ready card is due a day after the download, unless put off or something is being recorded. */
export function readyCardDue(state: UpdateDeliveryState, now: number, recording: boolean): boolean {
  return state.kind === 'ready' && !recording && now >= state.readyAt + READY_CARD_DELAY_MS && now >= state.snoozedUntil;
}

function useClock(running: boolean): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!running) return;
    setNow(Date.now());
    const timer = setInterval(() => setNow(Date.now()), READY_RECHECK_MS);
    return () => clearInterval(timer);
  }, [running]);
  return now;
}

export function UpdateSidebarItem() {
  const delivery = useUpdateDelivery();
  // Nothing is offered while an observation or an interview is being recorded.
  const interview = useOptionalRecording();
  const recording = useObservationActive() || (interview?.isActive ?? false);
  const now = useClock(delivery.kind === 'ready');
  const { restarting, restart } = useRestartToUpdate();
  const cardDue = readyCardDue(delivery, now, recording);
  const cardVersion = cardDue && delivery.kind === 'ready' ? delivery.version : null;

  useEffect(() => {
    if (cardVersion === null || cardShownFor.has(cardVersion)) return;
    cardShownFor.add(cardVersion);
    captureEvent('update_card_shown');
  }, [cardVersion]);

  if (delivery.kind === 'none' || delivery.kind === 'downloading') return null;
  if (delivery.kind === 'installing') {
    return (
      <p className="cv-update-status" role="status">
        <span className="cv-update-chip-title">Installing update…</span>
        <span className="cv-update-chip-detail">Corvane will close when finished.</span>
      </p>
    );
  }
  if (cardVersion !== null) {
    const title = `Corvane ${cardVersion} is ready`;
    return (
      <section className="cv-update-card" aria-label={title}>
        <p className="cv-update-chip-title">{title}</p>
        <p className="cv-update-chip-detail">Restart now, or update when you quit.</p>
        <div className="cv-update-card-actions">
          <button type="button" disabled={restarting} onClick={() => void restart('card')}>
            Restart now
          </button>
          <button type="button" disabled={restarting} onClick={() => snoozeReadyUpdate()}>
            Later
          </button>
        </div>
      </section>
    );
  }
  const [title, detail] =
    delivery.kind === 'needsCopy'
      ? [`Update ${delivery.version} available`, 'Restart to set up updates']
      : ['Restart to update', `Corvane ${delivery.version} is ready`];
  return (
    <button type="button" className="cv-update-chip" aria-label={`${title}. ${detail}`} disabled={restarting} onClick={() => void restart('chip')}>
      <span className="cv-update-chip-title">{title}</span>
      <span className="cv-update-chip-detail">{detail}</span>
      <span className="cv-update-chip-icon" aria-hidden="true">↻</span>
    </button>
  );
}
