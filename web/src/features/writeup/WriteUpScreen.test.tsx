// A session's write-up opened from its results screen, over the stored
// session: the introduction is drawn from the session, what is written lands
// on the session with its plain text and status, and leaving right after
// typing loses nothing.
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, expect, test } from 'vitest';
import type { SessionRecord } from '../../data/records/session';
import { storage } from '../../data/storage';
import ResultsScreen from '../results/ResultsScreen';
import { INSERT_INTRODUCTION_LABEL } from './WriteUpEditor';
import { FINAL_LABEL, FINALIZE_LABEL, REOPEN_LABEL, UNSUPPORTED_TEXT } from './WriteUpScreen';

afterEach(cleanup);

const INTRODUCTION =
  'On 03/02/2026, Sam was observed from 9:00 AM to 9:02 AM in the Library. Data were collected on off-task behavior using 20-second partial interval recording. Each interval was scored for whether the behavior occurred at any point during it.';

async function storedSession(): Promise<SessionRecord> {
  const session: SessionRecord = {
    id: crypto.randomUUID(),
    studentId: 'st-writeup',
    studentName: 'Sam Lee',
    date: new Date(2026, 2, 2, 9, 0).toISOString(),
    method: 'PARTIAL_INTERVAL',
    behaviors: [{ name: 'Off task' }],
    context: 'Library',
    intervalSec: 20,
    duration: 120,
    observationDuration: 120,
    data: [[true], [false], [true], [false], [false], [false]],
    pauses: [],
  };
  await storage.sessions.save(session);
  return (await storage.sessions.get(String(session.id)))!;
}

const read = async (id: unknown) => (await storage.sessions.get(String(id)))!;

async function openWriteUp(session: SessionRecord) {
  render(<ResultsScreen session={session} openedFromHistory onBack={() => undefined} />);
  fireEvent.click(screen.getAllByRole('button', { name: 'Open write-up' })[0]);
  // The editor is loaded with its screen, and its button is enabled once the editor is ready; on a busy machine that takes longer than a second.
  const insert = await screen.findByRole('button', { name: INSERT_INTRODUCTION_LABEL });
  await waitFor(() => expect(insert).toHaveProperty('disabled', false));
  return insert;
}

test('the introduction of the session is stored with its plain text, and finalizing makes the write-up read-only', async () => {
  const session = await storedSession();
  const insert = await openWriteUp(session);
  expect(screen.getByText('Sam Lee · Partial Interval · 9:00–9:02 AM · 2 min')).toBeTruthy();
  fireEvent.click(insert);
  expect(screen.getByRole('textbox', { name: 'Write-up' }).textContent).toBe(INTRODUCTION);
  await waitFor(async () => expect((await read(session.id)).writeUpPlainText).toBe(INTRODUCTION));
  const stored = await read(session.id);
  expect(JSON.parse(String(stored.writeUpDraft))).toEqual({ type: 'doc', content: [{ type: 'paragraph', content: [{ type: 'text', text: INTRODUCTION }] }] });
  expect(stored.writeUpStatus).toBe('draft');
  expect(Number.isNaN(Date.parse(String(stored.writeUpUpdatedAt)))).toBe(false);
  expect(screen.getByRole('status').textContent).toBe('Saved');

  await act(async () => fireEvent.click(screen.getByRole('button', { name: FINALIZE_LABEL })));
  await screen.findByText(FINAL_LABEL);
  expect((await read(session.id)).writeUpStatus).toBe('complete');
  expect((screen.getByRole('button', { name: INSERT_INTRODUCTION_LABEL }) as HTMLButtonElement).disabled).toBe(true);

  await act(async () => fireEvent.click(screen.getByRole('button', { name: REOPEN_LABEL })));
  await screen.findByRole('button', { name: FINALIZE_LABEL });
  expect((await read(session.id)).writeUpStatus).toBe('draft');
  // The first opening loads the editor's module, which a loaded machine takes a while to do.
}, 30_000);

test('"Use in write-up" on the session summary opens the write-up with the findings in it, stored like anything typed', async () => {
  const session = await storedSession();
  render(<ResultsScreen session={session} openedFromHistory onBack={() => undefined} />);
  const card = screen.getByRole('region', { name: 'Session summary' });
  expect(card.textContent).toContain('Sam was observed in the Library on March 2, 2026, from 9:00 to 9:02 AM using 20-second partial interval recording. Off-task behavior was recorded in 2 of 6 scored intervals (33%).');
  fireEvent.click(within(card).getByRole('button', { name: 'Use in write-up' }));
  const findings = 'Sam was observed for 2 minutes using partial interval recording with 20-second intervals. Off-task behavior was recorded in 2 of 6 scored intervals (33%).';
  await waitFor(() => expect(screen.getByRole('textbox', { name: 'Write-up' }).textContent).toBe(findings));
  await waitFor(async () => expect((await read(session.id)).writeUpPlainText).toBe(findings));
  // Put in once: leaving and opening the write-up again shows it as stored, not twice.
  await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Back' })));
  fireEvent.click((await screen.findAllByRole('button', { name: 'Open write-up' }))[0]);
  await waitFor(() => expect(screen.getByRole('textbox', { name: 'Write-up' }).textContent).toBe(findings));
}, 30_000);

test('going back at once after writing still stores the write-up, and opening it again shows it', async () => {
  const session = await storedSession();
  fireEvent.click(await openWriteUp(session));
  await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Back' })));
  const reopen = (await screen.findAllByRole('button', { name: 'Open write-up' }))[0];
  expect((await read(session.id)).writeUpPlainText).toBe(INTRODUCTION);

  fireEvent.click(reopen);
  await screen.findByRole('button', { name: INSERT_INTRODUCTION_LABEL });
  expect(screen.getByRole('textbox', { name: 'Write-up' }).textContent).toBe(INTRODUCTION);
}, 30_000);

test('Escape outside the document closes the write-up after writing it; inside the document it does not', async () => {
  const session = await storedSession();
  fireEvent.click(await openWriteUp(session));
  fireEvent.keyDown(screen.getByRole('textbox', { name: 'Write-up' }), { key: 'Escape' });
  expect(screen.queryAllByRole('button', { name: 'Open write-up' })).toEqual([]);
  await act(async () => fireEvent.keyDown(screen.getByRole('button', { name: INSERT_INTRODUCTION_LABEL }), { key: 'Escape' }));
  await screen.findAllByRole('button', { name: 'Open write-up' });
  expect((await read(session.id)).writeUpPlainText).toBe(INTRODUCTION);
}, 30_000);

test('a stored write-up with content outside the format is shown as text and never written over', async () => {
  const session = await storedSession();
  const draft = JSON.stringify({
    type: 'doc',
    content: [{ type: 'paragraph', content: [{ type: 'text', text: 'Kept.' }] }, { type: 'table', content: [] }],
  });
  await storage.sessions.update(String(session.id), { writeUpDraft: draft, writeUpPlainText: 'Kept.', writeUpStatus: 'draft' });
  render(<ResultsScreen session={await read(session.id)} openedFromHistory onBack={() => undefined} />);
  fireEvent.click(screen.getAllByRole('button', { name: 'Open write-up' })[0]);
  expect((await screen.findByRole('note')).textContent).toBe(UNSUPPORTED_TEXT);
  expect(screen.getByRole('document', { name: 'Write-up' }).textContent).toContain('Kept.');
  expect(screen.queryByRole('button', { name: INSERT_INTRODUCTION_LABEL })).toBeNull();
  await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Back' })));
  expect((await read(session.id)).writeUpDraft).toBe(draft);
}, 30_000);

test('beside an ABC session’s write-up its entries stand as cards; a quote goes into the write-up and is stored', async () => {
  const entry = (id: string, elapsed: number, behaviors: string[], antecedent: string, consequence: string) => ({
    id,
    elapsed,
    timestamp: new Date(2026, 2, 2, 9, 0).getTime() + elapsed * 1000,
    behaviors,
    antecedent: { tags: ['Task/direction given'], text: antecedent },
    consequence: { tags: ['Adult attention given'], text: consequence },
    behaviorDescription: '',
  });
  const session: SessionRecord = {
    id: crypto.randomUUID(),
    studentId: 'st-writeup-abc',
    studentName: 'Sam Lee',
    date: new Date(2026, 2, 2, 9, 0).toISOString(),
    method: 'ABC',
    behaviors: [{ name: 'Calling out', definition: 'Speaks without being called on.' }, { name: 'Out of seat' }],
    duration: 600,
    observationDuration: 600,
    abcEntries: [entry('e1', 30, ['Calling out'], 'the bell rang', 'peers laughed'), entry('e2', 90, ['Out of seat'], 'math began', 'the aide came over')],
  };
  await storage.sessions.save(session);
  await openWriteUp((await storage.sessions.get(String(session.id)))!);
  const rail = screen.getByRole('complementary', { name: 'Session data' });
  // All behaviours have entries, so the rail shows the first one with entries: its definition and its entries only.
  expect(rail.querySelector('[aria-label="Behavior Definition"]')?.textContent).toContain('Calling out Speaks without being called on.');
  expect(screen.queryByRole('button', { name: /Quote entry: When math began/ })).toBeNull();
  fireEvent.click(screen.getByRole('button', { name: 'Quote entry: When the bell rang, peers laughed.' }));
  expect(screen.getByRole('textbox', { name: 'Write-up' }).textContent).toBe('When the bell rang, peers laughed.');
  expect(screen.getByRole('button', { name: 'Quoted: When the bell rang, peers laughed.' })).toHaveProperty('disabled', true);
  await waitFor(async () => expect((await read(session.id)).writeUpPlainText).toBe('When the bell rang, peers laughed.'));

  // A tag on a card opens the chooser of the table; "Remove tag" takes it off the stored entry.
  fireEvent.click(within(rail).getByRole('button', { name: 'Adult attention given' }));
  const chooser = await within(rail).findByRole('dialog', { name: 'Change tag Adult attention given' });
  fireEvent.click(within(chooser).getByRole('option', { name: 'Remove tag' }));
  await waitFor(async () => expect(((await read(session.id)).abcEntries as { consequence: { tags: string[] } }[])[0].consequence.tags).toEqual([]));
  await waitFor(() => expect(within(rail).queryByRole('dialog')).toBeNull());
});
