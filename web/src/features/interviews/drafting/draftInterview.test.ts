// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { draftInterview } from './draftInterview';
import { evidenceChip, readbackQuote, sampleEvidence } from './draftFixture';
import type { ChatMessageLike } from '../analysis/extractChunks';
import { blankExtraction } from '../analysis/extraction.fixture';

const audit = JSON.stringify(blankExtraction({ antecedents: [{ id: 'transition', detail: 'hallway', quote: 'in the hallway', readback: 'none' }] }));

describe('drafting with the writer', () => {
  it('cites the evidence, flags what the check finds and appends the hypothesis', async () => {
    const prompts: ChatMessageLike[][] = [];
    const evidence = sampleEvidence({
      chips: [...sampleEvidence().chips, evidenceChip({ id: 'whole-class', category: 'antecedents', quotes: [readbackQuote('during whole group')] })],
    });
    const prose = 'Analysis\nAccording to the teacher, Sam draws dragons. [[strength-0]] The teacher reported that it is too hard for him. [[task-too-hard]] She agreed it happens "during whole group" most days. [[bogus-1]]';
    const result = await draftInterview(
      {
        evidence,
        direction: { version: 3, routine: 'reading block', triggers: ['task-too-hard'], consequences: ['avoid-task'] },
        reviewOverrides: { version: 1, removedFactIds: ['fact-avoid-task'] },
        sourceRevision: 'rev',
        coverage: { kind: 'complete', totalChunks: 1, successfulChunks: 1, failedChunkIndices: [], failedRanges: [] },
        interviewId: 'iv-9',
        studentName: 'Sam',
      },
      {
        writeProse: async (messages) => {
          prompts.push(messages);
          return prose;
        },
        extract: async () => audit,
        loadExemplars: async () => null,
      },
    );
    const user = prompts[0][1].content;
    expect(user).toContain('- [[task-too-hard]] (antecedents): a task that was too hard for the student (long division) — quote: “it is too hard for him” (teacher-attributed)');
    expect(user).not.toContain('[[avoid-task]]');
    expect(user).toContain('- Working function (interviewer\'s decision — do not write it into the body): escape or avoidance');
    expect(result.anchored?.invalidMarkers).toEqual(['bogus-1']);
    expect(result.document.citedKeys).toEqual(['strength-0', 'task-too-hard']);
    const marks = result.document.writeUpDraft!.content.flatMap((b) => b.content ?? []).filter((t) => t.marks?.some((m) => m.type === 'citation'));
    expect(marks.map((t) => t.text)).toEqual(['According to the teacher, Sam draws dragons.', 'The teacher reported that it is too hard for him.']);
    expect(marks[1].marks?.[0]).toMatchObject({ type: 'citation', attrs: { key: 'task-too-hard', anchorSourceId: 'iv-9', anchorSourceType: 'interview', anchorTimestamp: 12 } });
    expect(result.faithfulnessFlags.map((f) => f.reason).sort()).toEqual(['readback-quoted', 'unknown-chip']);
    expect(result.document.faithfulnessFlags).toBeNull();
    expect(result.document.writeUpDraft!.content.at(-1)?.content?.[0].text).toBe("The interviewer's working hypothesis for reading block is escape or avoidance.");
    expect(result.document.draftContext?.suppliedFactIds).not.toContain('fact-avoid-task');
  });
});
