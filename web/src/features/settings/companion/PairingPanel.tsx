// Pairing a phone: the state of the bridge and of a pairing under way, the
// last failure, the paired phone and the voice-notes offer.
import { inDesktopShell } from '../../../ipc';
import { StatusRegion } from '../../../shared/ui/controls';
import { PairedPhoneGroup } from './PairedPhoneGroup';
import { PairingMainRow } from './PairingMainRow';
import { derive, mainRow, pairedGroup } from './pairingView';
import { usePairingPanel } from './usePairingPanel';
import { VoiceNotesOffer } from './VoiceNotesOffer';

export function PairingPanel({ desktop = inDesktopShell(), now }: { desktop?: boolean; now?: () => number }) {
  const panel = usePairingPanel({ desktop, now });
  const { showIncomplete, firstPaired } = derive(panel);
  const group = pairedGroup(panel);
  return (
    <>
      <StatusRegion label="Phone pairing">
        <PairingMainRow row={mainRow(panel)} desktop={desktop} cancelPending={panel.cancelPending} start={panel.start} confirm={panel.confirm} cancel={panel.cancel} />
      </StatusRegion>
      {panel.errorText && (
        <p className="cv-companion-error" role="alert">
          {panel.errorText}
        </p>
      )}
      {group && <PairedPhoneGroup group={group} desktop={desktop} start={panel.start} forget={panel.forget} />}
      <VoiceNotesOffer eligible={firstPaired !== null && !showIncomplete} />
    </>
  );
}
