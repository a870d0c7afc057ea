// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { draftInterview, type DraftInput } from './draftInterview';
import { evidenceChip, readbackQuote, sampleEvidence } from './draftFixture';
import type { ChatMessageLike } from '../analysis/extractChunks';
import { blankExtraction } from '../analysis/extraction.fixture';

const audit = JSON.stringify(blankExtraction({ antecedents: [{ id: 'transition', detail: 'hallway', quote: 'in the hallway', readback: 'none' }] }));

/** A whole analysis of one excerpt, drafted for Sam; a case changes what it names. */
const draftInput = (given: Partial<DraftInput>): DraftInput => ({
  evidence: sampleEvidence(),
  direction: null,
  reviewOverrides: null,
  sourceRevision: 'rev',
  coverage: { kind: 'complete', totalChunks: 1, successfulChunks: 1, failedChunkIndices: [], failedRanges: [] },
  interviewId: 'iv-1',
  studentName: 'Sam',
  ...given,
});

describe('drafting with the writer', () => {
  it('cites the evidence, flags what the check finds and appends the hypothesis', async () => {
    const prompts: ChatMessageLike[][] = [];
    const evidence = sampleEvidence({
      chips: [...sampleEvidence().chips, evidenceChip({ id: 'whole-class', category: 'antecedents', quotes: [readbackQuote('during whole group')] })],
    });
    const prose = 'Analysis\nAccording to the teacher, Sam draws dragons. [[strength-0]] The teacher reported that it is too hard for him. [[task-too-hard]] She agreed it happens "during whole group" most days. [[bogus-1]]';
    const result = await draftInterview(
      draftInput({
        evidence,
        direction: { version: 3, routine: 'reading block', triggers: ['task-too-hard'], consequences: ['avoid-task'] },
        reviewOverrides: { version: 1, removedFactIds: ['fact-avoid-task'] },
        interviewId: 'iv-9',
      }),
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

  const EXEMPLAR = 'Analysis\nAccording to Ms. Park, Jo has several strengths.';
  const WITH_EXEMPLARS_SYSTEM = 'You are a school psychologist writing the analysis for a FACTS Interview Summary, in the register and shape of the examples below.';
  const PLAIN_SYSTEM = 'You are a school psychologist writing the analysis for a FACTS Interview Summary. Write plain, specific, attribution-heavy prose (no bullet points) in the register of the structural example below.';
  const WITH_EXEMPLARS_INSTRUCTION = 'Write the analysis now under the heading Analysis, in the shape and voice of the examples, using only the EVIDENCE facts and the DIRECTION.';
  const PLAIN_INSTRUCTION = 'Write the analysis now under the heading Analysis.';

  it.each([
    { name: 'an empty direction, with an exemplar file', direction: null, file: EXEMPLAR, used: false, asked: false },
    { name: 'a blank direction of this version, with an exemplar file', direction: { version: 3, routine: '  ', triggers: [], consequences: [] }, file: EXEMPLAR, used: false, asked: false },
    { name: 'a direction with a routine, with an exemplar file', direction: { version: 3, routine: 'reading block', triggers: [], consequences: [] }, file: EXEMPLAR, used: true, asked: true },
    { name: 'a direction with a routine, without an exemplar file', direction: { version: 3, routine: 'reading block', triggers: [], consequences: [] }, file: null, used: false, asked: true },
  ])('writes with exemplars only when the direction is not empty: $name', async ({ direction, file, used, asked }) => {
    const prompts: ChatMessageLike[][] = [];
    let loads = 0;
    await draftInterview(
      draftInput({ direction }),
      {
        writeProse: async (messages) => {
          prompts.push(messages);
          return 'Analysis\nAccording to the teacher, Sam draws dragons. [[strength-0]]';
        },
        extract: async () => audit,
        loadExemplars: async () => {
          loads += 1;
          return file;
        },
      },
    );
    expect(loads).toBe(asked ? 1 : 0);
    const [system, user] = prompts[0];
    expect(system.content.startsWith(used ? WITH_EXEMPLARS_SYSTEM : PLAIN_SYSTEM)).toBe(true);
    expect(system.content.includes(EXEMPLAR)).toBe(used);
    expect(system.content.includes('CITATION MARKERS:')).toBe(!used);
    expect(system.content.includes('STRUCTURAL EXAMPLE')).toBe(!used);
    expect(user.content.endsWith(used ? WITH_EXEMPLARS_INSTRUCTION : PLAIN_INSTRUCTION)).toBe(true);
  });
});
