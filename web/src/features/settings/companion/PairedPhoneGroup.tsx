// The paired phone: its name and whether it is connected, with Forget, and
// the way to pair a different one; or, for a pairing that never finished,
// the way to pair it again.
import { Group, Row } from '../../../shared/ui/controls';
import { PhoneGlyph, WarningGlyph } from './companionGlyphs';
import type { PairedGroup } from './pairingView';

export interface PairedPhoneGroupProps {
  group: PairedGroup;
  desktop: boolean;
  start: () => void;
  forget: (id: string) => void;
}

export function PairedPhoneGroup({ group, desktop, start, forget }: PairedPhoneGroupProps) {
  if (group.kind === 'incomplete') {
    return (
      <Group title="Paired phone">
        <Row label="Pairing incomplete" hint="This phone did not finish pairing. Pair again to reconnect it." glyph={<WarningGlyph />} glyphTone="danger">
          <button type="button" className="cv-button cv-companion-outline" disabled={!desktop || group.rePairDisabled} onClick={start}>
            Re-pair
          </button>
        </Row>
      </Group>
    );
  }
  return (
    <Group title="Paired phone">
      <Row label={group.name} oneLine glyph={<PhoneGlyph />} meta={group.meta}>
        <button type="button" className="cv-button cv-companion-outline" onClick={() => desktop && forget(group.id)}>
          Forget
        </button>
      </Row>
      {group.offerOtherPhone && (
        <Row label="Pair a different phone" hint="Replaces the phone above">
          <button type="button" className="cv-button cv-companion-outline" aria-label="Pair a different phone" disabled={!desktop} onClick={start}>
            Pair
          </button>
        </Row>
      )}
    </Group>
  );
}
