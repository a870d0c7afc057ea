// The stored transcript on an interview's panel: every stretch with its
// time, named speakers only where two were told apart, open by itself when
// there is no write-up.
import { cleanup, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import type { Interview } from '../record/interviewTypes';
import { InterviewTranscript, transcriptTime } from './InterviewTranscript';

afterEach(cleanup);

const segments = [
  { speaker: 'A', startSec: 0.4, endSec: 4, text: 'When does it happen?' },
  { speaker: 'B', startSec: 65, endSec: 70, text: 'Mostly in the reading block.' },
];
const interview = (over: Partial<Interview>) => ({ segments, speakerRoles: null, document: null, ...over }) as unknown as Interview;
const lines = () => [...document.querySelectorAll('.cv-interview-transcript li')].map((li) => [...li.children].map((c) => c.textContent));

describe('the transcript', () => {
  it.each([
    { name: 'two speakers with their roles', roles: { teacher: 'B', interviewer: 'A' }, want: [['0:00', 'Interviewer', 'When does it happen?'], ['1:05', 'Teacher', 'Mostly in the reading block.']] },
    { name: 'one speaker', roles: { teacher: 'A', interviewer: null }, want: [['0:00', 'When does it happen?'], ['1:05', 'Mostly in the reading block.']] },
    { name: 'no roles', roles: null, want: [['0:00', 'When does it happen?'], ['1:05', 'Mostly in the reading block.']] },
  ])('reads with $name', ({ roles, want }) => {
    render(<InterviewTranscript interview={interview({ speakerRoles: roles, status: 'error' })} open />);
    expect(lines()).toEqual(want);
    expect(screen.getByText('Transcript').closest('details')?.open).toBe(true);
  });

  it('shows nothing without segments', () => {
    const { container } = render(<InterviewTranscript interview={interview({ segments: [] })} open />);
    expect(container.textContent).toBe('');
  });

  it.each([
    [59.9, '0:59'],
    [3725, '1:02:05'],
    [-1, '0:00'],
  ])('%d seconds read %s', (seconds, text) => expect(transcriptTime(seconds)).toBe(text));
});
