// @vitest-environment node
import { describe, expect, test } from 'vitest';
import { observationIntroduction, summaryOpener, writeUpEvidence } from '../../domain/results/findings/writeUpEvidence';
import { buildSessionResults } from '../../domain/results/resultsRecord';
import { continueWritingInput, writeUpContextOf } from './writeUpContext';
import { paragraph } from './writeUpDocument';

const contextOf = (session: Record<string, unknown>) => writeUpContextOf(buildSessionResults(session), session);

describe('the write-up context of a stored session', () => {
  test('a session typed in for a day: no clock times, the stored length, and no name stays unnamed', () => {
    const context = contextOf({
      id: 's1',
      studentId: 'st',
      date: '2025-10-15',
      dateOnly: true,
      method: 'DURATION',
      behaviors: [{ name: 'Tantrums' }],
      duration: 1500,
      observationDuration: 1500,
      context: 'Home',
      durationEntries: [],
    });
    expect(context.sessionStartTime).toBeNull();
    expect(observationIntroduction(context)).toBe(
      'On 10/15/2025, the student was observed for approximately 25 minutes at home. Data were collected on tantrums using duration recording. Each occurrence was timed from onset to offset.',
    );
    expect(summaryOpener(context)).toBe('The student was observed at home on October 15, 2025 for 25 minutes using duration recording.');
  });

  test('continue-writing gets the distinct evidence paragraphs and the write-up so far', () => {
    const session = {
      id: 's2',
      studentId: 'st',
      studentName: 'Ana Lee',
      date: new Date(2025, 9, 15, 9, 5).toISOString(),
      method: 'FREQUENCY',
      behaviors: [{ name: 'Calling out' }],
      duration: 600,
      observationDuration: 600,
      data: [],
      frequencyEvents: [{ id: 'f1', subject: 'target', behaviorIndex: 0, behaviorName: 'Calling out', elapsed: 30 }],
      logEntries: [{ id: 'n1', text: 'Quiet after lunch', elapsed: 90, role: 'note' }],
      pauses: [],
    };
    const context = contextOf(session);
    const evidence = writeUpEvidence(context);
    expect(evidence.contextParagraph).toBe('Ana was observed on October 15, 2025 using frequency recording. The observation lasted 10 minutes.');
    expect(evidence.behaviorSummaryParagraph).toContain('Calling out was recorded 1 time in 10 minutes');
    expect(evidence.noteParagraph).toBe('Notable observation notes included: 1:30 \u2014 Quiet after lunch.');
    const input = continueWritingInput(context, { type: 'doc', content: [paragraph('My first line.'), paragraph('Second.')] });
    expect(input).toEqual({
      evidence: [evidence.contextParagraph, evidence.behaviorSummaryParagraph, evidence.noteParagraph].join('\n\n'),
      existingText: 'My first line.\n\nSecond.',
    });
  });
});
