// The journal check as a table: each fault of a returned journal and the code
// and words it is refused with, and the journals that pass.
import { describe, expect, test } from 'vitest';
import { journalText } from '../testing';
import { checkJournal, IngestError, journalSummary } from './journalCheck';
import { replayCommands, SEQ_ASSIGNED } from './replay';

const packet = { label: 'Maths, Out of seat', manifest: { kind: 'interval', session_token: 'tok-0001' } };
const header = { session_token: 'tok-0001', start_ts_ms: 1_000, packet };
const cmd = (seq: number | undefined, name = 'mark') => (seq === undefined ? { cmd: name, ts_ms: 2_000 } : { cmd: name, seq, ts_ms: 2_000 + seq });

async function failure(text: string): Promise<[string, string]> {
  try {
    await checkJournal(text);
  } catch (error) {
    if (error instanceof IngestError) return [error.code, error.message];
    throw error;
  }
  throw new Error('the journal passed');
}

describe('journals that are refused', () => {
  const lines = (...records: unknown[]) => records.map((r) => (typeof r === 'string' ? r : JSON.stringify(r))).join('\n');
  const cases: [string, () => Promise<string>, string, string][] = [
    ['a line that is not JSON', async () => lines({ cmd: 'journal_header' }, '{oops'), 'unparsable_line', 'Unparsable journal line at index 1'],
    ['a line that is JSON but not an object', async () => lines('[1]'), 'unparsable_line', 'Unparsable journal line at index 0'],
    ['no header first', async () => lines({ cmd: 'mark', seq: 1 }), 'missing_header', 'Journal is missing a journal_header first line'],
    ['an empty journal', async () => '', 'missing_header', 'Journal is missing a journal_header first line'],
    ['a newer journal', async () => journalText({ ...header, journal_version: 2 }, []), 'version', 'Unsupported journal_version: 2'],
    ['a journal without a version', async () => lines({ cmd: 'journal_header', packet }), 'version', 'Unsupported journal_version: undefined'],
    ['an unknown kind', async () => journalText({ ...header, packet: { manifest: { kind: 'sketch' } } }, []), 'kind', 'Unsupported manifest kind: sketch'],
    ['a header alone', async () => lines({ ...header, cmd: 'journal_header', journal_version: 1, seq: 1 }), 'missing_footer', 'Journal is missing a journal_footer last line'],
    ['a header numbered 0', async () => journalText({ ...header, seq: 0 }, []), 'seq_gap', 'Header seq must be 1, got 0'],
    ['a gap in the commands', async () => journalText(header, [cmd(2), cmd(4)]), 'seq_gap', 'Seq gap: expected 3, got 4'],
    ['a command without a number', async () => journalText(header, [cmd(2), cmd(undefined)]), 'seq_gap', 'Record at journal line 2 is missing seq and is not voice_clip_start'],
    ['a footer with the wrong count', async () => journalText(header, [cmd(2)], { last_command_seq: 3 }), 'footer_mismatch', 'Footer last_command_seq 3 does not match last command seq 2'],
    ['a footer without a count', async () => journalText(header, [cmd(2)], { last_command_seq: undefined }), 'footer_mismatch', 'Footer last_command_seq undefined does not match last command seq 2'],
  ];
  test.each(cases)('%s', async (_name, text, code, message) => {
    expect(await failure(await text())).toEqual([code, message]);
  });

  test('a changed command no longer matches the digest', async () => {
    const text = (await journalText(header, [cmd(2)])).replace('"ts_ms":2002', '"ts_ms":2003');
    const [code, message] = await failure(text);
    expect(code).toBe('journal_sha');
    expect(message).toMatch(/^Footer sha256 mismatch: expected [0-9a-f]{64}, computed [0-9a-f]{64}$/);
  });
});

describe('journals that pass', () => {
  test('an empty line between commands is left out of the lines and of the digest', async () => {
    const text = (await journalText(header, [cmd(2), cmd(3)])).replace('\n', '\n\n');
    const checked = await checkJournal(text);
    expect(checked.commands.map((c) => c.seq)).toEqual([2, 3]);
    expect(checked.header.session_token).toBe('tok-0001');
    expect(checked.footer.cmd).toBe('journal_footer');
  });

  test('a clip start without a number between commands 4 and 5 takes 5 and is marked as numbered by the check', async () => {
    const checked = await checkJournal(await journalText(header, [cmd(2), cmd(3), cmd(4), cmd(undefined, 'voice_clip_start'), cmd(5)]));
    expect(checked.commands.map((c) => [c.cmd, c.seq, c[SEQ_ASSIGNED] === true])).toEqual([
      ['mark', 2, false], ['mark', 3, false], ['mark', 4, false], ['voice_clip_start', 5, true], ['mark', 5, false],
    ]);
  });

  test('such a checked journal replays to the end, its clip start a note', async () => {
    const commands = [2, 3, undefined, 4].map((seq) => (seq === undefined ? { cmd: 'voice_clip_start', clip_id: 1, ts_ms: 3_000 } : { ...cmd(seq), target: 1 }));
    const checked = await checkJournal(await journalText(header, commands));
    const out = replayCommands(checked.commands, {
      method: 'FREQUENCY', behaviors: [{ name: 'Out of seat' }], abcTags: { antecedents: [], consequences: [] },
      intervalSec: 0, totalIntervals: 0, plannedDurationSec: null, startTimeMs: 1_000, transcripts: { '1': 'Back at desk' }, voiceRole: 'note',
    });
    expect(out.frequencyEvents).toHaveLength(3);
    expect(out.logEntries.map((e) => [e.text, e.elapsed])).toEqual([['Back at desk', 2]]);
  });

  test('the summary reads what it can, even from a journal that does not pass', () => {
    const text = [JSON.stringify({ cmd: 'journal_header', packet }), '{bad', JSON.stringify({ cmd: 'journal_footer', ts_ms: 9_000 })].join('\n');
    expect(journalSummary(text)).toEqual({ label: packet.label, manifest: packet.manifest, kind: 'interval', sealedAt: 9_000 });
    expect(journalSummary('{bad')).toEqual({});
  });
});
