// The phone menu of the recording screens' top bar: a phone button whose dot
// and label sum up the companion, opening a menu to reconnect, retry the
// voice connection, fetch the voice-notes model and deal with returned
// observations that need attention.
import * as Popover from '@radix-ui/react-popover';
import { useRef } from 'react';
import { COMPANION_ENABLED } from '../../shared/buildFlags';
import { AttentionDialogs } from './AttentionDialogs';
import { menuShown, phoneDot, phoneMenuLabel } from './phoneMenuState';
import { PhoneMenuSections } from './PhoneMenuSections';
import { usePhoneMenuState } from './usePhoneMenuState';
import './phoneMenu.css';

function PhoneIcon() {
  return (
    <svg className="cv-phone-icon" viewBox="0 0 16 16" width="16" height="16" aria-hidden="true" focusable="false">
      <rect x="4" y="1" width="8" height="14" rx="1.6" fill="none" stroke="currentColor" strokeWidth="1.4" />
      <line x1="7" y1="12.5" x2="9" y2="12.5" stroke="currentColor" strokeWidth="1.4" strokeLinecap="round" />
    </svg>
  );
}

export function CompanionConnectedIndicator({ onOpenSettings }: { onOpenSettings?: () => void }) {
  const { state, reconnect, retryVoice } = usePhoneMenuState(onOpenSettings);
  const button = useRef<HTMLButtonElement>(null);
  if (!menuShown(state, COMPANION_ENABLED)) return null;
  const label = phoneMenuLabel(state);
  return (
    <AttentionDialogs returnFocus={button}>
    <Popover.Root>
      <Popover.Trigger asChild>
        <button ref={button} type="button" className="cv-phone-button" aria-label={label} title={label} data-pulse={state.reconnecting || undefined}>
          <span className="cv-phone-glyph">
            <PhoneIcon />
            <span className="cv-phone-dot" data-dot={phoneDot(state)} aria-hidden="true" />
          </span>
          {state.attentionCount > 0 && (
            <span className="cv-phone-badge" aria-hidden="true">
              {state.attentionCount}
            </span>
          )}
        </button>
      </Popover.Trigger>
      <Popover.Portal>
        <Popover.Content className="cv-phone-menu" role="dialog" aria-label="Phone" align="start" sideOffset={6} collisionPadding={12}>
          <PhoneMenuSections state={state} reconnect={reconnect} retryVoice={retryVoice} />
        </Popover.Content>
      </Popover.Portal>
    </Popover.Root>
    </AttentionDialogs>
  );
}
