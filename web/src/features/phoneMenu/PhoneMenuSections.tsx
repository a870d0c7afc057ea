// The open phone menu's sections, in order: the link with its reconnect, the
// voice connection with its retry, the sleep warning, the voice-notes model,
// and last what needs attention.
import { NeedsAttentionList } from './NeedsAttentionList';
import { canReconnect, PHONE_TEXTS, reconnectOffered, retryingVoice, voiceUnavailable, type PhoneMenuState } from './phoneMenuState';
import { VoiceModelDownloadBlock } from './VoiceModelDownloadBlock';

export function PhoneMenuSections({ state, reconnect, retryVoice }: { state: PhoneMenuState; reconnect: () => void; retryVoice: () => void }) {
  const retrying = retryingVoice(state);
  return (
    <>
      <section className="cv-phone-menu-section" aria-label="Phone">
        <p className="cv-phone-menu-status" data-dot={state.connected ? 'success' : 'neutral'}>
          {state.connected ? PHONE_TEXTS.connected : PHONE_TEXTS.notConnected}
        </p>
        {reconnectOffered(state) && (
          <button type="button" className="cv-phone-action" disabled={!canReconnect(state)} aria-busy={state.reconnecting || undefined} onClick={reconnect}>
            {state.reconnecting ? PHONE_TEXTS.reconnectBusy : PHONE_TEXTS.reconnect}
          </button>
        )}
      </section>
      {voiceUnavailable(state) && (
        <section className="cv-phone-menu-section" aria-label="Voice connection">
          <p className="cv-phone-menu-text" data-tone="attention">
            {PHONE_TEXTS.voiceUnavailableMenu}
          </p>
          <button type="button" className="cv-phone-action" disabled={retrying} aria-busy={retrying || undefined} onClick={retryVoice}>
            {retrying ? PHONE_TEXTS.retryVoiceBusy : PHONE_TEXTS.retryVoice}
          </button>
          {state.retryFailed && (
            <p className="cv-phone-menu-failure" role="alert">
              {PHONE_TEXTS.retryFailed}
            </p>
          )}
        </section>
      )}
      {state.sleepNotPrevented && (
        <section className="cv-phone-menu-section" aria-label="Computer sleep">
          <p className="cv-phone-menu-text" data-tone="attention">
            {PHONE_TEXTS.sleepMessage}
          </p>
        </section>
      )}
      {state.voiceModelMissing && <VoiceModelDownloadBlock />}
      <NeedsAttentionList />
    </>
  );
}
