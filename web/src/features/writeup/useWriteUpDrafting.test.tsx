// The drafting actions of a write-up editor against a scripted native side
// and a real editor: an event write-up lands with its provenance and goes
// inline after the one before, a redraft replaces its own passage, session
// write-ups count up oldest first with their timeline warnings shown as text,
// and a stop or a failure leaves the document as it was.
import type { Editor } from '@tiptap/core';
import { act, cleanup, render, screen, waitFor } from '@testing-library/react';
import { useState } from 'react';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { removeFakeShell } from '../../ipc/testing/fakeShell';
import { AiRunManager, progressText } from '../llm';
import { installScriptedEngine, type ScriptedEngine } from '../llm/testing/scriptedEngine';
import { captureEvent } from '../../shared/telemetry/analytics';
import { ObservationDraftStatus } from './observationDrafting';
import { EVENT_FAILED_LEAD, useWriteUpDrafting, type WriteUpDrafting, type WriteUpDraftingOptions } from './useWriteUpDrafting';
import WriteUpEditor from './WriteUpEditor';
import { paragraph, type WriteUpDoc } from './writeUpDocument';
import { abcSession } from './writeUpSessions.fixture';

vi.mock('../../shared/telemetry/analytics', () => ({ captureEvent: vi.fn() }));

type Row = Record<string, unknown>;
type Host = Omit<WriteUpDraftingOptions, 'editor' | 'manager' | 'loadSettings' | 'loadReview'>;

let engine: ScriptedEngine;
let manager: AiRunManager;
let editor: Editor | null;
let drafting: WriteUpDrafting;

// One scripted native side for the file: the provider keeps the shell it first met.
beforeAll(() => {
  engine = installScriptedEngine();
  engine.webTexts = { 'web.writeup_v7.event_atom_system': 'Write one event.', 'web.writeup_v7.session_paragraph_system': 'Write the session.' };
});

afterAll(removeFakeShell);

beforeEach(() => {
  Object.assign(engine, { tokens: [], script: [], outcome: 'reply' });
  engine.generations.length = 0;
  engine.shell.calls.length = 0;
  manager = new AiRunManager();
  editor = null;
  vi.mocked(captureEvent).mockClear();
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const settings = async () => ({ enabled: true, provider: 'llamacpp' as const, model: 'qwen3.5:9b' });

function Harness({ host, initialDoc }: { host: Host; initialDoc: WriteUpDoc }) {
  const [ready, setReady] = useState<Editor | null>(null);
  drafting = useWriteUpDrafting({ ...host, editor: ready, manager, loadSettings: settings, loadReview: async () => true });
  return (
    <>
      <ObservationDraftStatus drafting={drafting} />
      <WriteUpEditor initialDoc={initialDoc} readOnly={false} introduction={() => ''} onChange={() => {}} onReady={(e) => ((editor = e), setReady(e))} />
    </>
  );
}

async function mount(host: Host, initialDoc: WriteUpDoc = { type: 'doc', content: [paragraph('Typed first.')] }) {
  const view = render(<Harness host={host} initialDoc={initialDoc} />);
  await waitFor(() => expect(drafting.aiEnabled && editor !== null).toBe(true));
  return { rerender: (next: Host) => view.rerender(<Harness host={next} initialDoc={initialDoc} />) };
}

const observation = (session: Row = abcSession()): Host => ({
  surface: 'writeup-observation',
  origin: 'writeup-observation:session-1',
  student: { id: 'student-1', name: 'Sam Rivera', pronouns: 'he/him' },
  sessions: [session],
  openSessionId: 'session-1',
});

/** Each block's type and text, with the insert ids and sources of its drafted text. */
interface StoredNode {
  type: string;
  text?: string;
  content?: StoredNode[];
  marks?: { type: string; attrs: Record<string, string> }[];
}

function blocks() {
  return ((editor!.getJSON() as StoredNode).content ?? []).map((block) => ({
    type: block.type,
    text: (block.content ?? []).map((node) => node.text ?? '').join(''),
    drafted: (block.content ?? []).flatMap((node) => (node.marks ?? []).filter((m) => m.type === 'trackedInsertMark').map((m) => m.attrs)),
  }));
}

const captured = () => vi.mocked(captureEvent).mock.calls.map(([event, properties]) => [event, properties?.kind, properties?.surface, properties?.mode]);

describe('an event write-up', () => {
  it('lands at the end of the write-up with its provenance, and the next one goes inline after it', async () => {
    await mount(observation());
    expect(drafting.writeStatusOf('session-1', 'e1')).toBe('available');
    engine.script = [['Sam left his desk\n', ' and ran into the hallway.'], ['The teacher <em>redirected</em> Sam.']];

    let done!: Promise<void>;
    act(() => void (done = drafting.writeEvent('session-1', 'e1')));
    await waitFor(() => expect(drafting.writeStatusOf('session-1', 'e1')).toBe('pending'));
    expect(drafting.writeStatusOf('session-1', 'e2')).toBe('disabled');
    await act(() => done);

    const [typed, drafted] = blocks();
    expect(typed).toEqual({ type: 'paragraph', text: 'Typed first.', drafted: [] });
    expect(drafted.text).toBe('Sam left his desk and ran into the hallway.');
    const { insertEventAtoms } = await digests();
    expect(drafted.drafted).toEqual([
      { insertId: expect.stringMatching(/^[0-9a-f-]{36}$/), sourceBlock: 'event', sourceSessionId: 'session-1', sourceEntryId: 'e1', sourceDigest: insertEventAtoms.get('e1')!.digest },
    ]);
    expect(drafting.writeStatusOf('session-1', 'e1')).toBe('inserted');
    expect(manager.runOf('writeup-observation:session-1')).toMatchObject({ kind: 'editor_event', plan: ['fba_event'], status: 'ready', sessionId: 'session-1', model: 'qwen3.5:9b' });
    expect(engine.argsOf('begin_serving_request')[0]).toEqual({ task: 'event_atom', model: 'qwen3.5:9b' });

    await act(() => drafting.writeEvent('session-1', 'e2'));
    const after = blocks();
    expect(after).toHaveLength(2);
    // Model text is text: the tag stays as written, as characters.
    expect(after[1].text).toBe('Sam left his desk and ran into the hallway. The teacher <em>redirected</em> Sam.');
    expect(after[1].drafted.map((a) => a.sourceEntryId)).toEqual(['e1', 'e2']);
    expect(document.querySelector('.ProseMirror em')).toBeNull();
    expect(captured()).toEqual([
      ['writeup_generated', 'abc_event', 'writeup-observation', 'first'],
      ['writeup_generated', 'abc_event', 'writeup-observation', 'first'],
    ]);
  });

  it('once its entry changed, is offered again and its redraft replaces its own passage', async () => {
    const view = await mount(observation());
    engine.script = [['Sam left his desk.'], ['Sam left his desk again.']];
    await act(() => drafting.writeEvent('session-1', 'e1'));
    const first = blocks()[1].drafted[0].insertId;

    const edited = abcSession({ abcEntries: (abcSession().abcEntries as Row[]).map((e) => (e.id === 'e1' ? { ...e, behaviorDescription: 'walked to the door' } : e)) });
    view.rerender(observation(edited));
    await waitFor(() => expect(drafting.writeStatusOf('session-1', 'e1')).toBe('stale'));
    await act(() => drafting.writeEvent('session-1', 'e1', { rewrite: true }));

    const after = blocks();
    expect(after.map((b) => b.text)).toEqual(['Typed first.', 'Sam left his desk again.']);
    expect(after[1].drafted).toHaveLength(1);
    expect(after[1].drafted[0].insertId).not.toBe(first);
    expect(drafting.writeStatusOf('session-1', 'e1')).toBe('inserted');
    expect(manager.runOf('writeup-observation:session-1')).toMatchObject({ rewrite: true, status: 'ready' });
    expect(captured().map((c) => c[3])).toEqual(['first', 'regenerate']);
  });

  it.each([
    { ending: 'a stop', outcome: 'hold' as const, notice: 'Drafting stopped. Nothing added.', sent: [] },
    // A failure says its reason and what to do, not only that it failed.
    {
      ending: 'a failure',
      outcome: { fail: 'engine exited unexpectedly' },
      notice: `${EVENT_FAILED_LEAD} Local AI crashed unexpectedly. It will restart automatically on the next request. Try again.`,
      sent: ['writeup_failed'],
    },
  ])('after $ending, leaves the document as it was and says so as text', async ({ outcome, notice, sent }) => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await mount(observation());
    const before = editor!.getJSON();
    engine.tokens = ['Sam '];
    engine.outcome = outcome;
    let done!: Promise<void>;
    act(() => void (done = drafting.writeEvent('session-1', 'e1')));
    if (outcome === 'hold') {
      await waitFor(() => expect(screen.getByRole('button', { name: 'Stop drafting' })).toBeTruthy());
      await waitFor(() => expect(engine.generations).toHaveLength(1));
      act(() => screen.getByRole('button', { name: 'Stop drafting' }).click());
    }
    await act(() => done);
    expect(editor!.getJSON()).toEqual(before);
    expect(screen.getByText(notice).children).toHaveLength(0);
    expect(drafting.writeStatusOf('session-1', 'e1')).toBe('available');
    expect(captured().map((c) => c[0])).toEqual(sent);
  });
});

describe('session write-ups', () => {
  const earlier = () => abcSession({ id: 'session-0', date: '2026-03-01T09:05:00', abcEntries: [(abcSession().abcEntries as Row[])[0]] });
  const fba = (selected: string[]): Host => ({
    surface: 'writeup-fba',
    origin: 'writeup-fba:student-1',
    student: { id: 'student-1', name: 'Sam Rivera', pronouns: 'he/him' },
    sessions: [abcSession(), earlier()],
    selectedSessionIds: selected,
    sessionHeading: (s) => `Session ${String(s.id)}`,
  });

  it('write the selected sessions oldest first, count up, and show the timeline check as text', async () => {
    const records: Record<string, unknown> = {};
    await mount({ ...fba(['session-1', 'session-0']), onSessionInserted: (id, record) => (records[id] = record) });
    engine.script = [['I observed Sam.\n\nHe returned.'], ['Sam worked <b>quietly</b>.']];
    const counted: string[] = [];
    manager.subscribe(() => {
      const run = manager.current();
      if (run?.counter && counted.at(-1) !== progressText(run)) counted.push(progressText(run));
    });

    await act(() => drafting.writeSessions());
    expect(counted).toEqual(['Writing up session 1 of 2…', 'Writing up session 2 of 2…']);
    expect(blocks().map((b) => [b.type, b.text])).toEqual([
      ['paragraph', 'Typed first.'],
      ['heading', 'Session session-0'],
      ['paragraph', 'I observed Sam.'],
      ['paragraph', 'He returned.'],
      ['heading', 'Session session-1'],
      ['paragraph', 'Sam worked <b>quietly</b>.'],
    ]);
    const inserts = [...new Set(blocks().flatMap((b) => b.drafted.map((a) => `${a.insertId}/${a.sourceSessionId}`)))];
    expect(inserts.map((i) => i.split('/')[1])).toEqual(['session-0', 'session-1']);
    expect(Object.keys(records)).toEqual(inserts.map((i) => i.split('/')[0]));
    expect(manager.runOf('writeup-fba:student-1')).toMatchObject({ kind: 'fba_sessions', plan: ['fba_session', 'fba_session'], studentFirstName: 'Sam', status: 'ready', unitsDone: 2 });

    const warning = document.querySelector('.cv-writeup-drafting-notice')!;
    expect(warning.textContent).toBe(
      'Timeline check (Mar 2): note "walked back in from the hallway" (60s) resolves event #1 "left desk, ran out into the hallway" (130s) but is stamped 70s earlier — resolution-before-event inversion (#3510)',
    );
    expect(warning.children).toHaveLength(0);
    expect(captured()).toEqual([['writeup_generated', 'abc_sessions', 'writeup-fba', 'first']]);
    expect(vi.mocked(captureEvent).mock.calls[0][1]).toMatchObject({ count: 2 });

    // Both written: nothing is left to write.
    await act(() => drafting.writeSessions());
    expect(screen.getByText('Every selected session is already written up')).toBeTruthy();
  });

  it('stopped after the first, keep the one written and say how many of how many', async () => {
    await mount(fba(['session-1', 'session-0']));
    engine.script = [['The first session.'], 'hold'];
    let done!: Promise<void>;
    act(() => void (done = drafting.writeSessions()));
    await waitFor(() => expect(engine.generations).toHaveLength(2));
    act(() => drafting.stop());
    await act(() => done);
    expect(blocks().map((b) => b.text)).toEqual(['Typed first.', 'Session session-0', 'The first session.']);
    expect(screen.getByText('Drafting stopped. 1 of 2 session write-ups added to the document.')).toBeTruthy();
    expect(captured()).toEqual([]);
  });
});

async function digests() {
  const { buildEventAtomInputs } = await import('./writeUpInputs');
  return { insertEventAtoms: buildEventAtomInputs(abcSession(), 'he/him') };
}
