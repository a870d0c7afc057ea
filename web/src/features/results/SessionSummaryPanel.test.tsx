// The session summary panel as the practitioner meets it: what it shows while
// a draft runs, after a stop and on a summary, read through its roles.
import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, expect, test, vi } from 'vitest';
import { SessionSummaryPanel, STOPPED_NOTE } from './SessionSummaryPanel';
import type { SessionSummaryDraft } from './summaryDraft/useSessionSummaryDraft';

afterEach(cleanup);

const state = (overrides: Partial<SessionSummaryDraft> = {}): SessionSummaryDraft => ({
  aiSummary: '',
  provenance: null,
  sourceHash: null,
  aiStale: false,
  aiRun: null,
  aiHistory: [],
  aiSummaryLoading: false,
  aiSummaryError: null,
  notReady: false,
  stopped: false,
  streamed: '',
  step: null,
  aiEnabled: true,
  canDraftAISummary: true,
  hydrated: true,
  generate: vi.fn(async () => undefined),
  stop: vi.fn(),
  edit: vi.fn(),
  ...overrides,
});

const panel = (draft: SessionSummaryDraft) => render(<SessionSummaryPanel opener="Sam was observed." dataText="Off task 50%." draft={draft} />);
const region = () => screen.getByRole('region', { name: 'Session summary' });

test('a running draft shows its step and its text as text, and Stop drafting stops it', () => {
  const draft = state({ aiSummaryLoading: true, step: 'rewriting', streamed: 'Sam <b>read</b>.' });
  panel(draft);
  expect(within(region()).getByRole('status').textContent).toBe('Revising the draft…');
  const streamed = region().querySelector('.cv-summary-streamed')!;
  expect(streamed.textContent).toBe('Sam <b>read</b>.');
  expect(streamed.children).toHaveLength(0);
  fireEvent.click(within(region()).getByRole('button', { name: 'Stop drafting' }));
  expect(draft.stop).toHaveBeenCalledOnce();
  expect(within(region()).queryByRole('button', { name: 'Draft with AI' })).toBeNull();
});

test.each([
  ['a stopped first draft', { stopped: true }, [STOPPED_NOTE], ['Draft with AI']],
  ['a failure', { aiSummaryError: 'Couldn\u2019t generate a draft. Try again.' }, ['Couldn\u2019t generate a draft. Try again.'], ['Retry', 'Draft with AI']],
  ['the local AI off', { aiEnabled: false }, [], ['Set up AI to draft a fuller summary']],
] as [string, Partial<SessionSummaryDraft>, string[], string[]][])('the data summary offers the draft controls after %s', (_case, overrides, texts, buttons) => {
  panel(state(overrides));
  for (const text of texts) expect(region().textContent).toContain(text);
  for (const name of buttons) expect(within(region()).getByRole('button', { name })).toBeTruthy();
  expect(region().textContent).toContain('Sam was observed. Off task 50%.');
});

test('a shown summary switches views, and Regenerate asks before replacing it, naming lost edits', () => {
  const draft = state({ aiSummary: 'The earlier summary.' });
  panel(draft);
  const views = within(region()).getByRole('group', { name: 'Session summary view' });
  expect(within(views).getByRole('button', { name: 'AI draft' }).getAttribute('aria-pressed')).toBe('true');
  expect(region().textContent).toContain('The earlier summary.');

  fireEvent.click(within(region()).getByRole('button', { name: 'Edit' }));
  fireEvent.change(within(region()).getByRole('textbox', { name: 'AI draft' }), { target: { value: 'Typed.' } });
  expect(draft.edit).toHaveBeenCalledWith('Typed.');
  fireEvent.click(within(region()).getByRole('button', { name: 'Done editing' }));
  fireEvent.click(within(region()).getByRole('button', { name: 'Regenerate' }));
  const dialog = screen.getByRole('alertdialog', { name: 'Regenerate?' });
  expect(dialog.textContent).toContain('You have edits that will be lost. Regenerate anyway?');
  fireEvent.click(within(dialog).getByRole('button', { name: 'Regenerate' }));
  expect(draft.generate).toHaveBeenCalledOnce();

  fireEvent.click(within(views).getByRole('button', { name: 'Data' }));
  expect(region().textContent).toContain('Sam was observed. Off task 50%.');
});

test.each([
  ['the local AI on', true, 'Regenerate', true],
  ['the local AI off', false, 'Turn on AI', false],
])('a summary drafted from data corrected since says so, with %s', (_case, aiEnabled, remedy, offersRegenerate) => {
  const draft = state({ aiSummary: 'The earlier summary.', aiStale: true, aiEnabled });
  panel(draft);
  const banner = region().querySelector('.cv-summary-stale')!;
  expect(banner.querySelector('p')!.textContent).toBe(
    `Data changed since this summary was generated. You corrected coded data, so the figures and claims below may no longer match. ${remedy} to update the figures and prose before citing or exporting.`,
  );
  expect(banner.querySelector('strong')!.textContent).toBe('Data changed since this summary was generated.');
  const button = within(banner as HTMLElement).queryByRole('button', { name: 'Regenerate' });
  expect(button !== null).toBe(offersRegenerate);
  if (button) {
    fireEvent.click(button);
    fireEvent.click(within(screen.getByRole('alertdialog', { name: 'Regenerate?' })).getByRole('button', { name: 'Regenerate' }));
    expect(draft.generate).toHaveBeenCalledOnce();
  }
});

test('a summary whose data is unchanged shows no banner', () => {
  panel(state({ aiSummary: 'The earlier summary.' }));
  expect(region().querySelector('.cv-summary-stale')).toBeNull();
});

test.each([
  ['coded intervals', true, 'AI draft Written by your local model. Figures are computed from your coded intervals. Review the draft before using it in a report.'],
  ['no coded intervals', false, 'AI draft Written by your local model. Review the draft before using it in a report.'],
] as [string, boolean, string][])('the caption of a session with %s', (_case, codedIntervals, caption) => {
  render(<SessionSummaryPanel opener="Sam was observed." dataText="Off task 50%." draft={state({ aiSummary: 'A summary.' })} codedIntervals={codedIntervals} />);
  expect(region().querySelector('.cv-summary-caption p')!.textContent).toBe(caption);
});

test('a session with a write-up shows it as text, a table named, with Open write-up; where nothing can be put in, Open editor', () => {
  const onOpenWriteUp = vi.fn();
  render(
    <SessionSummaryPanel
      opener="Sam was observed."
      dataText="Off task 50%."
      draft={state({ aiSummary: 'A summary.' })}
      writeUp={[
        { kind: 'heading', text: 'Observation' },
        { kind: 'paragraph', text: 'Sam read aloud.' },
        { kind: 'table', text: 'Table shown in the write-up.' },
      ]}
      onOpenWriteUp={onOpenWriteUp}
    />,
  );
  const views = within(region()).getByRole('group', { name: 'Session summary view' });
  expect(within(views).getAllByRole('button').map((b) => b.textContent)).toEqual(['Write-up', 'AI draft', 'Data']);
  // The AI draft cannot go into a finished write-up from here: the editor is offered instead, and no Edit beside a write-up.
  expect(within(region()).queryByRole('button', { name: 'Use in write-up' })).toBeNull();
  expect(within(region()).queryByRole('button', { name: 'Edit' })).toBeNull();
  fireEvent.click(within(region()).getByRole('button', { name: 'Open editor' }));
  expect(onOpenWriteUp).toHaveBeenCalledTimes(1);

  fireEvent.click(within(views).getByRole('button', { name: 'Write-up' }));
  const shown = region().querySelector('.cv-summary-writeup')!;
  expect([...shown.querySelectorAll('p')].map((p) => p.textContent)).toEqual(['Observation', 'Sam read aloud.', 'Table shown in the write-up.']);
  expect(shown.querySelector('strong')!.textContent).toBe('Observation');
  fireEvent.click(within(region()).getByRole('button', { name: 'Open write-up' }));
  expect(onOpenWriteUp).toHaveBeenCalledTimes(2);
});
