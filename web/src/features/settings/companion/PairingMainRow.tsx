// The first row of the pairing panel: what the bridge and the pairing are
// doing now, with the one control that moves them on.
import type { ReactNode } from 'react';
import { DangerPanel, Group, Row } from '../../../shared/ui/controls';
import { KeepsFocus } from './KeepsFocus';
import { ConnectedGlyph, PhoneGlyph, Spinner, WarningGlyph } from './companionGlyphs';
import { PairingCodeDisplay, PairingCodePrompt } from './PairingCode';
import type { MainAction, MainRow } from './pairingView';

export interface PairingMainRowProps {
  row: MainRow;
  desktop: boolean;
  cancelPending: boolean;
  start: () => void;
  confirm: () => void;
  cancel: () => void;
}

export function PairingMainRow({ row, desktop, cancelPending, start, confirm, cancel }: PairingMainRowProps) {
  const disabled = !desktop || cancelPending;
  const control = (action: MainAction, outline = false) =>
    action === 'cancel' ? (
      <button type="button" className="cv-button cv-companion-outline" disabled={disabled} onClick={cancel}>
        Cancel
      </button>
    ) : (
      <button type="button" className={outline ? 'cv-button cv-companion-outline' : 'cv-button cv-button-primary'} disabled={disabled} onClick={start}>
        {row.kind === 'bluetooth' ? 'Try again' : 'Pair a phone'}
      </button>
    );

  let content: ReactNode;
  switch (row.kind) {
    case 'bluetooth':
    case 'failed':
      content = (
        <DangerPanel>
          <Group>
            <Row label={row.text.title} hint={row.text.hint} glyph={<WarningGlyph />} glyphTone="danger">
              {control(row.action)}
            </Row>
          </Group>
        </DangerPanel>
      );
      break;
    case 'scanning':
      content = (
        <Group>
          <Row label="Looking for your phone…" hint="Open Corvane on your phone to connect." glyph={<Spinner />} glyphTone="accent">
            {control('cancel')}
          </Row>
        </Group>
      );
      break;
    case 'code':
      content = (
        <Group>
          <PairingCodePrompt code={row.code} waiting={row.waiting} onPair={confirm} onCancel={cancel} cancelPending={cancelPending} desktop={desktop} />
        </Group>
      );
      break;
    case 'committed':
      content = (
        <Group>
          <Row label="Finishing pairing…" hint={row.code ? <PairingCodeDisplay code={row.code} /> : undefined} glyph={<Spinner />} glyphTone="accent" />
        </Group>
      );
      break;
    case 'connected':
      content = (
        <Group>
          <Row label="Phone connected" hint={row.hint ?? undefined} glyph={<ConnectedGlyph />} glyphTone="accent" />
        </Group>
      );
      break;
    case 'not-connected':
      content = (
        <Group>
          <Row label="Phone not connected" hint="Open Corvane on your paired phone and keep it near your computer to reconnect." glyph={<PhoneGlyph />} />
        </Group>
      );
      break;
    case 'none':
      content = (
        <Group>
          <Row label="No phone paired" hint="Keep your phone close to your computer. Pairing takes a few seconds." glyph={<PhoneGlyph />}>
            {control('start')}
          </Row>
        </Group>
      );
      break;
  }
  return <KeepsFocus className="cv-companion-main" changeKey={`${row.kind}:${'action' in row ? row.action : ''}:${'waiting' in row ? row.waiting : ''}`}>{content}</KeepsFocus>;
}
