import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { storage } from '../../data/storage';
import { SETTINGS_KEYS } from '../../data/preferences';
import { DECISION_TIMEOUT_MS, FirstRunCoordinator } from './FirstRunCoordinator';
import OnboardingFlow from './OnboardingFlow';
import { changesSince, decideEntry, isVersionNewer, ONBOARDING_VERSION, type OnboardingSettings } from './entryDecision';
import { LEGAL_CHANGE_LOG, PRIVACY_VERSION, TERMS_VERSION } from './legalDocuments';
import { newestSnapshot, shortUsDate, termsTitle } from './termsScreen';

beforeEach(() => localStorage.clear());
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

/** Settings over a map; a key listed in `failing` rejects its read. */
function fakeSettings(values: Record<string, unknown>, failing: string[] = []): OnboardingSettings & { values: Record<string, unknown> } {
  return {
    values,
    get: async (key) => {
      if (failing.includes(key)) throw new Error('read failed');
      return key in values ? values[key] : null;
    },
    set: async (key, value) => {
      values[key] = value;
    },
  };
}

const CURRENT = { termsVersion: TERMS_VERSION, privacyVersion: PRIVACY_VERSION, acceptedAt: '2026-07-21T10:00:00.000Z' };

test.each([
  ['0.21', '0.20', true],
  ['0.20', '0.21', false],
  ['0.17', '0.17', false],
  ['1.0', '0.99', true],
  ['0.10', '0.9', true],
  ['0.17.1', '0.17', true],
  ['0.17', '0.17.0', false],
  ['0.x', '0.0', false],
  ['0.1', '0.x', true],
])('%s newer than %s: %s', (version, than, newer) => {
  expect(isVersionNewer(version, than)).toBe(newer);
});

describe('entry decision', () => {
  test.each([
    ['nothing stored', {}, [], 'full', null],
    ['an older onboarding, documents agreed', { [SETTINGS_KEYS.onboardingVersion]: '2025-01-01-dialog', [SETTINGS_KEYS.termsAssent]: CURRENT }, [], 'full', null],
    ['the version unreadable', { [SETTINGS_KEYS.termsAssent]: CURRENT }, [SETTINGS_KEYS.onboardingVersion], 'full', null],
    ['completed and agreed', { [SETTINGS_KEYS.onboardingVersion]: ONBOARDING_VERSION, [SETTINGS_KEYS.termsAssent]: CURRENT }, [], 'complete', null],
    ['completed, no assent', { [SETTINGS_KEYS.onboardingVersion]: ONBOARDING_VERSION }, [], 'terms-only', null],
    ['completed, assent unreadable', { [SETTINGS_KEYS.onboardingVersion]: ONBOARDING_VERSION }, [SETTINGS_KEYS.termsAssent], 'terms-only', null],
    ['completed, assent not three texts', { [SETTINGS_KEYS.onboardingVersion]: ONBOARDING_VERSION, [SETTINGS_KEYS.termsAssent]: { termsVersion: '0.17', privacyVersion: 0.21, acceptedAt: 'x' } }, [], 'terms-only', null],
    ['completed, older privacy', { [SETTINGS_KEYS.onboardingVersion]: ONBOARDING_VERSION, [SETTINGS_KEYS.termsAssent]: { ...CURRENT, privacyVersion: '0.19' } }, [], 'terms-only', { terms: [], privacy: ['0.20', '0.21'] }],
    ['completed, older terms and privacy', { [SETTINGS_KEYS.onboardingVersion]: ONBOARDING_VERSION, [SETTINGS_KEYS.termsAssent]: { ...CURRENT, termsVersion: '0.16', privacyVersion: '0.20' } }, [], 'terms-only', { terms: ['0.17'], privacy: ['0.21'] }],
    ['completed, a version unknown to the log', { [SETTINGS_KEYS.onboardingVersion]: ONBOARDING_VERSION, [SETTINGS_KEYS.termsAssent]: { ...CURRENT, termsVersion: '0.99' } }, [], 'terms-only', null],
  ])('%s', async (_name, values, failing, entry, changes) => {
    const decision = await decideEntry(fakeSettings(values, failing));
    expect(decision.entry).toBe(entry);
    const versions = decision.changes && {
      terms: decision.changes.terms.map((c) => c.version),
      privacy: decision.changes.privacy.map((c) => c.version),
    };
    expect(versions).toEqual(changes);
  });

  test('asks for both records before either answers, and still decides from them', async () => {
    const asked: string[] = [];
    const answers: Array<() => void> = [];
    const values: Record<string, unknown> = { [SETTINGS_KEYS.onboardingVersion]: ONBOARDING_VERSION, [SETTINGS_KEYS.termsAssent]: CURRENT };
    const held: OnboardingSettings = {
      get: (key) => {
        asked.push(key);
        return new Promise((resolve) => answers.push(() => resolve(values[key])));
      },
      set: async () => undefined,
    };
    const decision = decideEntry(held);
    expect(asked).toEqual([SETTINGS_KEYS.onboardingVersion, SETTINGS_KEYS.termsAssent]);
    answers.forEach((answer) => answer());
    expect((await decision).entry).toBe('complete');
  });

  test.each([
    ['full', { terms: ['x'], privacy: ['y'] }, 'Welcome to Corvane'],
    ['terms-only', null, 'Welcome to Corvane'],
    ['terms-only', { terms: ['x'], privacy: ['y'] }, 'Updated terms and privacy policy'],
    ['terms-only', { terms: ['x'], privacy: [] }, 'Updated terms of service'],
    ['terms-only', { terms: [], privacy: ['y'] }, 'Updated privacy policy'],
  ] as const)('title of %s with %j: %s', (entry, changes, title) => {
    expect(termsTitle(entry, changes as never)).toBe(title);
  });

  test('dates, and the newest snapshot by its stamp', () => {
    expect(shortUsDate('2026-07-20')).toBe('Jul 20, 2026');
    expect(shortUsDate('2026-01-01')).toBe('Jan 1, 2026');
    const older = { timestamp: '20260101T030405Z', fileName: 'a' };
    const newer = { timestamp: '20260301T000000Z', fileName: 'b' };
    const broken = { timestamp: 'not a time', fileName: 'c' };
    expect(newestSnapshot([older, broken, newer])?.fileName).toBe('b');
    expect(newestSnapshot([broken])?.fileName).toBe('c');
    expect(newestSnapshot([])).toBeNull();
    expect(changesSince(CURRENT, LEGAL_CHANGE_LOG)).toBeNull();
  });
});

describe('the screens', () => {
  test('full onboarding: agreement asked for, stored, then consent stored and completion recorded', async () => {
    const settings = fakeSettings({});
    const onComplete = vi.fn();
    render(<OnboardingFlow entry="full" changes={null} settings={settings} onComplete={onComplete} />);
    expect(screen.getByRole('heading', { name: 'Welcome to Corvane' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Continue' }));
    expect(screen.getByRole('alert').textContent).toBe('Please agree to continue.');
    const box = screen.getByRole('checkbox');
    expect(box.getAttribute('aria-invalid')).toBe('true');
    expect(settings.values).toEqual({});
    fireEvent.click(box);
    expect(screen.queryByRole('alert')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Continue' }));
    await screen.findByRole('heading', { name: 'Help Corvane improve' });
    expect(settings.values[SETTINGS_KEYS.termsAssent]).toMatchObject({ termsVersion: '0.17', privacyVersion: '0.21' });
    expect(screen.getByText('Step 2 of 2')).toBeTruthy();
    fireEvent.click(screen.getByRole('switch', { name: 'Anonymous usage data' }));
    fireEvent.click(screen.getByRole('button', { name: 'Continue' }));
    await waitFor(() => expect(onComplete).toHaveBeenCalledTimes(1));
    expect(settings.values[SETTINGS_KEYS.onboardingVersion]).toBe(ONBOARDING_VERSION);
    // The consent goes where Settings reads it: the live database.
    expect(await storage.realAdapter.get(SETTINGS_KEYS.telemetryOptedOut)).toBe(false);
    expect(await storage.realAdapter.get(SETTINGS_KEYS.telemetryCrashOptedOut)).toBe(true);
    expect(await storage.realAdapter.get(SETTINGS_KEYS.telemetryConsentRecorded)).toBe(true);
  });

  test('terms only: the changes are listed, agreement completes without the consent step; a failed write does not block', async () => {
    const settings = fakeSettings({});
    settings.set = async () => {
      throw new Error('disk full');
    };
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const onComplete = vi.fn();
    const changes = changesSince({ ...CURRENT, privacyVersion: '0.19' }, LEGAL_CHANGE_LOG);
    render(<OnboardingFlow entry="terms-only" changes={changes} settings={settings} onComplete={onComplete} />);
    expect(screen.getByRole('heading', { name: 'Updated privacy policy' })).toBeTruthy();
    expect(screen.getAllByText('Privacy Policy', { selector: 'strong' })).toHaveLength(2);
    expect(screen.getByText(/These summaries highlight key changes/)).toBeTruthy();
    fireEvent.click(screen.getByRole('checkbox'));
    fireEvent.click(screen.getByRole('button', { name: 'Continue' }));
    await waitFor(() => expect(onComplete).toHaveBeenCalledTimes(1));
    expect(error).toHaveBeenCalledWith('[legal] assent write failed; accepting for session:', expect.any(Error));
    expect(screen.queryByRole('heading', { name: 'Help Corvane improve' })).toBeNull();
  });

  test('a document opens in the panel, the other replaces it, and closing gives focus back to its link', async () => {
    render(<OnboardingFlow entry="full" changes={null} settings={fakeSettings({})} onComplete={() => {}} />);
    fireEvent.click(screen.getByRole('button', { name: 'Terms of Service' }));
    const close = screen.getByRole('button', { name: 'Close legal document' });
    await waitFor(() => expect(document.activeElement).toBe(close));
    expect(screen.getByRole('region', { name: 'Terms of Service' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Privacy Policy' }));
    expect(screen.getByRole('region', { name: 'Privacy Policy' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Close legal document' }));
    expect(screen.queryByRole('region')).toBeNull();
    await waitFor(() => expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Privacy Policy' })));
  });

  test('"Export my data" shows when the student list fails', async () => {
    vi.spyOn(storage.students, 'list').mockRejectedValue(new Error('locked'));
    render(<OnboardingFlow entry="full" changes={null} settings={fakeSettings({})} onComplete={() => {}} />);
    expect(await screen.findByRole('button', { name: 'Export my data' })).toBeTruthy();
  });
});

describe('the coordinator', () => {
  test('children only once onboarding is complete', async () => {
    await storage.set(SETTINGS_KEYS.onboardingVersion, ONBOARDING_VERSION);
    await storage.set(SETTINGS_KEYS.termsAssent, CURRENT);
    const { rerender } = render(
      <FirstRunCoordinator storageReady={false} startupResolved>
        <p>frame</p>
      </FirstRunCoordinator>,
    );
    expect(screen.getByRole('status').textContent).toBe('Starting Corvane');
    rerender(
      <FirstRunCoordinator storageReady startupResolved>
        <p>frame</p>
      </FirstRunCoordinator>,
    );
    expect(await screen.findByText('frame')).toBeTruthy();
  });

  test('reads its records as soon as storage is open, and lets the frame through only once start-up has resolved', async () => {
    await storage.set(SETTINGS_KEYS.onboardingVersion, ONBOARDING_VERSION);
    await storage.set(SETTINGS_KEYS.termsAssent, CURRENT);
    const reads = vi.spyOn(storage, 'get');
    const { rerender } = render(
      <FirstRunCoordinator storageReady startupResolved={false}>
        <p>frame</p>
      </FirstRunCoordinator>,
    );
    await waitFor(() => expect(reads.mock.calls.map(([key]) => key)).toEqual([SETTINGS_KEYS.onboardingVersion, SETTINGS_KEYS.termsAssent]));
    await act(async () => {
      await Promise.all(reads.mock.results.map((r) => r.value));
    });
    expect(screen.getByRole('status').textContent).toBe('Starting Corvane');
    expect(screen.queryByText('frame')).toBeNull();
    rerender(
      <FirstRunCoordinator storageReady startupResolved>
        <p>frame</p>
      </FirstRunCoordinator>,
    );
    expect(await screen.findByText('frame')).toBeTruthy();
    // The records were read once.
    expect(reads).toHaveBeenCalledTimes(2);
  });

  test('a decision that never arrives gives the full onboarding after 15 seconds', async () => {
    vi.useFakeTimers();
    vi.spyOn(storage, 'get').mockReturnValue(new Promise(() => {}));
    render(
      <FirstRunCoordinator storageReady startupResolved>
        <p>frame</p>
      </FirstRunCoordinator>,
    );
    await act(async () => vi.advanceTimersByTime(DECISION_TIMEOUT_MS - 1));
    expect(screen.getByRole('status').textContent).toBe('Starting Corvane');
    await act(async () => vi.advanceTimersByTime(1));
    vi.useRealTimers();
    expect(await screen.findByRole('heading', { name: 'Welcome to Corvane' })).toBeTruthy();
    expect(screen.queryByText('frame')).toBeNull();
  });
});
