// The Library's templates over the in-memory backend: the built-in ones listed
// with what they set, rename in place, delete after the question, use and
// edit handed on, and the failure texts.
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import type { StorageRuntime } from '../../data/runtime';
import { memoryStorage, refusingRuntime } from '../../data/testing/memoryStorage';
import type { SessionTemplate } from '../../domain/setup/templates';
import LibraryOverlay from './LibraryOverlay';
import { clearDraftsForTests } from './libraryContext';
import { TEMPLATE_TEXT, templateTimingLines } from './TemplatesSection';

beforeEach(() => {
  localStorage.clear();
  clearDraftsForTests();
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

function open(runtime: StorageRuntime = memoryStorage().runtime) {
  const onClose = vi.fn();
  const onTemplate = vi.fn();
  render(<LibraryOverlay student={null} onClose={onClose} onTemplate={onTemplate} runtime={runtime} />);
  return { onClose, onTemplate, runtime };
}
const t = (over: Partial<SessionTemplate>): SessionTemplate => ({
  id: 'x', name: 'x', behaviors: [], method: 'PARTIAL_INTERVAL', peerEnabled: false, peerEveryN: null, totalMin: 20, intervalSec: 15, continuous: false, ...over,
});

test.each([
  ['partial interval with peers every 5', t({ peerEnabled: true, peerEveryN: 5 }), ['15-second intervals', '20 min total', 'peer comparison every 5 intervals']],
  ['momentary time with an unset cadence', t({ method: 'MOMENTARY_TIME', peerEnabled: true }), ['15-second intervals', '20 min total', 'peer comparison every 1 interval']],
  ['frequency with peers and no limit', t({ method: 'FREQUENCY', continuous: true, peerEnabled: true, peerEveryN: 5 }), ['No limit', 'peer comparison']],
  ['duration', t({ method: 'DURATION', totalMin: null, intervalSec: null }), []],
  ['ABC', t({ method: 'ABC', totalMin: 30 }), ['30 min total']],
])('timing lines of %s', (_case, template, lines) => {
  expect(templateTimingLines(template)).toEqual(lines);
});

describe('templates', () => {
  test('the built-in templates are counted and each shows what it sets; use and edit are handed on', async () => {
    const { onTemplate, onClose } = open();
    expect(await screen.findByText('5 templates')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: /^Classroom Engagement/ }));
    const detail = screen.getByRole('article', { name: 'Classroom Engagement' });
    expect(within(detail).getByRole('list', { name: 'Timing' }).textContent).toBe('15-second intervals20 min totalpeer comparison every 5 intervals');
    expect(within(detail).getByText('Off-Task Passive')).toBeTruthy();
    fireEvent.click(within(detail).getByRole('button', { name: 'Edit' }));
    expect(onTemplate).toHaveBeenCalledWith('edit', expect.objectContaining({ id: 'builtin-template-classroom-engagement' }));
    await waitFor(() => expect(onClose).toHaveBeenCalled());
  });

  test('rename in place: an empty name changes nothing, a new one is stored; delete asks first', async () => {
    const { runtime } = open();
    await screen.findByText('5 templates');
    fireEvent.click(screen.getByRole('button', { name: /^Compliance Latency/ }));
    const detail = () => screen.getByRole('article');
    fireEvent.click(within(detail()).getByRole('button', { name: 'Rename' }));
    fireEvent.change(screen.getByLabelText('Template name'), { target: { value: '  ' } });
    fireEvent.keyDown(screen.getByLabelText('Template name'), { key: 'Enter' });
    expect(await screen.findByRole('button', { name: /^Compliance Latency/ })).toBeTruthy();
    fireEvent.click(within(detail()).getByRole('button', { name: 'Rename' }));
    fireEvent.change(screen.getByLabelText('Template name'), { target: { value: 'Directions latency' } });
    fireEvent.blur(screen.getByLabelText('Template name'));
    await waitFor(async () =>
      expect(await runtime.callInvoke('get_setting', { key: 'configs:builtin-template-compliance-latency', isDemo: false })).toMatchObject({ name: 'Directions latency' }),
    );
    fireEvent.click(within(detail()).getByRole('button', { name: 'Delete' }));
    const question = await screen.findByRole('alertdialog');
    expect(within(question).getByText('Delete "Directions latency"?')).toBeTruthy();
    fireEvent.click(within(question).getByRole('button', { name: 'Delete' }));
    await screen.findByText('4 templates');
    expect(await runtime.callInvoke('get_setting', { key: 'configs:builtin-template-compliance-latency', isDemo: false })).toBeNull();
  });

  test('with every template deleted the empty state shows', async () => {
    const { runtime } = memoryStorage();
    await runtime.callInvoke('set_setting', { key: 'migrations:builtin-templates:v1', value: true, isDemo: false });
    open(runtime);
    expect(await screen.findByText(TEMPLATE_TEXT.emptyTitle)).toBeTruthy();
    expect(screen.getByText("Save a setup while preparing an observation, and it'll show up here to reuse in one click.")).toBeTruthy();
  });

  test.each([
    ['load', (c: string) => c === 'list_settings' || c === 'get_setting', TEMPLATE_TEXT.loadFailed],
    ['rename', (c: string, k: string) => c === 'set_setting' && k.startsWith('configs:'), TEMPLATE_TEXT.renameFailed],
    ['delete', (c: string) => c === 'delete_setting', TEMPLATE_TEXT.deleteFailed],
  ])('a failed %s says so', async (what, refuses, message) => {
    const { runtime } = memoryStorage();
    // The built-ins are written before the failures begin.
    await open(runtime);
    await screen.findByText('5 templates');
    cleanup();
    open(refusingRuntime(runtime, refuses));
    if (what === 'rename') {
      fireEvent.click(await screen.findByRole('button', { name: 'Rename' }));
      fireEvent.change(screen.getByLabelText('Template name'), { target: { value: 'New name' } });
      fireEvent.keyDown(screen.getByLabelText('Template name'), { key: 'Enter' });
    }
    if (what === 'delete') {
      fireEvent.click(await screen.findByRole('button', { name: 'Delete' }));
      fireEvent.click(within(await screen.findByRole('alertdialog')).getByRole('button', { name: 'Delete' }));
    }
    expect((await screen.findByRole('alert')).textContent).toContain(message);
  });
});
