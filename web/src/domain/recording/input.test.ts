// @vitest-environment node
import { describe, expect, test, vi } from 'vitest';
import { acceptDroppedAnswer, acceptPhoneCommand, assignBehaviorKeys, dispatchSessionCommand, interpretKey, type KeyContext } from './input';

function dispatcher(finished = false) {
  const seen: { cmd: string; input: unknown }[] = [];
  const warn = vi.fn();
  const handlers = {
    mark: (input: unknown) => seen.push({ cmd: 'mark', input }),
    pause: (input: unknown) => seen.push({ cmd: 'pause', input }),
    boom: () => {
      throw new Error('broken');
    },
  };
  const onHandlerError = vi.fn();
  const send = (raw: unknown) => dispatchSessionCommand(raw, handlers as never, { finished, warn, onHandlerError });
  return { seen, warn, send, onHandlerError };
}

describe('command dispatch', () => {
  test.each([0, 1.5, 'two', undefined, -1])('a mark with target %j is refused with the warning', (target) => {
    const d = dispatcher();
    expect(d.send({ v: 1, cmd: 'mark', target })).toBe(false);
    expect(d.warn).toHaveBeenCalledWith('[useSessionInput] mark missing valid target:', expect.anything());
    expect(d.seen).toEqual([]);
  });

  test.each([null, 'mark', 42, { v: 1 }, { cmd: 3 }, ['mark']])('malformed %j is refused with the warning', (raw) => {
    const d = dispatcher();
    expect(d.send(raw)).toBe(false);
    expect(d.warn).toHaveBeenCalledWith('[useSessionInput] ignored malformed command:', raw);
  });

  test('a mark reaches its handler with the behaviour index and only the members it may carry', () => {
    const d = dispatcher();
    d.send({ v: 2, cmd: 'mark', target: 2, subject: 'peer', ts_ms: 123, interval: 4, value: 'yes', _source: 'companion' });
    d.send({ v: 1, cmd: 'mark', target: 1, subject: 'teacher', ts_ms: '123' });
    expect(d.seen).toEqual([
      { cmd: 'mark', input: { bIdx: 1, target: 2, source: 'companion', subject: 'peer', ts_ms: 123, interval: 4, value: 'yes' } },
      { cmd: 'mark', input: { bIdx: 0, target: 1, source: 'keyboard' } },
    ]);
  });

  test('other commands pass whole with their source; unknown commands are refused silently', () => {
    const d = dispatcher();
    expect(d.send({ v: 1, cmd: 'pause', extra: 1 })).toBe(true);
    expect(d.send({ v: 1, cmd: 'dance' })).toBe(false);
    expect(d.seen).toEqual([{ cmd: 'pause', input: { v: 1, cmd: 'pause', extra: 1, source: 'keyboard' } }]);
    expect(d.warn).not.toHaveBeenCalled();
  });

  test('a handler that throws is caught and reported', () => {
    const d = dispatcher();
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(d.send({ v: 1, cmd: 'boom' })).toBe(false);
    expect(error).toHaveBeenCalledWith('[useSessionInput] handler for "boom" threw:', expect.any(Error));
    expect(d.onHandlerError).toHaveBeenCalledWith('boom', expect.any(Error));
    error.mockRestore();
  });

  test('after the finish every command is refused', () => {
    const d = dispatcher(true);
    expect(d.send({ v: 1, cmd: 'mark', target: 1 })).toBe(false);
    expect(d.seen).toEqual([]);
  });
});

describe('phone events', () => {
  test.each([
    [{ v: 2, cmd: 'mark', target: 1 }, true],
    [{ v: 1, cmd: 'mark', target: 1 }, false],
    [{ v: 2, cmd: 7 }, false],
    [null, false],
  ])('payload %j accepted: %s', (payload, ok) => {
    const warn = vi.fn();
    const cmd = acceptPhoneCommand(payload, warn);
    expect(cmd !== null).toBe(ok);
    if (ok) expect(cmd?._source).toBe('companion');
    else expect(warn).toHaveBeenCalledWith('[companionBridge] dropped malformed or wrong-version event payload:', payload);
  });

  test.each([
    [{ interval: 3 }, 3],
    [{ interval: 0 }, 0],
    [{ interval: -1 }, null],
    [{ interval: 2.5 }, null],
    [{}, null],
  ])('dropped answer %j', (payload, expected) => {
    expect(acceptDroppedAnswer(payload, () => {})).toBe(expected);
  });
});

describe('behaviour keys', () => {
  test.each([
    [[{ key: 'e' }, { key: 'a' }, { key: 'A ' }, {}], ['1', 'a', '3', '4']],
    [[{ key: '2' }, {}], ['2', '1']],
    [[{}, { key: '1' }], ['2', '1']],
    [[{ key: ' ' }, { key: '/' }, { key: '0' }], ['1', '2', '3']],
    [[{ key: 'x' }, { key: 'x' }, { key: 'x' }], ['x', '2', '3']],
  ])('%j get %j', (behaviors, keys) => {
    expect(assignBehaviorKeys(behaviors)).toEqual(keys);
  });

  test('nine digits taken by own keys leave later behaviours without a key', () => {
    const own = ['1', '2', '3', '4', '5', '6', '7', '8', '9'].map((key) => ({ key }));
    expect(assignBehaviorKeys([...own, {}]).at(-1)).toBeNull();
  });
});

describe('key presses', () => {
  const ctx: KeyContext = { behaviorKeys: ['1', 'a', null], behaviorNames: ['Off task', 'Calling out', 'Other'], running: true };

  test.each([
    [{ key: '1' }, { kind: 'command', command: { v: 1, cmd: 'mark', target: 1 }, description: 'Score: Off task' }],
    [{ key: 'A' }, { kind: 'command', command: { v: 1, cmd: 'mark', target: 2 }, description: 'Score: Calling out' }],
    [{ key: '1', altKey: true }, null],
    [{ key: ' ' }, { kind: 'command', command: { v: 1, cmd: 'pause' }, description: 'Start/pause' }],
    [{ key: 'n' }, { kind: 'frame', action: 'addNote' }],
    [{ key: '?', shiftKey: true }, { kind: 'frame', action: 'definitions' }],
    [{ key: 'z', ctrlKey: true }, { kind: 'frame', action: 'undo' }],
    [{ key: 'Z', ctrlKey: true, shiftKey: true }, { kind: 'frame', action: 'redo' }],
    [{ key: 'e', ctrlKey: true }, { kind: 'frame', action: 'end' }],
    [{ key: 'F', ctrlKey: true, shiftKey: true }, { kind: 'frame', action: 'zen' }],
    [{ key: '/', ctrlKey: true }, { kind: 'frame', action: 'shortcuts' }],
    [{ key: '1', inTextField: true }, null],
    [{ key: 'z', ctrlKey: true, inTextField: true }, null],
    [{ key: 'e', ctrlKey: true, inTextField: true }, { kind: 'frame', action: 'end' }],
  ])('%j', (press, meaning) => {
    expect(interpretKey(press, ctx)).toEqual(meaning);
  });

  test('Alt with a behaviour key marks the peer where the session counts one', () => {
    expect(interpretKey({ key: 'a', altKey: true }, { ...ctx, peerKeys: true })).toEqual({
      kind: 'command',
      command: { v: 1, cmd: 'mark', target: 2, subject: 'peer' },
      description: 'Score peer: Calling out',
    });
  });

  test('Space resumes a paused clock', () => {
    expect(interpretKey({ key: ' ' }, { ...ctx, running: false })).toMatchObject({ command: { cmd: 'resume' } });
  });
});
