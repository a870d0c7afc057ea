// Choosing a behaviour's function in the FBA workspace, through the claims
// hook over the in-memory backend, with the toasts the page shows; the
// roster's return badges through theirs.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { ToastHost } from './toasts';
import { chooseFunction, useFbaClaims, useReturnStatus, type ReturnBadge } from './rosterHooks';
import { memoryStorage } from '../data/testing/memoryStorage';

beforeEach(() => localStorage.clear());
afterEach(cleanup);

async function workspace(stored: Record<string, string>) {
  const { storage } = memoryStorage();
  await storage.students.save({ id: 's1', name: 'Ada' });
  for (const [behavior, fn] of Object.entries(stored)) await storage.studentData.setStudentFbaClaim('s1', behavior, fn);
  const held: { current?: ReturnType<typeof useFbaClaims> & { choose: ReturnType<typeof chooseFunction> } } = {};
  function Probe() {
    const hook = useFbaClaims('s1', storage);
    held.current = { ...hook, choose: chooseFunction(hook.persist, hook.claims) };
    return null;
  }
  render(
    <ToastHost>
      <Probe />
    </ToastHost>,
  );
  await vi.waitFor(() => expect(held.current?.claims).toEqual(stored));
  return { storage, held: held as Required<typeof held> };
}

describe('choosing a function in the FBA workspace', () => {
  test("choosing the data's own majority removes the stored choice without a notice", async () => {
    const { storage, held } = await workspace({ Elopement: 'attention', Yelling: 'tangible' });
    await act(() => held.current.choose('Elopement', 'escape', 'escape'));
    expect(held.current.claims).toEqual({ Yelling: 'tangible' });
    expect(await storage.studentData.getStudentFbaClaims('s1')).toEqual({ Yelling: 'tangible' });
    expect(screen.queryByText('Choice cleared')).toBeNull();
  });

  test('"Use majority" removes it and offers Undo, which restores the earlier choice', async () => {
    const { storage, held } = await workspace({ Elopement: 'attention' });
    await act(() => held.current.choose('Elopement', null, 'escape'));
    expect(held.current.claims).toEqual({});
    expect(await storage.studentData.getStudentFbaClaims('s1')).toEqual({});
    expect(screen.getByText('Choice cleared')).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Undo' })));
    await vi.waitFor(async () => expect(await storage.studentData.getStudentFbaClaims('s1')).toEqual({ Elopement: 'attention' }));
    expect(held.current.claims).toEqual({ Elopement: 'attention' });
  });

  test('any other choice is stored; "Use majority" without a stored choice offers no Undo', async () => {
    const { storage, held } = await workspace({});
    await act(() => held.current.choose('Yelling', 'tangible', 'escape'));
    // Without evidence there is no majority to fall back to: the choice is kept.
    await act(() => held.current.choose('Elopement', 'automatic', null));
    expect(await storage.studentData.getStudentFbaClaims('s1')).toEqual({ Elopement: 'automatic', Yelling: 'tangible' });
    await act(() => held.current.choose('Running', null, 'escape'));
    expect(screen.queryByText('Choice cleared')).toBeNull();
  });
});

describe("the roster's return badges", () => {
  test('a read that finds the badges as they were draws nothing again; a changed one draws the new badges', async () => {
    const { storage } = memoryStorage();
    await storage.students.save({ id: 's1', name: 'Ada' });
    const listAll = vi.spyOn(storage.checkedOutObservations, 'listAll');
    let renders = 0;
    const held: { current?: Record<string, ReturnBadge> } = {};
    function Probe() {
      renders += 1;
      held.current = useReturnStatus(storage);
      return null;
    }
    render(<Probe />);
    await vi.waitFor(() => expect(listAll).toHaveBeenCalledTimes(1));
    // The start's read finds no checkout: the roster keeps what it drew.
    await act(async () => {
      await listAll.mock.results[0].value;
    });
    expect(held.current).toEqual({});
    expect(renders).toBe(1);
    await act(() => storage.checkedOutObservations.create({ token: 't1', studentId: 's1', label: 'Math', manifest: {} }));
    await vi.waitFor(() => expect(held.current).toEqual({ s1: 'checked-out' }));
    expect(renders).toBe(2);
  });
});
