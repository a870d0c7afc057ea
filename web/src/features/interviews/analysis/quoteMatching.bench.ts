// Chunking a 60-minute interview (about 60,000 characters) and matching 200
// quotes in it, as an analysis does once per run. The baseline is a plain
// indexOf scan of the same quotes over the transcript's joined text, the
// least any quote lookup can cost.
// Run: cd web && npx vitest bench --run src/features/interviews/analysis/quoteMatching.bench.ts
import { bench, describe } from 'vitest';
import { analysisModeOf } from '../record/interviewStatus';
import { hourQuotes, hourTranscript } from './hourTranscript.fixture';
import { matchQuote, TranscriptRuns } from './quoteMatch';
import { chunkTranscript } from './transcriptChunks';

const segments = hourTranscript();
const quotes = hourQuotes(segments);
const joined = segments.map((s) => s.text).join('\n');

describe('60-minute transcript, 200 quotes', () => {
  bench('chunking and quote matching', () => {
    chunkTranscript(segments);
    const runs = new TranscriptRuns(segments, analysisModeOf(segments));
    for (const quote of quotes) matchQuote(quote, runs, 'teacher');
  });
  bench('baseline: indexOf of each quote', () => {
    let found = 0;
    for (const quote of quotes) if (joined.indexOf(quote) >= 0) found++;
    if (found !== quotes.length) throw new Error('baseline lost a quote');
  });
});
