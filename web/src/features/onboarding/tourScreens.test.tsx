// The tours on the screens they belong to, over the in-memory backend: the
// results and write-up screens carry the elements the tours point at, each
// tour starts by itself only on demo data and only until it has been seen,
// "Show tour" opens the results tour whatever its flag, and a tour open when
// its screen goes away is closed with it.
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import type { SessionRecord } from '../../data/records/session';
import type { Row } from '../../data/runtime';
import { preferences, SETTINGS_KEYS } from '../../data/preferences';
import { storage } from '../../data/storage';
import ResultsScreen from '../results/ResultsScreen';
import { INSERT_INTRODUCTION_LABEL } from '../writeup/WriteUpEditor';
import { RESULTS_TOUR, WRITE_UP_TOUR } from './tourAutoStart';
import { TourProvider } from './tours';

const demo = vi.hoisted(() => ({ active: true }));
vi.mock('../demo', () => ({ useDemoActive: () => demo.active }));

beforeEach(() => {
  localStorage.clear();
  demo.active = true;
  vi.spyOn(preferences, 'loadTourSeen');
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const RESULTS_FIRST = RESULTS_TOUR.steps[0].content.eyebrow;
const WRITE_UP_FIRST = WRITE_UP_TOUR.steps[0].content.eyebrow;
/**
 * Until a tour's auto-start has made up its mind: on demo data it reads the
 * tour's seen flag first, and it opens nothing before that read is back.
 */
async function decided(seenKey: string) {
  if (!demo.active) return;
  await waitFor(() => expect(reads().mock.calls.some(([key]) => key === seenKey)).toBe(true));
  await act(async () => {
    await Promise.all(reads().mock.results.map((result) => result.value));
  });
}
const seen = (key: string) => storage.realAdapter.get(key);
const reads = () => vi.mocked(preferences.loadTourSeen);
const anchors = () => [...document.querySelectorAll('[data-tour]')].map((el) => el.getAttribute('data-tour'));

const entry = (id: string, elapsed: number, a: string, c: string): Row => ({
  id,
  elapsed,
  timestamp: 1000 + elapsed,
  behaviors: ['Calling out'],
  antecedent: { tags: [a], text: '' },
  consequence: { tags: [c], text: '' },
  behaviorDescription: '',
});

async function stored(method: 'ABC' | 'PARTIAL_INTERVAL'): Promise<SessionRecord> {
  const common = {
    id: crypto.randomUUID(),
    studentId: `st-${crypto.randomUUID()}`,
    studentName: 'Sam Lee',
    date: new Date(2026, 2, 2, 9, 0).toISOString(),
    behaviors: [{ name: 'Calling out' }],
    duration: 600,
    observationDuration: 600,
  };
  const session: SessionRecord =
    method === 'ABC'
      ? {
          ...common,
          method,
          abcTags: { antecedents: [{ id: 'told-no', label: 'Told no' }], consequences: [{ id: 'help-given', label: 'Help given', category: 'attention' }] },
          abcEntries: [entry('e1', 30, 'Told no', 'Help given'), entry('e2', 90, 'Told no', 'Help given')],
        }
      : { ...common, method, intervalSec: 20, data: [[true], [false], [true]], pauses: [] };
  await storage.sessions.save(session);
  return (await storage.sessions.get(String(session.id)))!;
}

const open = (session: SessionRecord) =>
  render(
    <TourProvider>
      <ResultsScreen session={session} openedFromHistory onBack={() => undefined} />
    </TourProvider>,
  );

async function chooseShowTour() {
  fireEvent.pointerDown(screen.getByRole('button', { name: 'More ▾' }), { button: 0, pointerType: 'mouse', ctrlKey: false });
  fireEvent.click(await screen.findByRole('menuitem', { name: 'Show tour' }));
}

async function openWriteUp() {
  fireEvent.click(screen.getByRole('button', { name: 'Open write-up' }));
  // The editor loads with its screen; on a busy machine that takes a while.
  await screen.findByRole('button', { name: INSERT_INTRODUCTION_LABEL });
}

describe('the results screen', () => {
  test('an ABC session marks the flow diagram, Group by, the write-up and the export button', async () => {
    demo.active = false;
    const session = await stored('ABC');
    open(session);
    expect(anchors()).toEqual(['tour-compose', 'tour-export', 'tour-sankey', 'tour-function']);
    expect(screen.getByRole('region', { name: 'Antecedents and Consequences' }).getAttribute('data-tour')).toBe('tour-sankey');
    expect(document.querySelector('[data-tour="tour-function"]')?.textContent).toContain('Group by');
    expect(screen.getByRole('button', { name: 'Open write-up' }).getAttribute('data-tour')).toBe('tour-compose');
    expect(screen.getByRole('button', { name: 'Export ▾' }).getAttribute('data-tour')).toBe('tour-export');
  });

  test.each([
    ['demo mode, unseen: it opens at the flow diagram', true, null, true],
    ['demo mode, seen: it stays shut', true, true, false],
    ['live data, unseen: it stays shut', false, null, false],
  ])('%s', async (_name, demoActive, stored_, opens) => {
    demo.active = demoActive;
    if (stored_ !== null) await storage.realAdapter.set(SETTINGS_KEYS.resultsTourSeen, stored_);
    open(await stored('ABC'));
    if (opens) {
      const dialog = await screen.findByRole('dialog', { name: RESULTS_FIRST });
      expect(dialog.textContent).toContain(RESULTS_TOUR.steps[0].content.text);
      expect(document.querySelectorAll('.cv-tour-dot')).toHaveLength(4);
    } else {
      await decided(SETTINGS_KEYS.resultsTourSeen);
      expect(screen.queryByRole('dialog')).toBeNull();
    }
  });

  test('once closed it does not start again on the next visit, but "Show tour" still opens it', async () => {
    const session = await stored('ABC');
    const first = open(session);
    await screen.findByRole('dialog', { name: RESULTS_FIRST });
    fireEvent.keyDown(screen.getByRole('dialog'), { key: 'Escape' });
    await waitFor(async () => expect(await seen(SETTINGS_KEYS.resultsTourSeen)).toBe(true));
    first.unmount();

    reads().mockClear();
    open(session);
    await decided(SETTINGS_KEYS.resultsTourSeen);
    expect(screen.queryByRole('dialog')).toBeNull();
    await chooseShowTour();
    expect(await screen.findByRole('dialog', { name: RESULTS_FIRST })).toBeTruthy();
  });

  test('a session of another method offers no tour and starts none', async () => {
    open(await stored('PARTIAL_INTERVAL'));
    // No auto-start is there to ask whether its tour was seen.
    expect(reads()).not.toHaveBeenCalled();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(screen.queryByRole('button', { name: 'More ▾' })).toBeNull();
    expect(anchors()).toEqual(['tour-compose', 'tour-export']);
  });

  test('leaving the results for the write-up closes an open tour and counts it seen', async () => {
    open(await stored('ABC'));
    await screen.findByRole('dialog', { name: RESULTS_FIRST });
    await openWriteUp();
    expect(screen.queryByRole('dialog', { name: RESULTS_FIRST })).toBeNull();
    await waitFor(async () => expect(await seen(SETTINGS_KEYS.resultsTourSeen)).toBe(true));
  });
});

describe('the write-up screen', () => {
  test('marks where the draft came from, the record and the status, and starts its tour on demo data', async () => {
    await storage.realAdapter.set(SETTINGS_KEYS.resultsTourSeen, true);
    open(await stored('ABC'));
    await openWriteUp();
    const dialog = await screen.findByRole('dialog', { name: WRITE_UP_FIRST });
    expect(dialog.textContent).toContain(WRITE_UP_TOUR.steps[0].content.text);
    expect(anchors()).toEqual(['tour-writeup-status', 'tour-writeup-provenance', 'tour-writeup-record']);
    expect(document.querySelector('[data-tour="tour-writeup-provenance"]')?.textContent).toBe('Sam Lee · ABC · 9:00–9:10 AM · 10 min');
    expect(screen.getByRole('complementary', { name: 'Session data' }).getAttribute('data-tour')).toBe('tour-writeup-record');
    expect(document.querySelector('[data-tour="tour-writeup-status"]')?.textContent).toBe('Finalize');
    // The rail's copy of the flow diagram is not a stop of the results tour.
    expect(document.querySelector('[data-tour="tour-sankey"]')).toBeNull();
  });

  test.each([
    ['seen', true, true],
    ['live data', false, null],
  ])('%s: the write-up tour stays shut', async (_name, demoActive, stored_) => {
    demo.active = demoActive;
    await storage.realAdapter.set(SETTINGS_KEYS.resultsTourSeen, true);
    if (stored_ !== null) await storage.realAdapter.set(SETTINGS_KEYS.writeUpTourSeen, stored_);
    open(await stored('ABC'));
    await openWriteUp();
    await decided(SETTINGS_KEYS.writeUpTourSeen);
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});
