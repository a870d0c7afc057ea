// @vitest-environment node
// Help › Corvane Documentation, Corvane Website and Contact Support open their
// address with the desktop's handler; a copy built without one says so.
import { expect, test, vi } from 'vitest';
import { NO_ADDRESS_NOTICE, openHelpLink, type HelpLink } from './helpLinks';

const configured = { docs: 'https://docs.example.org/start', website: 'https://example.org', support: 'help@example.org' };
const none = { docs: '', website: ' ', support: '' };

test.each<[HelpLink, string]>([
  ['docs', 'https://docs.example.org/start'],
  ['website', 'https://example.org'],
  ['support', 'mailto:help@example.org'],
])('%s opens %s when the build names it, and otherwise tells why nothing opens', async (link, target) => {
  const open = vi.fn(() => Promise.reject(new Error('no handler')));
  const notify = vi.fn();
  openHelpLink(link, notify, { addresses: configured, open });
  expect(open).toHaveBeenCalledWith(target);
  expect(notify).not.toHaveBeenCalled();
  await Promise.resolve(); // a refusal of the handler is not reported

  open.mockClear();
  openHelpLink(link, notify, { addresses: none, open });
  expect(open).not.toHaveBeenCalled();
  expect(notify).toHaveBeenCalledWith(NO_ADDRESS_NOTICE[link]);
});
