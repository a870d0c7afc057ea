// An observation out on the phone, on the student's page: "On phone" with
// how long ago it was sent, or "No longer on phone" once the phone stopped
// reporting it. Its popover removes it from the phone or dismisses it.
import * as Popover from '@radix-ui/react-popover';
import { useConfirm } from '../../shared/ui/ui';
import { parseCheckoutTime, relativeTime } from '../../domain/sessions/history';
import { methodLabel } from '../../data/records/methods';
import { removeBlocker, removeQuestion, sentText } from './pendingCheckout';
import { useCheckoutLink } from './useCheckoutLink';
import { usePhoneLink } from './usePhoneLink';
import './checkout.css';

export interface PendingCheckoutRowProps {
  checkout: { token: string; label: string; method: string | null; status: string; checkedOutAt: string };
  now?: () => number;
}

export default function PendingCheckoutRow({ checkout, now = Date.now }: PendingCheckoutRowProps) {
  const lost = checkout.status === 'lost';
  const link = usePhoneLink('useCheckoutLink', !lost);
  const { busy, remove, dismiss } = useCheckoutLink();
  const { ask, dialog } = useConfirm();
  const sentAt = parseCheckoutTime(checkout.checkedOutAt);
  const blocker = removeBlocker(link);
  const method = checkout.method ? methodLabel(checkout.method) : checkout.label;

  const confirmRemove = async () => {
    if (await ask(removeQuestion(checkout.label))) await remove(checkout.token);
  };

  return (
    <>
      <Popover.Root>
        <Popover.Trigger asChild>
          <button
            type="button"
            className="cv-pending-checkout__status"
            data-lost={lost || undefined}
            aria-label={`${checkout.label}: ${lost ? 'No longer on phone' : `On phone${sentAt ? `, sent ${relativeTime(sentAt.getTime(), now())} ago` : ''}`}`}
          >
            {lost ? (
              <>
                <span>No longer</span>
                <span>on phone</span>
              </>
            ) : (
              <>
                <span>On phone</span>
                {sentAt && <span className="cv-muted">{relativeTime(sentAt.getTime(), now())}</span>}
              </>
            )}
          </button>
        </Popover.Trigger>
        <Popover.Portal>
          <Popover.Content className="cv-pending-checkout__menu" align="start" sideOffset={4} collisionPadding={8} aria-label={checkout.label}>
            <p>
              <strong>{checkout.label}</strong>
            </p>
            <p className="cv-muted">{`${method} · ${lost ? 'No longer on phone' : sentText(sentAt, now())}`}</p>
            {lost ? (
              <button type="button" className="cv-button" onClick={() => void dismiss(checkout.token)}>
                Dismiss
              </button>
            ) : (
              <>
                <button type="button" className="cv-button cv-danger" disabled={blocker !== null || busy} title={blocker ?? undefined} onClick={() => void confirmRemove()}>
                  Remove from phone…
                </button>
                {blocker && <p className="cv-pending-checkout__hint">{blocker}</p>}
              </>
            )}
          </Popover.Content>
        </Popover.Portal>
      </Popover.Root>
      {dialog}
    </>
  );
}
