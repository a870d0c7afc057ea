// A 60-minute two-speaker interview of about 60,000 characters, and 200
// teacher quotes taken from it, for the chunking and quote-matching tests and
// the benchmark.
import type { LabelledSegment } from '../record/interviewTypes';

const TEACHER_LINES = [
  'He usually puts his head down when the reading block starts and the worksheets come out.',
  'When I ask him to start writing he pushes the paper away and says it is too hard for him.',
  'During recess he is fine, he plays soccer with the other boys and follows the rules.',
  'If a para sits with him he will get through about half of the math problems before stopping.',
  'The office sends him back after ten minutes and he has missed most of the writing task.',
  'On Mondays it is worse, I think he is tired after the weekend at his dad’s house.',
  'He loves drawing dragons and he is really good at building things with the blocks.',
  'We tried a sticker chart in October and it helped for about two weeks, then it faded.',
];
const INTERVIEWER_LINES = ['Can you tell me more about that?', 'What happens right after he does that?', 'And how often would you say that is?', 'So he leaves the task when it gets hard?'];

export function hourTranscript(): LabelledSegment[] {
  const segments: LabelledSegment[] = [];
  let t = 0;
  for (let i = 0; segments.length < 800; i++) {
    const interviewer = i % 2 === 0;
    const text = interviewer ? INTERVIEWER_LINES[(i / 2) % INTERVIEWER_LINES.length] : `${TEACHER_LINES[((i - 1) / 2) % TEACHER_LINES.length]} That was turn ${i} of the interview.`;
    const duration = interviewer ? 2 : 7;
    segments.push({ speaker: interviewer ? 'PSYCHOLOGIST' : 'TEACHER', startSec: t, endSec: t + duration, text });
    t += duration;
  }
  return segments;
}

/** 200 teacher quotes, each a phrase with its turn number so it occurs exactly once. */
export function hourQuotes(segments: readonly LabelledSegment[]): string[] {
  const teacher = segments.filter((s) => s.speaker === 'TEACHER');
  return Array.from({ length: 200 }, (_, n) => {
    const text = teacher[(n * 7) % teacher.length].text;
    const words = text.split(' ');
    return words.slice(words.length - 8).join(' ');
  });
}
