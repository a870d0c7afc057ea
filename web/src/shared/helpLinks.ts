// Where the Help menu and Settings › About lead: the documentation site, the
// product website and the support address, each a setting of the build. A
// copy built without one says so instead of doing nothing.
import { DOCS_URL, SUPPORT_EMAIL, WEBSITE_URL } from './telemetry/buildSettings';
import { openExternal } from './shellServices';

export type HelpLink = 'docs' | 'website' | 'support';

export interface HelpAddresses {
  docs: string;
  website: string;
  support: string;
}

export const BUILT_HELP_ADDRESSES: HelpAddresses = { docs: DOCS_URL, website: WEBSITE_URL, support: SUPPORT_EMAIL };

/** What the practitioner is told when this copy has no address for the link. */
export const NO_ADDRESS_NOTICE: Record<HelpLink, string> = {
  docs: 'This copy of Corvane has no documentation site set up, so there is nothing to open.',
  website: 'This copy of Corvane has no website address set up, so there is nothing to open.',
  support: 'This copy of Corvane has no support address set up, so no e-mail can be started from here.',
};

/** The address the link opens, or null when this copy has none. */
export function helpTarget(link: HelpLink, addresses: HelpAddresses = BUILT_HELP_ADDRESSES): string | null {
  const address = addresses[link].trim();
  if (!address) return null;
  return link === 'support' ? `mailto:${address}` : address;
}

/**
 * Opens the link with the desktop's handler; without an address the notice
 * says why nothing opens. A refusal of the handler is not the practitioner's to fix and is ignored.
 */
export function openHelpLink(
  link: HelpLink,
  notify: (message: string) => void,
  { addresses = BUILT_HELP_ADDRESSES, open = openExternal }: { addresses?: HelpAddresses; open?: (url: string) => Promise<unknown> } = {},
): void {
  const target = helpTarget(link, addresses);
  if (target === null) {
    notify(NO_ADDRESS_NOTICE[link]);
    return;
  }
  open(target).catch(() => {});
}
