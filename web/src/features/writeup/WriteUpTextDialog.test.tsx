// A session's write-up read in its dialog and saved as a text file: what the
// dialog says about the write-up, the file's name and text, and a failed save
// said in the dialog.
import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, test, vi } from 'vitest';
import type { Row } from '../../data/runtime';
import { WriteUpTextDialog } from './WriteUpTextDialog';
import { writeUpFileStem, writeUpLine } from './writeUpText';

afterEach(() => vi.restoreAllMocks());

const doc = (...paragraphs: string[]) => JSON.stringify({ type: 'doc', content: paragraphs.map((text) => ({ type: 'paragraph', content: [{ type: 'text', text }] })) });

const session: Row = {
  id: 's1',
  studentName: 'Maya  Lopez',
  writeUpStatus: 'complete',
  writeUpTitle: 'Observation write-up',
  writeUpDraft: doc('Maya worked with the group.', 'She left her seat twice.'),
  writeUpPlainText: '  Maya worked with the group.\n\nShe left her seat twice.  ',
  writeUpUpdatedAt: '2026-03-04T15:00:00',
};

describe('what the dialog says', () => {
  test.each([
    ['complete, with its save date', session, 'Maya  Lopez · Completed write-up · 10 words · saved Mar 4'],
    ['unfinished, edited', { ...session, writeUpStatus: 'draft', writeUpPlainText: 'One' }, 'Maya  Lopez · Unfinished write-up · 1 word · last edited Mar 4'],
    ['no name, never dated, read from the stored document', { writeUpStatus: 'draft', writeUpDraft: doc('Two words') }, 'Unknown student · Unfinished write-up · 2 words'],
  ])('%s', (_name, record, line) => {
    expect(writeUpLine(record)).toBe(line);
  });

  test.each([
    ['Maya Lopez', 'Maya-Lopez-write-up'],
    ['Ana / Ruiz: B', 'Ana-Ruiz-B-write-up'],
    ['  ', 'write-up-write-up'],
    [undefined, 'write-up-write-up'],
  ])('the file stem of %s', (name, stem) => {
    expect(writeUpFileStem(name)).toBe(stem);
  });
});

describe('the dialog', () => {
  test('shows the title, the line and the text; "Export as text" saves the trimmed text', async () => {
    const save = vi.fn(async (_request: { blob: Blob; format: string; filename: string }) => ({ cancelled: false, filePath: '/tmp/x.txt' }));
    render(<WriteUpTextDialog session={session} onClose={() => {}} save={save as never} />);
    const dialog = screen.getByRole('dialog');
    expect(screen.getByRole('heading', { name: 'Observation write-up' })).toBeTruthy();
    expect(dialog.textContent).toContain('Maya  Lopez · Completed write-up · 10 words · saved Mar 4');
    expect(screen.getByLabelText('Write-up text').textContent).toBe('Maya worked with the group.\n\nShe left her seat twice.');
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Export as text' })));
    expect(save).toHaveBeenCalledTimes(1);
    const request = save.mock.calls[0][0];
    expect([request.format, request.filename]).toEqual(['txt', 'Maya-Lopez-write-up']);
    expect(await request.blob.text()).toBe('Maya worked with the group.\n\nShe left her seat twice.');
    expect(screen.queryByRole('alert')).toBeNull();
  });

  test('a failed save is said in the dialog; a cancelled one says nothing', async () => {
    const failing = vi.fn(async () => ({ cancelled: false, error: 'Could not write the file.' }));
    const { unmount } = render(<WriteUpTextDialog session={session} onClose={() => {}} save={failing as never} />);
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Export as text' })));
    expect(screen.getByRole('alert').textContent).toBe('Could not write the file.');
    unmount();
    render(<WriteUpTextDialog session={session} onClose={() => {}} save={(async () => ({ cancelled: true })) as never} />);
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Export as text' })));
    expect(screen.queryByRole('alert')).toBeNull();
  });
});
