// @vitest-environment node
import { expect, test } from 'vitest';
import { TABLE_IN_WRITE_UP, writeUpPreviewOf } from './writeUpPreview';

const doc = (content: unknown[]) => JSON.stringify({ type: 'doc', content });

test.each([
  ['no write-up', { writeUpStatus: null, writeUpDraft: doc([{ type: 'paragraph', content: [{ type: 'text', text: 'x' }] }]) }, null],
  ['an empty write-up', { writeUpStatus: 'draft', writeUpDraft: doc([{ type: 'paragraph' }]) }, null],
  [
    'headings, paragraphs and a table',
    {
      writeUpStatus: 'complete',
      writeUpDraft: doc([
        { type: 'heading', attrs: { level: 2 }, content: [{ type: 'text', text: 'Observation ' }] },
        { type: 'paragraph', content: [{ type: 'text', text: 'Sam ' }, { type: 'text', text: 'read.', marks: [{ type: 'bold' }] }] },
        { type: 'table', content: [{ type: 'tableRow', content: [{ type: 'text', text: 'cell' }] }] },
        { type: 'paragraph' },
      ]),
    },
    [
      { kind: 'heading', text: 'Observation' },
      { kind: 'paragraph', text: 'Sam read.' },
      { kind: 'table', text: TABLE_IN_WRITE_UP },
    ],
  ],
  ['only its plain text', { writeUpStatus: 'draft', writeUpDraft: null, writeUpPlainText: 'One.\n\nTwo.' }, [{ kind: 'paragraph', text: 'One.' }, { kind: 'paragraph', text: 'Two.' }]],
])('%s', (_case, session, blocks) => {
  expect(writeUpPreviewOf(session)).toEqual(blocks);
});
