// Settings › Companion: pairing the phone companion, or, in a build without
// it, the note that it is not there.
import { COMPANION_ENABLED } from '../../../shared/buildFlags';
import { openExternal } from '../../../shared/shellServices';
import { COMPANION_GUIDE_URL } from '../../../shared/telemetry/buildSettings';
import { inDesktopShell } from '../../../ipc';
import { Group, Row } from '../../../shared/ui/controls';
import { PhoneGlyph } from './companionGlyphs';
import { PairingPanel } from './PairingPanel';
import './companion.css';

export const COMPANION_INTRO = 'Score observations from your iPhone or Apple Watch without returning to the computer.';

export interface CompanionSettingsPageProps {
  enabled?: boolean;
  guideUrl?: string;
}

export function CompanionSettingsPage({ enabled = COMPANION_ENABLED, guideUrl = COMPANION_GUIDE_URL }: CompanionSettingsPageProps) {
  return (
    <>
      <p className="cv-settings-intro">{COMPANION_INTRO}</p>
      {enabled ? (
        <PairingPanel />
      ) : (
        <Group>
          <Row label="Phone companion isn’t available in this build" glyph={<PhoneGlyph />} />
        </Group>
      )}
      <SetupNote guideUrl={guideUrl.trim()} />
    </>
  );
}

// With no guide address in this build the note names no guide: a link
// there would lead nowhere.
function SetupNote({ guideUrl }: { guideUrl: string }) {
  if (!guideUrl) return <p className="cv-settings-note cv-companion-setup">Companion is a separate install. Ask your IT admin.</p>;
  const open = (event: React.MouseEvent) => {
    if (!inDesktopShell()) return;
    // The desktop's own browser opens it, not this window.
    event.preventDefault();
    openExternal(guideUrl).catch(() => {});
  };
  return (
    <p className="cv-settings-note cv-companion-setup">
      Companion is a separate install. Ask your IT admin or see the{' '}
      <a href={guideUrl} target="_blank" rel="noreferrer" className="cv-companion-link" onClick={open}>
        setup guide
      </a>
      .
    </p>
  );
}
