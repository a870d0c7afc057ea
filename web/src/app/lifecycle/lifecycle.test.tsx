import { act, cleanup, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { invalidateAllCaches } from '../../data/dataCache';
import { installFakeShell } from '../../ipc/testing/fakeShell';
import type { Row } from '../../data/runtime';
import { checkMenuState, computeRecentRecord, createReportChain, EMPTY_RECENT, NativeMenuBridge, type MenuStateReport } from './menuBridge';
import { NativeMenuProvider, useNativeMenuExport, useNativeMenuGuard, useNativeMenuHost } from '../../shared/nativeMenu';
import { ObservationActivityProvider, useMarkObservationActive, useObservationActive } from '../../shared/observationActivity';
import {
  createCloseGuard,
  QUIT_TEXTS,
  QuitGuard,
  registerPendingSave,
  restartToUpdate,
  runWithCloseGuard,
  type InterviewRecording,
  type PendingSaveHandle,
} from './quitGuard';
import { setUpdateDeliveryState } from './updateDelivery';
import { matchShortcut, type ShortcutEntry } from './keyboardShortcuts';

// One fake shell for the file: the page decides once per load how it calls.
let answer: (command: string, args: unknown) => unknown = () => null;
const shell = installFakeShell((command, args) => answer(command, args));
const calls = (name?: string) => shell.calls.filter((c) => !name || c.command === name);
const commandNames = () => shell.calls.map((c) => c.command);

beforeEach(() => {
  shell.calls.length = 0;
  answer = () => null;
  setUpdateDeliveryState({ kind: 'none' });
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const idle: InterviewRecording = { isActive: false, status: 'idle' };

describe('the close guard', () => {
  test.each([
    ['nothing active', idle, false, null],
    ['a recording interview', { isActive: true, status: 'recording' }, false, QUIT_TEXTS.recording],
    ['a paused interview', { isActive: true, status: 'paused' }, true, QUIT_TEXTS.recording],
    ['an interview being imported', { isActive: true, status: 'importing' }, false, QUIT_TEXTS.saving],
    ['an observation', idle, true, QUIT_TEXTS.observation],
  ] as [string, InterviewRecording, boolean, string | null][])('with %s asks %s', async (_label, interview, observation, text) => {
    const asked: string[] = [];
    for (const yes of [true, false]) {
      const ran: boolean[] = [];
      const guard = createCloseGuard({
        confirm: async (t) => (asked.push(t), yes),
        observationActive: () => observation,
        interviewRecording: () => interview,
      });
      await guard(({ guarded }) => ran.push(guarded));
      if (text === null) expect(ran).toEqual([false]);
      else expect(ran).toEqual(yes ? [true] : []);
    }
    expect(asked).toEqual(text === null ? [] : [text, text]);
  });

  test('flushes a pending save first and carries whether a dialog was shown', async () => {
    for (const dialogShown of [false, true]) {
      let flushed: ((r: { dialogShown: boolean }) => void) | null = null;
      const handle: PendingSaveHandle = { hasPendingSave: () => true, requestClose: (c) => (flushed = c) };
      const unregister = registerPendingSave(handle);
      const ran: boolean[] = [];
      const guard = createCloseGuard({ confirm: async () => true, observationActive: () => false, interviewRecording: () => idle });
      await guard(({ guarded }) => ran.push(guarded));
      expect(ran).toEqual([]); // nothing before the save is through
      flushed!({ dialogShown });
      await Promise.resolve();
      expect(ran).toEqual([dialogShown]);
      unregister();
    }
  });
});

// The page as it is framed: the providers and the quit guard.
function Framed({ observing = false }: { observing?: boolean }) {
  return (
    <ObservationActivityProvider>
      <NativeMenuProvider>
        <QuitGuard />
        {observing && <Recording />}
      </NativeMenuProvider>
    </ObservationActivityProvider>
  );
}
function Recording() {
  useMarkObservationActive(true);
  return null;
}

const settle = () => act(async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve();
});

describe('the exit handshake', () => {
  test('acknowledges at once, then quits and installs a ready update', async () => {
    setUpdateDeliveryState({ kind: 'ready', version: '1.0.5', readyAt: 0, snoozedUntil: 0 });
    render(<Framed />);
    await settle();
    act(() => shell.emit('app-exit-requested', null));
    await settle();
    expect(commandNames()).toEqual(['ack_exit_request', 'set_setting', 'quit_app']);
    expect(calls('set_setting').map((c) => c.args)).toEqual([{ key: 'updateInstallIntent', value: { to: '1.0.5' }, isDemo: false }]);
    expect(calls('quit_app').map((c) => c.args)).toEqual([{ install: true }]);
  });

  test('with an observation running it asks, and a no leaves the application running', async () => {
    vi.useFakeTimers();
    setUpdateDeliveryState({ kind: 'ready', version: '1.0.5', readyAt: 0, snoozedUntil: 0 });
    let reply!: (yes: boolean) => void;
    answer = (command) => (command === 'plugin:dialog|ask' ? new Promise((r) => (reply = r)) : null);
    render(<Framed observing />);
    await settle();
    act(() => shell.emit('app-exit-requested', null));
    await settle();
    expect(commandNames()).toEqual(['ack_exit_request', 'plugin:dialog|ask']);
    expect(calls('plugin:dialog|ask')[0].args).toEqual({ title: 'Quit Corvane?', message: QUIT_TEXTS.observation, kind: 'warning' });
    // The user takes longer than the native answer wait: the request was acknowledged before asking.
    await act(() => vi.advanceTimersByTimeAsync(10_000));
    reply(false);
    await settle();
    expect(calls('quit_app')).toEqual([]);

    act(() => shell.emit('app-exit-requested', null));
    await settle();
    reply(true);
    await settle();
    // A quit that needed a warning never installs the update.
    expect(calls('quit_app').map((c) => c.args)).toEqual([{ install: false }]);
    expect(calls('set_setting')).toEqual([]);
  });

  test.each([
    ['ready', { kind: 'ready', version: '2.0.0', readyAt: 0, snoozedUntil: 0 }, ['set_setting', 'restart_app'], { install: true }],
    ['needsCopy', { kind: 'needsCopy', version: '2.0.0' }, ['request_copy_on_restart', 'restart_app'], { install: false }],
    ['none', { kind: 'none' }, ['restart_app'], { install: false }],
  ] as const)('restart to update with %s', async (_label, delivery, sequence, restartArgs) => {
    render(<Framed observing />);
    answer = (command) => (command === 'plugin:dialog|ask' ? true : null);
    await settle();
    setUpdateDeliveryState(delivery);
    await expect(restartToUpdate('card')).resolves.toBe(true);
    // The explicit restart installs a ready update even after the warning.
    expect(commandNames()).toEqual(['plugin:dialog|ask', ...sequence]);
    expect(calls('restart_app')[0].args).toEqual(restartArgs);
  });

  test('restart without a mounted guard fails', async () => {
    await expect(runWithCloseGuard(() => {})).rejects.toThrow('close guards are not mounted');
  });
});

describe('the observation flag', () => {
  function Probe({ seen }: { seen: boolean[] }) {
    seen.push(useObservationActive());
    return null;
  }
  test('follows the marking component and clears when it goes', async () => {
    const seen: boolean[] = [];
    const view = render(
      <ObservationActivityProvider>
        <Probe seen={seen} />
        <Recording />
      </ObservationActivityProvider>,
    );
    await settle();
    expect(seen.at(-1)).toBe(true);
    view.rerender(
      <ObservationActivityProvider>
        <Probe seen={seen} />
      </ObservationActivityProvider>,
    );
    await settle();
    expect(seen.at(-1)).toBe(false);
  });
});

describe('the menu registries', () => {
  test('the last registered export is current and a removed one gives way', async () => {
    const ran: string[] = [];
    let host!: ReturnType<typeof useNativeMenuHost>;
    function Host() {
      host = useNativeMenuHost();
      return null;
    }
    function Exporter({ name, value }: { name: string; value: boolean }) {
      useNativeMenuExport(value ? () => void ran.push(name) : null);
      return null;
    }
    function Guard() {
      useNativeMenuGuard((action) => ran.push('guarded') && action());
      return null;
    }
    const tree = (second: boolean, secondValue: boolean, guard: boolean) => (
      <NativeMenuProvider>
        <Host />
        <Exporter name="first" value />
        {second && <Exporter name="second" value={secondValue} />}
        {guard && <Guard />}
      </NativeMenuProvider>
    );
    const view = render(tree(true, true, false));
    await settle();
    host.runExport();
    expect(ran).toEqual(['second']);
    view.rerender(tree(true, false, false));
    await settle();
    expect(host.exportAvailable).toBe(false);
    view.rerender(tree(false, false, true));
    await settle();
    expect(host.exportAvailable).toBe(true);
    host.runExport();
    host.runGuarded(() => ran.push('navigated'));
    expect(ran).toEqual(['second', 'first', 'guarded', 'navigated']);
  });

  test('the host outside its provider says where it belongs', () => {
    function Lost() {
      useNativeMenuHost();
      return null;
    }
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(() => render(<Lost />)).toThrow('useNativeMenuHost must be used inside NativeMenuProvider');
  });
});

const session = (id: string, studentId: string, date: string, createdAt = ''): Row => ({ id, studentId, date, createdAt });
const student = (id: string, name: string): Row => ({ id, name });

describe('the recent record', () => {
  test.each([
    ['no sessions', [student('a', 'Ana')], [], EMPTY_RECENT],
    ['only undated sessions', [student('a', 'Ana')], [session('s1', 'a', 'not a date')], EMPTY_RECENT],
    ['sessions of students not on the roster', [student('a', 'Ana')], [session('s1', 'gone', '2024-01-01')], EMPTY_RECENT],
    [
      'students by their newest session, ties by name ignoring case and accents',
      [student('a', 'émile'), student('b', 'Bea'), student('c', 'Cy')],
      [session('s1', 'a', '2024-03-01'), session('s2', 'b', '2024-03-01'), session('s3', 'c', '2024-04-01'), session('s4', 'b', '2023-01-01')],
      { recentStudents: [{ id: 'c', name: 'Cy' }, { id: 'b', name: 'Bea' }, { id: 'a', name: 'émile' }], lastSessionId: 's3' },
    ],
    [
      'the same time decides the last session by creation, then by id',
      [student('a', 'Ana')],
      [session('s1', 'a', '2024-03-01', '2024-03-01T10:00'), session('s2', 'a', '2024-03-01', '2024-03-01T09:00'), session('s0', 'a', '2024-03-01', '2024-03-01T10:00')],
      { recentStudents: [{ id: 'a', name: 'Ana' }], lastSessionId: 's1' },
    ],
  ] as [string, Row[], Row[], unknown][])('%s', (_label, students, sessions, expected) => {
    expect(computeRecentRecord(students, sessions)).toEqual(expected);
  });

  test('keeps only the eight most recent of ten students', () => {
    const students = Array.from({ length: 10 }, (_, i) => student(`s${i}`, `Student ${i}`));
    const sessions = students.map((s, i) => session(`x${i}`, String(s.id), `2024-01-${String(10 + i)}`));
    const record = computeRecentRecord(students, sessions);
    expect(record.recentStudents.map((s) => s.id)).toEqual(['s9', 's8', 's7', 's6', 's5', 's4', 's3', 's2']);
  });
});

describe('menu state reports', () => {
  const state = (n: number): MenuStateReport => ({
    navigationLocked: false,
    exportAvailable: false,
    hasLastSession: n > 0,
    recentStudents: [],
    aiEnabled: n % 2 === 0,
  });

  test('go out one after another in the order they were made, and a refused one is skipped', async () => {
    const sent: number[] = [];
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    let release!: () => void;
    const first = new Promise<void>((r) => (release = r));
    const report = createReportChain(async (s) => {
      sent.push(Number(s.hasLastSession));
      if (sent.length === 1) await first;
    });
    void report(state(0));
    void report({ ...state(1), recentStudents: [{ id: '', name: 'x' }] }); // refused by the schema
    const last = report(state(1));
    await Promise.resolve();
    expect(sent).toEqual([0]);
    release();
    await last;
    expect(sent).toEqual([0, 1]);
    expect(errors.mock.calls[0][0]).toBe('[nativeMenu] set_menu_state failed:');
  });

  test('the bridge reports the locked navigation and ignores navigation events while locked', async () => {
    const summaries = [{ studentId: 'a', count: 1, lastDate: '2024-02-02', lastMethod: 'ABC', lastSessionId: 'x1', lastCreatedAt: '', methods: ['ABC'] }];
    invalidateAllCaches();
    answer = (command) => {
      if (command === 'list_students') return [{ id: 'a', name: 'Ana & Bo' }];
      if (command === 'list_student_session_summaries') return summaries;
      if (command === 'get_student') return { id: 'a', name: 'Ana & Bo' };
      if (command === 'get_setting') return { enabled: true };
      return null;
    };
    const picked: string[] = [];
    const bridge = (level: 'picker' | 'record') => (
      <ObservationActivityProvider>
        <NativeMenuProvider>
          <NativeMenuBridge
            level={level}
            goToPicker={() => picked.push('picker')}
            selectStudent={(s) => picked.push(String(s.id))}
            openSessionById={(id, view) => void picked.push(`${id}:${view}`)}
            openSettings={(r) => picked.push(`settings:${r.section}:${r.checkForUpdates}`)}
            openWhatsNew={() => picked.push('whats-new')}
          />
        </NativeMenuProvider>
      </ObservationActivityProvider>
    );
    const view = render(bridge('picker'));
    await settle();
    await settle();
    const reports = () => calls('set_menu_state').map((c) => (c.args as { state: MenuStateReport }).state);
    expect(reports().at(-1)).toEqual({
      navigationLocked: false,
      exportAvailable: false,
      hasLastSession: true,
      recentStudents: [{ id: 'a', name: 'Ana & Bo' }],
      aiEnabled: true,
    });
    for (const [event, payload] of [
      ['menu://new-session', null],
      ['menu://open-student', 'a'],
      ['menu://open-last-session', null],
      ['menu://check-updates', null],
    ] as const) {
      act(() => shell.emit(event, payload));
      await settle();
      await settle();
    }
    expect(picked).toEqual(['picker', 'a', 'x1:results', 'settings:about:true']);

    picked.length = 0;
    view.rerender(bridge('record'));
    await settle();
    await settle();
    expect(reports().at(-1)?.navigationLocked).toBe(true);
    for (const event of ['menu://new-session', 'menu://open-student', 'menu://open-last-session']) {
      act(() => shell.emit(event, 'a'));
      await settle();
      await settle();
    }
    expect(picked).toEqual([]);
  });
});

describe('keyboard shortcuts', () => {
  const entries: ShortcutEntry[] = [
    { key: 'n', code: 'KeyN', meta: true, handler: () => {}, description: 'New session' },
    { key: 'k', handler: () => {}, description: 'plain k', nativeInEditable: true },
  ];
  const input = document.createElement('input');
  test.each([
    ['Ctrl+N', { key: 'n', code: 'KeyN', ctrlKey: true }, document.body, 'New session'],
    ['Ctrl+N by key when the code is unusable', { key: 'N', code: 'Unidentified', ctrlKey: true }, document.body, 'New session'],
    ['Ctrl+Shift+N', { key: 'n', code: 'KeyN', ctrlKey: true, shiftKey: true }, document.body, null],
    ['plain N', { key: 'n', code: 'KeyN' }, document.body, null],
    ['plain k', { key: 'k', code: 'KeyK' }, document.body, 'plain k'],
    ['plain k in a text field', { key: 'k', code: 'KeyK' }, input, null],
    ['Ctrl+N in a text field', { key: 'n', code: 'KeyN', ctrlKey: true }, input, 'New session'],
  ] as [string, KeyboardEventInit, HTMLElement, string | null][])('%s', (_label, init, target, expected) => {
    const event = new KeyboardEvent('keydown', init);
    Object.defineProperty(event, 'target', { value: target });
    expect(matchShortcut(entries, event)?.description ?? null).toBe(expected);
  });
});

describe('the menu state report as the native side accepts it', () => {
  const valid = { navigationLocked: false, exportAvailable: true, hasLastSession: false, recentStudents: [{ id: 'a', name: 'Ana & Bo' }], aiEnabled: false };

  test('a valid report passes with only its own members', () => {
    expect(checkMenuState({ ...valid, extra: 1, recentStudents: [{ id: 'a', name: 'Ana & Bo', grade: 3 }] } as never)).toEqual(valid);
  });

  test.each([
    ['a flag that is not a boolean', { ...valid, aiEnabled: 'yes' }],
    ['nine recent students', { ...valid, recentStudents: Array.from({ length: 9 }, (_, i) => ({ id: `s${i}`, name: 'x' })) }],
    ['an empty student id', { ...valid, recentStudents: [{ id: '', name: 'x' }] }],
    ['a student without a name', { ...valid, recentStudents: [{ id: 'a' }] }],
    ['no list of students', { ...valid, recentStudents: null }],
  ])('%s is refused', (_name, state) => expect(() => checkMenuState(state as never)).toThrow(TypeError));
});
