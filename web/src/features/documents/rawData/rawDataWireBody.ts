// The records file's bytes, made piece by piece: the UTF-8 of
// JSON.stringify(file, null, 2). The file's text made whole (twice the file
// once it holds a character outside Latin-1) beside the records, and then the
// same text again as a JSON string inside the write's arguments, held the
// page's memory at many times the file. Here the text is made record by
// record and turned into UTF-8 at once, so that it never exists whole; the
// bytes go to the native write as they are, the destination in a header.
// When asked to, each record is let go from its list once its text is made,
// so that the records and their bytes are not both held whole either.

/** Bytes gathered in blocks, joined once at the end. */
class ByteSink {
  private static readonly BLOCK = 1 << 20;
  private readonly blocks: Uint8Array[] = [];
  private block = new Uint8Array(ByteSink.BLOCK);
  private used = 0;
  private readonly encoder = new TextEncoder();

  text(value: string): void {
    let rest = value;
    while (rest.length > 0) {
      const { read, written } = this.encoder.encodeInto(rest, this.block.subarray(this.used));
      this.used += written;
      rest = rest.slice(read);
      // Full, or too full for the next character: a new block.
      if (rest.length > 0) this.next(rest.length * 3);
    }
  }

  private next(wanted: number): void {
    this.blocks.push(this.block.subarray(0, this.used));
    this.block = new Uint8Array(Math.max(ByteSink.BLOCK, Math.min(wanted, 64 * ByteSink.BLOCK)));
    this.used = 0;
  }

  bytes(): Uint8Array {
    this.blocks.push(this.block.subarray(0, this.used));
    const total = this.blocks.reduce((sum, b) => sum + b.length, 0);
    const out = new Uint8Array(total);
    let at = 0;
    for (const b of this.blocks.splice(0)) {
      out.set(b, at);
      at += b.length;
    }
    return out;
  }
}

const INDENT = '  ';

const isPlain = (value: unknown): value is Record<string, unknown> | unknown[] => {
  if (typeof value !== 'object' || value === null) return false;
  if (typeof (value as { toJSON?: unknown }).toJSON === 'function') return false;
  if (Array.isArray(value)) return true;
  const proto = Object.getPrototypeOf(value);
  return proto === Object.prototype || proto === null;
};

/** Whether JSON leaves an object member with this value out. */
const leftOut = (member: unknown) =>
  member === undefined ||
  typeof member === 'function' ||
  typeof member === 'symbol' ||
  (typeof member === 'object' && member !== null && typeof (member as { toJSON?: unknown }).toJSON === 'function' && JSON.stringify(member) === undefined);

/**
 * Hands `emit` the text of JSON.stringify(value, null, 2) in pieces: objects
 * and arrays down to `depth` levels are opened here, anything deeper is one
 * piece. Members whose value JSON leaves out (undefined, functions) are left
 * out; such array elements print as null, as JSON.stringify prints them.
 */
function writePretty(value: unknown, emit: (piece: string) => void, level: number, depth: number, release: boolean): void {
  if (level >= depth || !isPlain(value)) {
    const text = JSON.stringify(value, null, 2) ?? 'null';
    emit(level === 0 ? text : text.replaceAll('\n', `\n${INDENT.repeat(level)}`));
    return;
  }
  const inner = `\n${INDENT.repeat(level + 1)}`;
  if (Array.isArray(value)) {
    if (value.length === 0) return emit('[]');
    emit('[');
    for (let i = 0; i < value.length; i++) {
      emit(i === 0 ? inner : `,${inner}`);
      writePretty(value[i], emit, level + 1, depth, release);
      // A record whose text is made is not needed again.
      if (release && level + 1 === depth) value[i] = null;
    }
    emit(`\n${INDENT.repeat(level)}]`);
    return;
  }
  const members = Object.entries(value).filter(([, member]) => !leftOut(member));
  if (members.length === 0) return emit('{}');
  emit('{');
  members.forEach(([key, member], i) => {
    emit(`${i === 0 ? inner : `,${inner}`}${JSON.stringify(key)}: `);
    writePretty(member, emit, level + 1, depth, release);
  });
  emit(`\n${INDENT.repeat(level)}}`);
}

/**
 * The UTF-8 bytes of the file's two-space JSON text. With `releaseRecords`
 * the file's record lists are emptied of each record as it is written: the
 * caller hands over a file it does not read again.
 */
export function rawDataExportBytes(file: unknown, { releaseRecords = false }: { releaseRecords?: boolean } = {}): Uint8Array {
  const sink = new ByteSink();
  // The file, its data and each list of records are opened; each record is one piece.
  writePretty(file, (piece) => sink.text(piece), 0, 3, releaseRecords);
  return sink.bytes();
}
