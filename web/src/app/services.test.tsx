import { act, cleanup, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { allowsNativeMenu } from './contextMenuGuard';
import { installHiddenFeatureKeys, useHiddenFeature } from '../shared/hiddenFeatures';
import { NotificationProvider, useNotifications, type AppNotification } from './notifications';
import { storage } from '../data/storage';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  localStorage.clear();
});

describe('hidden-feature keys', () => {
  let toasts: string[];
  let stop: () => void;
  beforeEach(async () => {
    vi.useFakeTimers();
    toasts = [];
    stop = installHiddenFeatureKeys((message) => toasts.push(message));
    await vi.advanceTimersByTimeAsync(0);
  });
  afterEach(() => stop());

  const press = async (code: string, gapMs = 100, extra: KeyboardEventInit = {}) => {
    window.dispatchEvent(new KeyboardEvent('keydown', { code, ctrlKey: true, shiftKey: true, ...extra }));
    await vi.advanceTimersByTimeAsync(gapMs);
  };

  test('five presses 1.9 s apart flip the feature, say so and store it in the live database', async () => {
    for (let i = 0; i < 5; i++) await press('KeyL', 1900);
    expect(toasts).toEqual(['Teacher Log is on']);
    expect(await storage.realAdapter.get('settings:teacherLogUnlocked')).toBe(true);
    for (let i = 0; i < 5; i++) await press('KeyL');
    expect(toasts).toEqual(['Teacher Log is on', 'Teacher Log is off']);
  });

  test.each([
    ['a 2.1 s gap starts the count over', [['KeyL', 100], ['KeyL', 100], ['KeyL', 2100], ['KeyL', 100], ['KeyL', 100]]],
    ['the other chord in between starts over', [['KeyL', 100], ['KeyL', 100], ['KeyL', 100], ['KeyL', 100], ['KeyG', 100], ['KeyL', 100]]],
  ] as [string, [string, number][]][])('%s', async (_label, presses) => {
    for (const [code, gap] of presses) await press(code, gap);
    expect(toasts).toEqual([]);
  });

  test.each([
    ['Alt', { altKey: true }],
    ['Cmd', { metaKey: true }],
  ])('a chord with %s never counts', async (_label, extra) => {
    for (let i = 0; i < 6; i++) await press('KeyG', 100, extra);
    expect(toasts).toEqual([]);
  });

  test('screens redraw when a feature flips', async () => {
    function Graphs() {
      return <p>{useHiddenFeature('graphs') ? 'graphs on' : 'graphs off'}</p>;
    }
    const view = render(<Graphs />);
    for (let i = 0; i < 5; i++) await act(() => press('KeyG'));
    expect(view.container.textContent).toBe('graphs on');
  });
});

describe('the notification center', () => {
  let center: ReturnType<typeof useNotifications>;
  function Probe() {
    center = useNotifications();
    return null;
  }
  const banner = (id: string, priority: AppNotification['priority']): AppNotification => ({
    id,
    type: 'banner',
    priority,
    component: <span>{id}</span>,
  });

  test('the lower rank wins, equal ranks keep the first, do-not-disturb hides both', () => {
    render(
      <NotificationProvider>
        <Probe />
      </NotificationProvider>,
    );
    act(() => center.requestNotification(banner('first', 'normal')));
    act(() => center.requestNotification(banner('second', 'normal')));
    expect(center.activeBanner?.id).toBe('first');
    act(() => center.requestNotification(banner('urgent', 'critical')));
    expect(center.activeBanner?.id).toBe('urgent');
    expect(document.querySelector('.cv-banner')?.textContent).toBe('urgent');
    act(() => center.setDoNotDisturb(true));
    expect(center.activeBanner).toBeNull();
    expect(document.documentElement.style.getPropertyValue('--cv-banner-height')).toBe('0px');
    act(() => center.setDoNotDisturb(false));
    act(() => center.dismissNotification('urgent'));
    expect(center.activeBanner?.id).toBe('first');
  });

  test('an unknown priority is refused with the valid ones named', () => {
    render(
      <NotificationProvider>
        <Probe />
      </NotificationProvider>,
    );
    expect(() => center.requestNotification(banner('x', 'urgent' as never))).toThrow(
      '[NotificationContext] notification "x" requested unknown priority "urgent". Valid priorities: critical, high, normal, low.',
    );
  });
});

describe('the context-menu guard', () => {
  const menuOn = (target: Element) => {
    const event = new MouseEvent('contextmenu', { bubbles: true, clientX: 1, clientY: 1 });
    Object.defineProperty(event, 'target', { value: target });
    return allowsNativeMenu(event);
  };
  const element = (html: string, selector: string) => {
    const holder = document.createElement('div');
    holder.innerHTML = html;
    document.body.replaceChildren(holder);
    return holder.querySelector(selector) ?? holder;
  };

  test.each([
    ['a text area', '<textarea></textarea>', 'textarea', true],
    ['a text input', '<input type="text">', 'input', true],
    ['an input without a type', '<input>', 'input', true],
    ['a number input', '<input type="number">', 'input', true],
    ['a checkbox', '<input type="checkbox">', 'input', false],
    ['a button', '<button>Save</button>', 'button', false],
    ['inside an editable region', '<div contenteditable="true"><p><b>x</b></p></div>', 'b', true],
    ['a nearest contenteditable of "false"', '<div contenteditable><p contenteditable="false"><b>x</b></p></div>', 'b', false],
    ['empty space', '<div></div>', 'div', false],
  ])('%s', (_label, html, selector, allowed) => {
    expect(menuOn(element(html, selector))).toBe(allowed);
  });
});
