// A small Markdown reader for the texts the front end carries itself (legal
// documents, release notes). It never produces HTML: it returns a tree of
// plain-text nodes that the renderer turns into elements, so a tag, an event
// attribute or a script address in the text can only ever show as text. Links
// survive only with an http(s) or mail address.

export type MdInline =
  | { kind: 'text'; text: string }
  | { kind: 'strong'; children: MdInline[] }
  | { kind: 'em'; children: MdInline[] }
  | { kind: 'link'; href: string; children: MdInline[] };

export type MdAlign = 'left' | 'center' | 'right' | null;

export interface MdListItem {
  content: MdInline[];
  /** Lists nested under this item. */
  children: MdBlock[];
}

export type MdBlock =
  | { kind: 'heading'; level: number; content: MdInline[] }
  | { kind: 'paragraph'; content: MdInline[] }
  | { kind: 'list'; ordered: boolean; start: number; items: MdListItem[] }
  | { kind: 'table'; align: MdAlign[]; header: MdInline[][]; rows: MdInline[][][] };

// ---------------------------------------------------------------- addresses

const CONTROL_OR_BLANK = /[\s\u0000-\u001f\u007f]/;
const MAIL = /^[A-Za-z0-9._%+-]+@[A-Za-z0-9-]+(?:\.[A-Za-z0-9-]+)*\.[A-Za-z]{2,}$/;

/**
 * The address a link may carry: http(s) as written, "www." and bare domains
 * as https, mail addresses as mailto. Anything else (script, data, file,
 * relative or obfuscated addresses) gives null and the link shows as text.
 */
export function safeHref(address: string): string | null {
  const value = address.trim();
  if (value === '' || CONTROL_OR_BLANK.test(value)) return null;
  if (/^mailto:/i.test(value)) return MAIL.test(value.slice(7)) ? `mailto:${value.slice(7)}` : null;
  if (MAIL.test(value)) return `mailto:${value}`;
  let candidate = value;
  if (!/^https?:\/\//i.test(candidate)) {
    // Only a plain host name may stand without a scheme; "javascript:…",
    // "data:…", "//host" or "/path" never become links.
    if (!/^(?:www\.)?[A-Za-z0-9](?:[A-Za-z0-9-]*[A-Za-z0-9])?(?:\.[A-Za-z0-9](?:[A-Za-z0-9-]*[A-Za-z0-9])?)*\.[A-Za-z]{2,}(?:[/?#].*)?$/.test(candidate)) return null;
    candidate = `https://${candidate}`;
  }
  try {
    const url = new URL(candidate);
    if (url.protocol !== 'http:' && url.protocol !== 'https:') return null;
    if (url.username || url.password || url.hostname === '') return null;
    return candidate;
  } catch {
    return null;
  }
}

// ------------------------------------------------------------------ inline

// A bare mail address, a web address, or a domain with an optional path.
const AUTO_LINK =
  /[A-Za-z0-9._%+-]+@[A-Za-z0-9-]+(?:\.[A-Za-z0-9-]+)*\.[A-Za-z]{2,}|(?:https?:\/\/|www\.)[^\s<>()]+|(?:[A-Za-z0-9](?:[A-Za-z0-9-]*[A-Za-z0-9])?\.)+[A-Za-z]{2,}(?:\/[^\s<>()]*)?/g;
const TRAILING_PUNCTUATION = /[.,;:!?]+$/;

function pushText(out: MdInline[], text: string): void {
  if (text === '') return;
  const last = out[out.length - 1];
  if (last?.kind === 'text') last.text += text;
  else out.push({ kind: 'text', text });
}

/** Turns the addresses inside a run of plain text into links. */
function linkify(text: string, out: MdInline[]): void {
  let at = 0;
  for (const match of text.matchAll(AUTO_LINK)) {
    const start = match.index ?? 0;
    // A match glued to a word, an address or a path is part of that, not a link.
    const before = start > 0 ? text[start - 1] : '';
    if (/[A-Za-z0-9@._%+\-/:]/.test(before)) continue;
    const raw = match[0];
    const trail = raw.match(TRAILING_PUNCTUATION)?.[0] ?? '';
    const address = raw.slice(0, raw.length - trail.length);
    const href = address === '' ? null : safeHref(address);
    if (!href) continue;
    pushText(out, text.slice(at, start));
    out.push({ kind: 'link', href, children: [{ kind: 'text', text: address }] });
    at = start + address.length;
  }
  pushText(out, text.slice(at));
}

const BRACKET_LINK = /^\[([^\]\n]*)\]\(((?:[^()\n]|\([^()\n]*\))*)\)/;

function parseInlineRun(source: string, allowLinks: boolean): MdInline[] {
  const out: MdInline[] = [];
  let plain = '';
  const flush = () => {
    if (plain === '') return;
    if (allowLinks) linkify(plain, out);
    else pushText(out, plain);
    plain = '';
  };
  let i = 0;
  while (i < source.length) {
    const rest = source.slice(i);
    if (source[i] === '[') {
      const link = BRACKET_LINK.exec(rest);
      if (link) {
        flush();
        const label = parseInlineRun(link[1], false);
        const href = allowLinks ? safeHref(link[2]) : null;
        if (href) out.push({ kind: 'link', href, children: label.length ? label : [{ kind: 'text', text: link[2] }] });
        else for (const node of label) out.push(node);
        i += link[0].length;
        continue;
      }
    }
    if (rest.startsWith('**')) {
      const close = source.indexOf('**', i + 2);
      if (close > i + 2) {
        flush();
        out.push({ kind: 'strong', children: parseInlineRun(source.slice(i + 2, close), allowLinks) });
        i = close + 2;
        continue;
      }
      plain += '**';
      i += 2;
      continue;
    }
    if (source[i] === '*') {
      let close = source.indexOf('*', i + 1);
      // A "**" inside is a strong marker, not the end of the emphasis.
      while (close !== -1 && source[close + 1] === '*') {
        const strongEnd = source.indexOf('**', close + 2);
        close = strongEnd === -1 ? -1 : source.indexOf('*', strongEnd + 2);
      }
      if (close > i + 1) {
        flush();
        out.push({ kind: 'em', children: parseInlineRun(source.slice(i + 1, close), allowLinks) });
        i = close + 1;
        continue;
      }
    }
    plain += source[i];
    i += 1;
  }
  flush();
  return out;
}

/** Strong, emphasis and links of one line or paragraph; everything else is text. */
export function parseInline(source: string): MdInline[] {
  return parseInlineRun(source, true);
}

/** The text of inline nodes without their markup. */
export function inlineText(nodes: MdInline[]): string {
  return nodes.map((node) => (node.kind === 'text' ? node.text : inlineText(node.children))).join('');
}

// ------------------------------------------------------------------ blocks

const HEADING = /^(#{1,6})[ \t]+(.*\S)[ \t]*$/;
const LIST_ITEM = /^([ \t]*)(\d+\.|[-+*])[ \t]+(.*)$/;
const SEPARATOR_CELL = /^:?-{3,}:?$/;

interface ItemLine {
  indent: number;
  ordered: boolean;
  number: number;
  text: string;
}

function indentWidth(prefix: string): number {
  let width = 0;
  for (const ch of prefix) width += ch === '\t' ? 4 : 1;
  return width;
}

function leadingWidth(line: string): number {
  return indentWidth(line.match(/^[ \t]*/)?.[0] ?? '');
}

function itemLine(line: string): ItemLine | null {
  const match = LIST_ITEM.exec(line);
  if (!match) return null;
  const ordered = /\d/.test(match[2]);
  return { indent: indentWidth(match[1]), ordered, number: ordered ? Number.parseInt(match[2], 10) : 0, text: match[3] };
}

const isBlank = (line: string | undefined) => line === undefined || line.trim() === '';

/** The cells of a table row, "\|" standing for a literal bar; null when the line is no row. */
function tableCells(line: string): string[] | null {
  const trimmed = line.trim();
  if (trimmed.length < 2 || !trimmed.startsWith('|') || !trimmed.endsWith('|') || trimmed.endsWith('\\|')) return null;
  const inner = trimmed.slice(1, -1);
  const cells: string[] = [];
  let cell = '';
  for (let i = 0; i < inner.length; i += 1) {
    if (inner[i] === '\\' && inner[i + 1] === '|') {
      cell += '|';
      i += 1;
    } else if (inner[i] === '|') {
      cells.push(cell.trim());
      cell = '';
    } else {
      cell += inner[i];
    }
  }
  cells.push(cell.trim());
  return cells;
}

function tableStart(lines: string[], at: number): { header: string[]; align: MdAlign[] } | null {
  const header = tableCells(lines[at]);
  const separator = at + 1 < lines.length ? tableCells(lines[at + 1]) : null;
  if (!header || !separator || separator.length !== header.length) return null;
  if (!separator.every((cell) => SEPARATOR_CELL.test(cell))) return null;
  const align = separator.map((cell): MdAlign => {
    const left = cell.startsWith(':');
    const right = cell.endsWith(':');
    return left && right ? 'center' : right ? 'right' : left ? 'left' : null;
  });
  return { header, align };
}

function startsBlock(lines: string[], at: number): boolean {
  return HEADING.test(lines[at]) || itemLine(lines[at]) !== null || tableStart(lines, at) !== null;
}

interface Cursor {
  at: number;
}

function parseList(lines: string[], cursor: Cursor, first: ItemLine): MdBlock {
  const items: MdListItem[] = [];
  while (cursor.at < lines.length) {
    const head = itemLine(lines[cursor.at]);
    if (!head || head.indent !== first.indent || head.ordered !== first.ordered) break;
    cursor.at += 1;
    const text: string[] = [head.text];
    const children: MdBlock[] = [];
    while (cursor.at < lines.length) {
      const line = lines[cursor.at];
      if (isBlank(line)) {
        // A blank line ends the item unless the list or the item goes on after it.
        let next = cursor.at;
        while (next < lines.length && isBlank(lines[next])) next += 1;
        if (next >= lines.length) {
          cursor.at = next;
          break;
        }
        const after = itemLine(lines[next]);
        if (after !== null && after.indent === first.indent && after.ordered === first.ordered) {
          cursor.at = next;
          break;
        }
        if (leadingWidth(lines[next]) <= first.indent) break;
        cursor.at = next;
        continue;
      }
      const nested = itemLine(line);
      if (nested) {
        if (nested.indent > first.indent) {
          children.push(parseList(lines, cursor, nested));
          continue;
        }
        break;
      }
      if (HEADING.test(line) || tableStart(lines, cursor.at)) break;
      // A line that follows without a blank line, or is indented, continues the item.
      text.push(line.trim());
      cursor.at += 1;
    }
    items.push({ content: parseInline(text.join(' ')), children });
  }
  return { kind: 'list', ordered: first.ordered, start: first.ordered ? first.number : 1, items };
}

/** The blocks of a Markdown text: headings, paragraphs, lists and tables. */
export function parseMarkdown(source: string): MdBlock[] {
  const lines = source.replace(/\r\n?/g, '\n').split('\n');
  const blocks: MdBlock[] = [];
  const cursor: Cursor = { at: 0 };
  while (cursor.at < lines.length) {
    const line = lines[cursor.at];
    if (isBlank(line)) {
      cursor.at += 1;
      continue;
    }
    const heading = HEADING.exec(line);
    if (heading) {
      blocks.push({ kind: 'heading', level: heading[1].length, content: parseInline(heading[2]) });
      cursor.at += 1;
      continue;
    }
    const table = tableStart(lines, cursor.at);
    if (table) {
      cursor.at += 2;
      const rows: MdInline[][][] = [];
      while (cursor.at < lines.length) {
        const cells = tableCells(lines[cursor.at]);
        if (!cells || cells.length !== table.header.length) break;
        rows.push(cells.map(parseInline));
        cursor.at += 1;
      }
      blocks.push({ kind: 'table', align: table.align, header: table.header.map(parseInline), rows });
      continue;
    }
    const item = itemLine(line);
    if (item) {
      blocks.push(parseList(lines, cursor, item));
      continue;
    }
    const text: string[] = [];
    while (cursor.at < lines.length && !isBlank(lines[cursor.at]) && (text.length === 0 || !startsBlock(lines, cursor.at))) {
      text.push(lines[cursor.at].trim());
      cursor.at += 1;
    }
    blocks.push({ kind: 'paragraph', content: parseInline(text.join(' ')) });
  }
  return blocks;
}
