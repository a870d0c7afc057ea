// The records file's bytes, made piece by piece: the UTF-8 of
// JSON.stringify(file, null, 2). The file's text made whole (twice the file
// once it holds a character outside Latin-1) beside the records, and then the
// same text again as a JSON string inside the write's arguments, held the
// page's memory at many times the file. Here the text is made record by
// record and turned into UTF-8 at once, so that it never exists whole; the
// bytes go to the native write as they are, the destination in a header, in
// parts of a few megabytes that are let go once written, so that the file's
// bytes are never held whole either.
// When asked to, each record is let go from its list once its text is made,
// so that the records and their bytes are not both held whole.

const BLOCK = 1 << 20;

/** UTF-8 written into blocks; each block full is handed to `full`. */
class ByteSink {
  private block: Uint8Array;
  private used = 0;
  private readonly encoder = new TextEncoder();

  constructor(
    private readonly full: (bytes: Uint8Array) => void,
    private readonly blockSize = BLOCK,
  ) {
    this.block = new Uint8Array(blockSize);
  }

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
    this.full(this.block.subarray(0, this.used));
    this.block = new Uint8Array(Math.max(this.blockSize, Math.min(wanted, 64 * this.blockSize)));
    this.used = 0;
  }

  /** Hands over what the current block holds. */
  flush(): void {
    this.full(this.block.subarray(0, this.used));
    this.block = new Uint8Array(0);
    this.used = 0;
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
 * The text of JSON.stringify(value, null, 2) in pieces: objects and arrays
 * down to `depth` levels are opened here, anything deeper is one piece.
 * Members whose value JSON leaves out (undefined, functions) are left out;
 * such array elements print as null, as JSON.stringify prints them.
 */
function* prettyPieces(value: unknown, level: number, depth: number, release: boolean): Generator<string, void, undefined> {
  if (level >= depth || !isPlain(value)) {
    const text = JSON.stringify(value, null, 2) ?? 'null';
    yield level === 0 ? text : text.replaceAll('\n', `\n${INDENT.repeat(level)}`);
    return;
  }
  const inner = `\n${INDENT.repeat(level + 1)}`;
  if (Array.isArray(value)) {
    if (value.length === 0) {
      yield '[]';
      return;
    }
    yield '[';
    for (let i = 0; i < value.length; i++) {
      yield i === 0 ? inner : `,${inner}`;
      yield* prettyPieces(value[i], level + 1, depth, release);
      // A record whose text is made is not needed again.
      if (release && level + 1 === depth) value[i] = null;
    }
    yield `\n${INDENT.repeat(level)}]`;
    return;
  }
  const members = Object.entries(value).filter(([, member]) => !leftOut(member));
  if (members.length === 0) {
    yield '{}';
    return;
  }
  yield '{';
  for (let i = 0; i < members.length; i++) {
    const [key, member] = members[i];
    yield `${i === 0 ? inner : `,${inner}`}${JSON.stringify(key)}: `;
    yield* prettyPieces(member, level + 1, depth, release);
  }
  yield `\n${INDENT.repeat(level)}}`;
}

// The file, its data and each list of records are opened; each record is one piece.
const RECORD_DEPTH = 3;

interface RawDataBytesOptions {
  /** Empty the file's record lists of each record as it is written: the caller hands over a file it does not read again. */
  releaseRecords?: boolean;
}

/** The UTF-8 bytes of the file's two-space JSON text, in one piece. */
export function rawDataExportBytes(file: unknown, { releaseRecords = false }: RawDataBytesOptions = {}): Uint8Array {
  const blocks: Uint8Array[] = [];
  const sink = new ByteSink((bytes) => blocks.push(bytes));
  for (const piece of prettyPieces(file, 0, RECORD_DEPTH, releaseRecords)) sink.text(piece);
  sink.flush();
  const out = new Uint8Array(blocks.reduce((sum, b) => sum + b.length, 0));
  let at = 0;
  for (const b of blocks.splice(0)) {
    out.set(b, at);
    at += b.length;
  }
  return out;
}

/** How large the parts of a file sent in parts are, at least (a record larger than that makes its part larger). */
export const RAW_DATA_PART_BYTES = 4 * BLOCK;

/**
 * The same bytes as `rawDataExportBytes`, in parts of about `partBytes`
 * each, made only as they are asked for: a part handed out is the caller's
 * to let go. There is always at least one part.
 */
export function* rawDataExportParts(
  file: unknown,
  { releaseRecords = false, partBytes = RAW_DATA_PART_BYTES }: RawDataBytesOptions & { partBytes?: number } = {},
): Generator<Uint8Array, void, undefined> {
  const ready: Uint8Array[] = [];
  const sink = new ByteSink((bytes) => ready.push(bytes), partBytes);
  for (const piece of prettyPieces(file, 0, RECORD_DEPTH, releaseRecords)) {
    sink.text(piece);
    while (ready.length > 0) yield ready.shift() as Uint8Array;
  }
  sink.flush();
  yield* ready.splice(0);
}
