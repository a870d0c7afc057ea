import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { SETTINGS_KEYS } from '../../data/preferences';
import { storage } from '../../data/storage';
import { RESULTS_TOUR, ResultsTourAutoStart } from './tourAutoStart';
import { TourCloser, TourProvider, useTour, type TourApi } from './tours';

const demo = vi.hoisted(() => ({ active: true }));
vi.mock('../demo', () => ({ useDemoActive: () => demo.active }));

beforeEach(() => {
  localStorage.clear();
  demo.active = true;
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const seen = () => storage.realAdapter.get(SETTINGS_KEYS.resultsTourSeen);

let api: TourApi;
function Grab() {
  api = useTour();
  return null;
}

/** A results screen with the anchors named; the tour's own provider around it. */
function Screen({ anchors, children }: { anchors: string[]; children?: React.ReactNode }) {
  return (
    <TourProvider>
      <Grab />
      {anchors.map((name) => (
        <div key={name} data-tour={name}>
          {name}
        </div>
      ))}
      {children}
    </TourProvider>
  );
}

describe('opening a tour', () => {
  test('a tour whose first step is missing does not open and stays unseen', async () => {
    render(<Screen anchors={[]} />);
    expect(await act(() => api.open(RESULTS_TOUR.steps, RESULTS_TOUR.seenKey))).toBe(false);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(await seen()).toBeNull();
  });

  test('only the steps on the page are shown; moving, a second opening refused, the mask closes and marks it seen', async () => {
    render(<Screen anchors={['tour-function', 'tour-export']} />);
    expect(await act(() => api.open(RESULTS_TOUR.steps, RESULTS_TOUR.seenKey))).toBe(true);
    const first = await screen.findByRole('dialog', { name: 'Review function coding' });
    expect(first.textContent).toContain('Choose Function from Group by');
    expect(document.querySelectorAll('.cv-tour-dot')).toHaveLength(2);
    expect(await act(() => api.open(RESULTS_TOUR.steps, RESULTS_TOUR.seenKey))).toBe(false);
    fireEvent.click(screen.getByRole('button', { name: 'Next' }));
    expect(await screen.findByRole('dialog', { name: 'Export' })).toBeTruthy();
    expect(await seen()).toBeNull();
    fireEvent.click(screen.getByTestId('tour-mask'));
    expect(screen.queryByRole('dialog')).toBeNull();
    await waitFor(async () => expect(await seen()).toBe(true));
  });

  test('a cancelled opening shows nothing', async () => {
    render(<Screen anchors={['tour-sankey']} />);
    expect(await act(() => api.open(RESULTS_TOUR.steps, RESULTS_TOUR.seenKey, () => true))).toBe(false);
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  test('the closer ends an open tour when its screen goes away', async () => {
    const { rerender } = render(
      <Screen anchors={['tour-sankey']}>
        <TourCloser />
      </Screen>,
    );
    await act(() => api.open(RESULTS_TOUR.steps, RESULTS_TOUR.seenKey));
    expect(screen.getByRole('dialog')).toBeTruthy();
    rerender(<Screen anchors={['tour-sankey']} />);
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});

describe('starting by itself', () => {
  test.each([
    ['demo mode, unseen', true, null, true],
    ['demo mode, seen', true, true, false],
    ['live data, unseen', false, null, false],
  ])('%s', async (_name, demoActive, stored, opens) => {
    demo.active = demoActive;
    if (stored !== null) await storage.realAdapter.set(SETTINGS_KEYS.resultsTourSeen, stored);
    render(
      <Screen anchors={['tour-sankey', 'tour-function']}>
        <ResultsTourAutoStart />
      </Screen>,
    );
    if (opens) {
      expect(await screen.findByRole('dialog', { name: 'Antecedent · behavior · consequence' })).toBeTruthy();
    } else {
      // Long enough for the anchor wait and the opening to have happened.
      await new Promise((resolve) => setTimeout(resolve, 300));
      expect(screen.queryByRole('dialog')).toBeNull();
    }
  });
});
