// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { EXTRACTION_SCHEMA, checkSchemaKeywords, normaliseExtraction, validateAgainst } from './extractionSchema';
import { extractChunks, NOT_JSON } from './extractChunks';

const valid = () => ({
  priority_routine: { value: 'Reading block', quote: 'reading block' },
  strengths: [{ value: 'Draws dragons', quote: 'drawing dragons' }],
  prior_strategies: [{ strategy: 'Sticker chart', effect: 'helped', quote: 'sticker chart' }],
  behavior_includes: [],
  behavior_excludes: [],
  differential_occurrence: [],
  teacher_explanations: [],
  behavior_descriptions: ['puts his head down'],
  antecedents: [{ id: 'task-too-hard', detail: 'writing', quote: 'too hard', readback: 'none' }],
  consequences: [],
  setting_events: [],
  function_primary: 'escape',
  function_evidence: 'pushes the paper away',
});

type Answer = ReturnType<typeof valid> & Record<string, unknown>;
const cases: { name: string; change: (a: Answer) => unknown; message: string | null }[] = [
  { name: 'a valid answer', change: (a) => a, message: null },
  { name: 'an extra member', change: (a) => ({ ...a, notes: 'x' }), message: 'extraction: unexpected property' },
  { name: 'a missing member', change: ({ strengths: _, ...rest }) => rest, message: 'extraction.strengths: required' },
  { name: 'a strength of 141 characters', change: (a) => ({ ...a, strengths: [{ value: 'x'.repeat(141), quote: '' }] }), message: 'extraction.strengths[0].value: exceeds maxLength' },
  { name: '140 characters of two-unit letters', change: (a) => ({ ...a, strengths: [{ value: '𝒜'.repeat(140), quote: '' }] }), message: null },
  { name: 'an unknown antecedent id', change: (a) => ({ ...a, antecedents: [{ ...a.antecedents[0], id: 'bogus' }] }), message: 'extraction.antecedents[0].id: unsupported enum value' },
  { name: 'a number for a quote', change: (a) => ({ ...a, function_evidence: 3 }), message: 'extraction.function_evidence: expected string' },
  { name: 'an object for a list', change: (a) => ({ ...a, setting_events: {} }), message: 'extraction.setting_events: expected array' },
  { name: 'eleven behaviour descriptions', change: (a) => ({ ...a, behavior_descriptions: Array(11).fill('x') }), message: 'extraction.behavior_descriptions: exceeds maxItems' },
  { name: 'a text for a chip', change: (a) => ({ ...a, consequences: ['x'] }), message: 'extraction.consequences[0]: expected object' },
  { name: 'a chip without readback', change: (a) => ({ ...a, antecedents: [{ id: 'other', detail: '', quote: '' }] }), message: 'extraction.antecedents[0].readback: required' },
  { name: 'an array as the answer', change: () => [], message: 'extraction: expected object' },
];

describe('the extraction validator', () => {
  it.each(cases)('$name', ({ change, message }) => {
    expect(validateAgainst(EXTRACTION_SCHEMA, change(valid() as Answer))).toBe(message);
  });

  it('cuts its message to 240 characters', () => {
    const schema = { type: 'object' as const, properties: { ['k'.repeat(300)]: { type: 'string' as const } }, required: ['k'.repeat(300)] };
    expect(validateAgainst(schema, {})).toHaveLength(240);
  });

  it('refuses a schema keyword it does not understand', () => {
    expect(() => checkSchemaKeywords({ type: 'string', pattern: 'x' } as never)).toThrow('Unsupported extraction schema keyword: pattern');
    expect(() => checkSchemaKeywords({ type: 'number' } as never)).toThrow('Unsupported extraction schema type');
  });

  it('drops an escape-hatch chip without a detail and notes it', () => {
    const normalised = normaliseExtraction({ ...valid(), antecedents: [{ id: 'other', detail: '  ', quote: 'q', readback: 'odd' }] });
    expect(normalised.antecedents).toEqual([]);
    expect(normalised.detailGateDropped).toEqual(['antecedents:other']);
  });
});

describe('the extraction loop', () => {
  const chunk = { index: 0, text: '[00:00:00] TEACHER: too hard', sourceSpans: [], startSec: 0, endSec: 5 };
  const run = (answers: (string | Error)[]) => {
    const calls: string[] = [];
    const progress = extractChunks({
      chunks: [chunk],
      schema: EXTRACTION_SCHEMA,
      systemPrompt: 'sys',
      userMessage: () => 'user',
      call: async () => {
        const answer = answers[calls.length];
        calls.push('call');
        if (answer instanceof Error) throw answer;
        return answer;
      },
    });
    return { progress, calls };
  };

  const table: { name: string; answers: (string | Error)[]; status: string; attempts: number; error: unknown }[] = [
    { name: 'two answers that are not JSON', answers: ['not json', 'not json'], status: 'failed', attempts: 2, error: { kind: 'invalid-output', message: NOT_JSON } },
    { name: 'not JSON, then a valid answer', answers: ['not json', JSON.stringify(valid())], status: 'succeeded', attempts: 2, error: null },
    { name: 'an invalid answer twice', answers: [JSON.stringify({ ...valid(), notes: 1 }), JSON.stringify({ ...valid(), notes: 1 })], status: 'failed', attempts: 2, error: { kind: 'invalid-output', message: 'extraction: unexpected property' } },
    { name: 'the model failing twice', answers: [new Error('engine gone'), new Error('x'.repeat(300))], status: 'failed', attempts: 2, error: { kind: 'inference', message: 'x'.repeat(240) } },
    { name: 'a valid answer at once', answers: [JSON.stringify(valid())], status: 'succeeded', attempts: 1, error: null },
  ];
  it.each(table)('$name', async ({ answers, status, attempts, error }) => {
    const { progress, calls } = run(answers);
    const result = await progress;
    expect(calls).toHaveLength(attempts);
    expect(result.chunks[0]).toMatchObject({ status, attempts, error });
    expect(result.totalPasses).toBe(status === 'succeeded' ? 1 : 0);
  });
});
