import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { ToastHost } from '../../shared/toasts';
import { storage } from '../../data/storage';
import FeedbackDialog, { NOT_CONFIGURED_NOTICE, PERSONAL_INFORMATION_WARNING } from './FeedbackDialog';
import { formatFileSize, gatherDiagnostics, nothingCollected, pageSources, renderBundleText, type DiagnosticsSources } from './diagnosticsBundle';
import { buildSubmission, mayContainPersonalInformation, sendFeedback, submitAddress } from './feedback';
import { recordSendToPhoneFailure, sendToPhoneFailures } from './sendToPhoneFailures';

beforeEach(() => localStorage.clear());
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const NAME = 'Marisol Quintero-Vance';
const NAME_PARTS = ['Marisol', 'Quintero', 'Vance'];

const DB_STATS = {
  schemaVersion: 42,
  fileSizeBytes: 1536,
  recordCounts: { students: 1, sessions: 3, portraits: 0, interventions: 0, plannedObservations: 0, indirectAbcSessions: 0, groups: 0, rooms: 0 },
};

/** Healthy sources; `leak` puts the student's name where a careless source might carry it. */
function sources(overrides: Partial<DiagnosticsSources> = {}): DiagnosticsSources {
  return {
    ...pageSources,
    systemInfo: async () => ({ appVersion: '1.0.4', os: 'linux', osVersion: 'Linux Debian GNU/Linux 12 (bookworm)', arch: 'x86_64' }),
    sidecar: async () => ({ state: 'running', pid: 4242, tokensPerSec: 17.25, stderrTail: ['loaded model'], selectedBackend: 'cpu', gpu: false, device: null }),
    models: async () => [{ name: 'small', display_name: 'Small model', status: 'installed', size_mb: 812, runtime: 'llamacpp', base_installed: null }],
    dbStats: async () => DB_STATS,
    recentLogs: async () => '[2026-07-21][10:00:01][corvane::db][INFO]\n[2026-07-21][10:00:02][corvane::shell][WARN]\n',
    aiSettings: async () => ({ enabled: true, provider: 'llamacpp', model: 'small' }),
    recordingSettings: async () => ({ defaultMethod: 'PARTIAL_INTERVAL', signalStyle: 'beep', observerName: 'Dr. Observer' }),
    sendToPhoneFailures: () => [{ stage: 'checkout', code: 'E_TIMEOUT' }],
    now: () => new Date('2026-07-21T10:00:00.000Z'),
    ...overrides,
  };
}

describe('a student name never reaches the bundle', () => {
  beforeEach(async () => {
    // The name lives on the roster, live and demo, as the app would hold it.
    await storage.students.save({ id: 's-live', name: NAME, notes: `${NAME} is doing well` } as never);
    await storage.students.saveIn({ id: 's-demo', name: 'Ezekiel Brandt', notes: '' }, { isDemo: true });
  });

  test.each<[string, Partial<DiagnosticsSources>]>([
    ['a log line that kept its message', { recentLogs: async () => `[2026-07-21][10:00:01][corvane::db][INFO] saved ${NAME}\nplain line about ${NAME}` }],
    ['the engine quoting a prompt', { sidecar: async () => ({ state: 'crashed', pid: null, tokensPerSec: null, stderrTail: [`prompt: write up for ${NAME}`], selectedBackend: null, gpu: null, device: null }) }],
    ['a model named after the student', { models: async () => [{ name: 'Marisol', display_name: `${NAME}'s tuned model`, status: 'installed', size_mb: 1, runtime: 'llamacpp' }] }],
    ['an AI setting holding the name', { aiSettings: async () => ({ enabled: true, provider: 'llamacpp', model: `quintero-VANCE` }) }],
    ['a support code holding the name', { sendToPhoneFailures: () => [{ stage: 'checkout', code: `bad-name-${'Marisol'}` }] }],
    ['the observer and notes in the recording settings', { recordingSettings: async () => ({ defaultMethod: 'ABC', observerName: NAME, notes: NAME }) }],
    ['a demo student in the logs', { recentLogs: async () => '[2026-07-21][10:00:01][Ezekiel][INFO] Ezekiel Brandt' }],
  ])('%s', async (_name, leak) => {
    const bundle = await gatherDiagnostics(sources({ ...leak, studentNames: pageSources.studentNames }));
    const sent = JSON.stringify(bundle);
    const shown = renderBundleText(bundle);
    for (const part of [...NAME_PARTS, 'Ezekiel', 'Brandt']) {
      expect(sent.toLowerCase()).not.toContain(part.toLowerCase());
      expect(shown.toLowerCase()).not.toContain(part.toLowerCase());
    }
    expect(sent).not.toContain('doing well');
  });

  test('names are replaced as whole words only', async () => {
    await storage.students.save({ id: 's-ann', name: 'Ann Db', notes: '' } as never);
    const bundle = await gatherDiagnostics(sources({ studentNames: pageSources.studentNames, recentLogs: async () => '[x][y][annotations][Ann]' }));
    expect(bundle.recentLogs).toBe('[x][y][annotations][[student]]');
  });
});

describe('the preview text', () => {
  test('every section, as the user reads it', async () => {
    const bundle = await gatherDiagnostics(sources({ studentNames: async () => [] }));
    expect(renderBundleText(bundle)).toBe(
      [
        'Corvane diagnostics — 2026-07-21T10:00:00.000Z',
        '',
        'System',
        '  App version: 1.0.4',
        '  OS: linux Linux Debian GNU/Linux 12 (bookworm) (x86_64)',
        '',
        'Local AI',
        '  State: running',
        '  PID: 4242',
        '  Tokens/sec: 17.3',
        '  Backend: cpu',
        '  GPU: no',
        '',
        'Models',
        '  small (Small model) — installed, 812 MB, llamacpp',
        '',
        'Database',
        '  Schema version: 42',
        '  File size: 2 KB',
        '  Records: students 1, sessions 3, portraits 0, interventions 0, plannedObservations 0, indirectAbcSessions 0, groups 0, rooms 0',
        '',
        'Settings',
        '  AI: enabled, provider llamacpp, model small',
        '  Recording: defaultMethod PARTIAL_INTERVAL, signalStyle beep',
        '',
        'Recent logs',
        '[2026-07-21][10:00:01][corvane::db][INFO]\n[2026-07-21][10:00:02][corvane::shell][WARN]',
        '',
        'Send to Phone failures (this app session)',
        '  checkout: E_TIMEOUT',
      ].join('\n'),
    );
  });

  test('failing and malformed sections are unavailable; with the four essentials gone nothing is collected', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const broken = sources({
      studentNames: async () => [],
      systemInfo: async () => {
        throw new Error('no');
      },
      sidecar: async () => ({ state: 'running' }),
      models: async () => [],
      dbStats: async () => ({ ...DB_STATS, fileSizeBytes: -1 }),
      recentLogs: async () => null,
      aiSettings: async () => {
        throw new Error('locked');
      },
      recordingSettings: async () => ({}),
      sendToPhoneFailures: () => [],
    });
    const bundle = await gatherDiagnostics(broken);
    expect(bundle).toMatchObject({ system: null, sidecar: null, models: [], db: null, recentLogs: null, settings: { ai: null, recording: null } });
    expect(nothingCollected(bundle)).toBe(true);
    const text = renderBundleText(bundle);
    expect(text).toContain('System\n  (unavailable)');
    expect(text).toContain('Models\n  (none installed)');
    expect(text).toContain('  AI: (unavailable)\n');
    expect(text).toContain('Send to Phone failures (this app session)\n  (none recorded)');
    expect(warn).toHaveBeenCalledWith('[diagnostics] collector "system" failed; section omitted from bundle', expect.any(Error));
    expect(nothingCollected({ ...bundle, sendToPhoneFailures: [{ stage: 's', code: 'c' }] })).toBe(false);
  });

  test.each([
    [1000, '1000 B'],
    [1023, '1023 B'],
    [1024, '1 KB'],
    [1536, '2 KB'],
    [1048575, '1024 KB'],
    [1048576, '1.0 MB'],
    [5347737, '5.1 MB'],
  ])('%i bytes: %s', (bytes, text) => {
    expect(formatFileSize(bytes)).toBe(text);
  });

  test('Send to Phone failures keep the last 20', () => {
    for (let i = 0; i < 25; i += 1) recordSendToPhoneFailure('stage', `E${i}`);
    const kept = sendToPhoneFailures();
    expect(kept).toHaveLength(20);
    expect(kept[0].code).toBe('E5');
  });
});

describe('feedback', () => {
  test.each([
    ['The export button is slow', false],
    ['student: Maya threw a chair', true],
    ['my Student Jonah got stuck', true],
    ['the kid  Sam', true],
    ['the student list is slow', false],
    ['write to me at someone@school.org', true],
    ['call 555-123-4567', true],
    ['call 555.123.4567 or 555 123 4567', true],
    ['order 5551234567', true],
    ['build 12345', false],
  ])('%s → personal information %s', (text, flagged) => {
    expect(mayContainPersonalInformation(text)).toBe(flagged);
  });

  test.each([
    ['', null],
    ['http://feedback.example.org', null],
    ['not an address', null],
    ['https://feedback.example.org', 'https://feedback.example.org/submit'],
    ['https://feedback.example.org/api/', 'https://feedback.example.org/api/submit'],
  ])('service %j → %j', (base, address) => {
    expect(submitAddress(base)).toBe(address);
  });

  test('without a service nothing is posted', async () => {
    const post = vi.fn();
    const submission = buildSubmission({ kind: 'bug', text: ' broken ', email: ' ', screen: null, diagnostics: null });
    expect(await sendFeedback(submission, '', post as never)).toBe('not-configured');
    expect(post).not.toHaveBeenCalled();
    expect(submission).toMatchObject({ type: 'bug', text: 'broken', screen: 'unknown', appVersion: '1.0.4' });
    expect('email' in submission).toBe(false);
  });
});

describe('the dialog', () => {
  const SERVICE = 'https://feedback.example.org';

  function renderDialog(props: Partial<Parameters<typeof FeedbackDialog>[0]> = {}) {
    const onClose = vi.fn();
    const view = render(
      <ToastHost>
        <FeedbackDialog currentScreen="picker" externalOpen onClose={onClose} sources={sources({ studentNames: async () => [] })} feedbackAddress={SERVICE} {...props} />
      </ToastHost>,
    );
    return { ...view, onClose };
  }
  const sendButton = () => screen.getByRole('button', { name: /Send Feedback|Sending/ }) as HTMLButtonElement;

  test('the default build says it cannot send and never enables sending', () => {
    renderDialog({ feedbackAddress: '' });
    expect(screen.getByText(NOT_CONFIGURED_NOTICE)).toBeTruthy();
    fireEvent.change(screen.getByRole('textbox', { name: 'Feedback' }), { target: { value: 'Great app' } });
    fireEvent.click(screen.getByRole('checkbox', { name: /I confirm/ }));
    expect(sendButton().disabled).toBe(true);
  });

  test('a named student warns but can still be sent; diagnostics must be reviewed first; the post carries them', async () => {
    const post = vi.fn(async () => new Response('{}', { status: 200 }));
    const { onClose } = renderDialog({ post: post as never });
    expect(document.activeElement).toBe(screen.getByRole('textbox', { name: 'Feedback' }));
    fireEvent.change(screen.getByRole('textbox', { name: 'Feedback' }), { target: { value: 'student: Maya cannot be exported' } });
    expect(screen.getByRole('alert').textContent).toBe(PERSONAL_INFORMATION_WARNING);
    fireEvent.click(screen.getByRole('checkbox', { name: /I confirm/ }));
    expect(sendButton().disabled).toBe(false);
    fireEvent.click(screen.getByRole('checkbox', { name: /Include diagnostics/ }));
    await screen.findByRole('button', { name: "Review what's included" });
    expect(screen.getByText('Review the attachment before sending.')).toBeTruthy();
    expect(screen.getByRole('checkbox', { name: /diagnostics I'm attaching/ })).toBeTruthy();
    expect(sendButton().disabled).toBe(true);
    fireEvent.click(screen.getByRole('button', { name: "Review what's included" }));
    expect(screen.getByLabelText('Diagnostics to be sent').textContent).toContain('Corvane diagnostics — ');
    fireEvent.click(screen.getByRole('button', { name: 'Hide details' }));
    expect(sendButton().disabled).toBe(false);
    fireEvent.click(sendButton());
    await waitFor(() => expect(onClose).toHaveBeenCalled());
    const [address, init] = post.mock.calls[0] as unknown as [string, RequestInit];
    expect(address).toBe(`${SERVICE}/submit`);
    const body = JSON.parse(init.body as string);
    expect(body).toMatchObject({ type: 'general', text: 'student: Maya cannot be exported', screen: 'picker', appVersion: '1.0.4' });
    expect(body.diagnostics.db.schemaVersion).toBe(42);
    expect(await screen.findByText('Feedback sent. Thank you.')).toBeTruthy();
  });

  test.each([
    [429, 'Too many submissions. Try again later.'],
    [500, "Couldn't send feedback. Try again later."],
  ])('status %i keeps the text and says %s', async (status, message) => {
    const post = vi.fn(async () => new Response('', { status }));
    const { onClose } = renderDialog({ post: post as never });
    fireEvent.change(screen.getByRole('textbox', { name: 'Feedback' }), { target: { value: 'Keep me' } });
    fireEvent.click(screen.getByRole('checkbox', { name: /I confirm/ }));
    fireEvent.click(sendButton());
    expect(await screen.findByText(message)).toBeTruthy();
    expect((screen.getByRole('textbox', { name: 'Feedback' }) as HTMLTextAreaElement).value).toBe('Keep me');
    expect(onClose).not.toHaveBeenCalled();
    expect(sendButton().disabled).toBe(false);
  });

  test('the box is locked while preparing, and a result that comes after closing is dropped', async () => {
    let finish: (value: unknown) => void = () => {};
    const slow = sources({ studentNames: async () => [], dbStats: () => new Promise((resolve) => (finish = resolve)) });
    const { rerender } = renderDialog({ sources: slow });
    fireEvent.click(screen.getByRole('checkbox', { name: /Include diagnostics/ }));
    const box = screen.getByRole('checkbox', { name: /Include diagnostics/ }) as HTMLInputElement;
    expect(box.disabled).toBe(true);
    expect(box.checked).toBe(true);
    expect(screen.getByText('Preparing diagnostics…')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    await act(async () => finish(DB_STATS));
    rerender(
      <ToastHost>
        <FeedbackDialog currentScreen="picker" externalOpen onClose={() => {}} sources={slow} feedbackAddress={SERVICE} />
      </ToastHost>,
    );
    const again = screen.getByRole('checkbox', { name: /Include diagnostics/ }) as HTMLInputElement;
    expect(again.checked).toBe(false);
    expect(screen.queryByRole('button', { name: "Review what's included" })).toBeNull();
  });

  test('nothing collected: a toast, and the box stays unchecked', async () => {
    const empty = sources({
      studentNames: async () => [],
      systemInfo: async () => null,
      dbStats: async () => null,
      recentLogs: async () => null,
      sendToPhoneFailures: () => [],
    });
    renderDialog({ sources: empty });
    fireEvent.click(screen.getByRole('checkbox', { name: /Include diagnostics/ }));
    expect(await screen.findByText("Couldn't gather diagnostics: nothing was collected")).toBeTruthy();
    expect((screen.getByRole('checkbox', { name: /Include diagnostics/ }) as HTMLInputElement).checked).toBe(false);
  });
});
