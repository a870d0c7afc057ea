// The check a returned journal passes before it is replayed: a header the
// desktop can read, an unbroken numbering of the phone's commands, and a
// footer whose count and digest match what came before it.
import { sha256Hex } from '../../sharing';
import { SEQ_ASSIGNED, type JournalCommand } from './replay';

export type IngestErrorCode = 'unparsable_line' | 'missing_header' | 'version' | 'kind' | 'missing_footer' | 'seq_gap' | 'footer_mismatch' | 'journal_sha';

export class IngestError extends Error {
  readonly code: IngestErrorCode;
  constructor(code: IngestErrorCode, message: string) {
    super(message);
    this.name = 'IngestError';
    this.code = code;
  }
}

export const JOURNAL_KINDS = ['interval', 'abc', 'narrative_voice', 'timed'] as const;

export interface CheckedJournal {
  header: Record<string, unknown>;
  footer: Record<string, unknown>;
  commands: JournalCommand[];
}

/** What a failure keeps of the journal even when it does not pass. */
export interface JournalSummary {
  label?: string;
  manifest?: Record<string, unknown>;
  kind?: string;
  sealedAt?: number;
}

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const isNumber = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
/** A value as the messages show it: absent is "undefined", anything else its text form. */
const shown = (v: unknown) => (v === undefined ? 'undefined' : typeof v === 'string' ? v : JSON.stringify(v));

export const journalLines = (text: string) => text.split('\n').filter((line) => line !== '');

function tryParse(line: string): unknown {
  try {
    return JSON.parse(line);
  } catch {
    return undefined;
  }
}

/** The label, manifest, kind and sealing time a journal names, read leniently. */
export function journalSummary(text: string): JournalSummary {
  const lines = journalLines(text);
  const summary: JournalSummary = {};
  const first = lines.length > 0 ? tryParse(lines[0]) : undefined;
  const packet = isRecord(first) && isRecord(first.packet) ? first.packet : null;
  if (packet && typeof packet.label === 'string') summary.label = packet.label;
  if (packet && isRecord(packet.manifest)) {
    summary.manifest = packet.manifest;
    if (typeof packet.manifest.kind === 'string') summary.kind = packet.manifest.kind;
  }
  const last = lines.length > 0 ? tryParse(lines[lines.length - 1]) : undefined;
  if (isRecord(last) && last.cmd === 'journal_footer' && isNumber(last.ts_ms)) summary.sealedAt = last.ts_ms;
  return summary;
}

export async function checkJournal(text: string): Promise<CheckedJournal> {
  const lines = journalLines(text);
  const records = lines.map((line, i) => {
    const parsed = tryParse(line);
    if (!isRecord(parsed)) throw new IngestError('unparsable_line', `Unparsable journal line at index ${i}`);
    return parsed;
  });
  const header = records[0];
  if (!header || header.cmd !== 'journal_header') throw new IngestError('missing_header', 'Journal is missing a journal_header first line');
  if (header.journal_version !== 1) throw new IngestError('version', `Unsupported journal_version: ${shown(header.journal_version)}`);
  const packet = isRecord(header.packet) ? header.packet : null;
  const manifest = packet && isRecord(packet.manifest) ? packet.manifest : null;
  const kind = manifest?.kind;
  if (!(JOURNAL_KINDS as readonly unknown[]).includes(kind)) throw new IngestError('kind', `Unsupported manifest kind: ${shown(kind)}`);
  const footer = records[records.length - 1];
  if (records.length < 2 || footer.cmd !== 'journal_footer') throw new IngestError('missing_footer', 'Journal is missing a journal_footer last line');
  if (header.seq !== 1) throw new IngestError('seq_gap', `Header seq must be 1, got ${shown(header.seq)}`);

  let n = 1;
  const commands: JournalCommand[] = [];
  for (let i = 1; i < records.length - 1; i++) {
    const record = records[i];
    if (isNumber(record.seq)) {
      if (record.seq !== n + 1) throw new IngestError('seq_gap', `Seq gap: expected ${n + 1}, got ${record.seq}`);
      n = record.seq;
      commands.push(record);
    } else if (record.cmd === 'voice_clip_start') {
      // The phone writes some clip starts without a number; they take the next
      // one without using it up, and the replay keeps them out of its numbering.
      commands.push({ ...record, seq: n + 1, [SEQ_ASSIGNED]: true });
    } else {
      throw new IngestError('seq_gap', `Record at journal line ${i} is missing seq and is not voice_clip_start`);
    }
  }
  if (footer.last_command_seq !== n)
    throw new IngestError('footer_mismatch', `Footer last_command_seq ${shown(footer.last_command_seq)} does not match last command seq ${n}`);
  const digest = await sha256Hex(lines.slice(0, -1).map((line) => `${line}\n`).join(''));
  if (footer.sha256 !== digest) throw new IngestError('journal_sha', `Footer sha256 mismatch: expected ${shown(footer.sha256)}, computed ${digest}`);
  return { header, footer, commands };
}
