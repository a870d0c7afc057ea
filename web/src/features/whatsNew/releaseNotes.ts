// The release notes built into the front end: reading a notes document,
// choosing the one that belongs to the running version, deciding whether it
// opens by itself, and how its lines are shown. Pure functions only.
import type { MigrationAlertStatus } from '../backups';

export interface NotesSection {
  title: string;
  items: string[];
}

export interface NotesEntry {
  version: string;
  date: string | null;
  title: string;
  showInDialog: boolean;
  dialogTitle: string;
  dialogItems: string[];
  sections: NotesSection[];
}

type FrontMatterValue = string | boolean | string[];

/** Removes one pair of matching surrounding quotes. */
const unquotePair = (value: string) => (value.length >= 2 && /^(["']).*\1$/s.test(value) ? value.slice(1, -1) : value);

/** Removes one leading and one trailing quote, single or double. */
const unquoteEnds = (value: string) => value.replace(/^["']/, '').replace(/["']$/, '');

export function splitFrontMatter(text: string): { frontMatter: string | null; body: string } {
  if (!text.startsWith('---')) return { frontMatter: null, body: text };
  const close = text.indexOf('\n---', 3);
  if (close < 0) return { frontMatter: null, body: text };
  const afterClose = text.indexOf('\n', close + 4);
  return {
    frontMatter: text.slice(3, close).trim(),
    body: (afterClose < 0 ? '' : text.slice(afterClose + 1)).trim(),
  };
}

export function parseFrontMatter(block: string): Record<string, FrontMatterValue> {
  const values: Record<string, FrontMatterValue> = {};
  let list: string[] | null = null;
  for (const line of block.split(/\r?\n/)) {
    if (list && /^\s+- /.test(line)) {
      list.push(unquotePair(line.trim().slice(2).trim()));
      continue;
    }
    const colon = line.indexOf(':');
    if (line.trim() === '' || colon < 0) continue;
    const key = line.slice(0, colon).trim();
    const value = line.slice(colon + 1).trim();
    list = null;
    if (value === 'true' || value === 'false') values[key] = value === 'true';
    else if (value !== '') values[key] = unquoteEnds(value);
    else {
      list = [];
      values[key] = list;
    }
  }
  return values;
}

export function parseBody(body: string): { title: string; sections: NotesSection[] } {
  let title: string | null = null;
  const sections: NotesSection[] = [];
  let current: NotesSection | null = null;
  for (const line of body.split(/\r?\n/)) {
    if (line.startsWith('## ')) {
      if (title === null) title = line.slice(3).trim();
    } else if (line.startsWith('### ')) {
      current = { title: line.slice(4).trim(), items: [] };
      sections.push(current);
    } else if (line.startsWith('- ')) {
      if (!current) {
        current = { title: 'Highlights', items: [] };
        sections.push(current);
      }
      current.items.push(line.slice(2).trim());
    }
  }
  return { title: title ?? "What's New", sections: sections.filter((s) => s.items.length > 0) };
}

/** The version a document's name gives ("v1.0.0.md"), or null when it does not start with three numbers. */
export function versionOfName(name: string): string | null {
  const match = /(?:^|\/)v([^/]*)\.md$/.exec(name);
  if (!match || !/^\d+\.\d+\.\d+/.test(match[1])) return null;
  return match[1];
}

export function parseNotes(name: string, text: string): NotesEntry | null {
  const version = versionOfName(name);
  if (version === null) return null;
  const { frontMatter, body } = splitFrontMatter(text);
  const meta = frontMatter === null ? {} : parseFrontMatter(frontMatter);
  const { title, sections } = parseBody(body);
  const textOf = (key: string) => (typeof meta[key] === 'string' ? (meta[key] as string) : null);
  return {
    version,
    date: textOf('date'),
    title,
    showInDialog: meta.showInDialog !== false,
    dialogTitle: textOf('dialogTitle') ?? title,
    dialogItems: Array.isArray(meta.dialogItems) ? [...meta.dialogItems] : [],
    sections,
  };
}

// ------------------------------------------------------------------ versions

function splitVersion(version: string): { numbers: number[]; pre: string | null } {
  const dash = version.indexOf('-');
  const core = dash < 0 ? version : version.slice(0, dash);
  const numbers = core.split('.').slice(0, 3).map((part) => Number.parseInt(part, 10) || 0);
  while (numbers.length < 3) numbers.push(0);
  return { numbers, pre: dash < 0 ? null : version.slice(dash + 1) };
}

const natural = new Intl.Collator('en', { numeric: true, sensitivity: 'base' });

/** Negative when a is older than b, positive when newer, 0 when the same. */
export function compareVersions(a: string, b: string): number {
  const x = splitVersion(a);
  const y = splitVersion(b);
  for (let i = 0; i < 3; i++) if (x.numbers[i] !== y.numbers[i]) return x.numbers[i] - y.numbers[i];
  // A release is newer than any of its pre-releases.
  if (x.pre === null || y.pre === null) return x.pre === y.pre ? 0 : x.pre === null ? 1 : -1;
  return natural.compare(x.pre, y.pre);
}

/** The newest notes not newer than the running version, or null. */
export function chooseEntry(entries: readonly NotesEntry[], running: string): NotesEntry | null {
  const newestFirst = [...entries].sort((a, b) => compareVersions(b.version, a.version));
  return newestFirst.find((entry) => compareVersions(entry.version, running) <= 0) ?? null;
}

export type { MigrationAlertStatus };
export type AutoOpen = 'skip' | 'seed' | 'show';

export function autoOpenDecision(studentCount: number, migrationAlert: MigrationAlertStatus): AutoOpen {
  if (migrationAlert !== 'clear') return 'skip';
  return studentCount === 0 ? 'seed' : 'show';
}

// ------------------------------------------------------------------ the dialog's lines

export type ItemKind = 'New' | 'Improved' | 'Fixed' | 'Changed' | 'Removed' | 'Security';

const KINDS: Record<string, ItemKind> = {
  new: 'New',
  improved: 'Improved',
  improvement: 'Improved',
  fixed: 'Fixed',
  fix: 'Fixed',
  changed: 'Changed',
  removed: 'Removed',
  security: 'Security',
};

const KIND_PREFIX = /^(new|improved|improvement|fixed|fix|changed|removed|security)\s*(?::|—|-)\s*/i;

export function splitKind(item: string): { kind: ItemKind | null; text: string } {
  const match = KIND_PREFIX.exec(item);
  if (!match) return { kind: null, text: item };
  return { kind: KINDS[match[1].toLowerCase()], text: item.slice(match[0].length) };
}

/** The lines the dialog lists: its own items, else every section's but "Platforms"; at most five. */
export function dialogLines(entry: NotesEntry): string[] {
  const items = entry.dialogItems.length > 0 ? entry.dialogItems : entry.sections.filter((s) => s.title !== 'Platforms').flatMap((s) => s.items);
  return items.slice(0, 5);
}

export interface DialogLine {
  kind: ItemKind | null;
  /** The badge is drawn only on the first of a run of one kind; the others keep its width empty. */
  showBadge: boolean;
  text: string;
}

export function dialogRows(entry: NotesEntry): DialogLine[] {
  let previous: ItemKind | null = null;
  return dialogLines(entry).map((item) => {
    const { kind, text } = splitKind(item);
    const row = { kind, showBadge: kind !== null && kind !== previous, text };
    previous = kind;
    return row;
  });
}

export type TextPart = { bold: boolean; text: string };

const LEAD_IN = /^([^:—]{3,60}?)(:| — |- )(.*)$/s;

/**
 * An item's text in plain and bold parts: a short lead-in ending in ":", " — "
 * or "- " is bold when the text marks nothing bold itself; otherwise every
 * "**…**" part is.
 */
export function itemParts(text: string): TextPart[] {
  if (!text.includes('**')) {
    const match = LEAD_IN.exec(text);
    if (!match) return [{ bold: false, text }];
    return [
      { bold: true, text: match[1] },
      { bold: false, text: match[2] + match[3] },
    ];
  }
  const parts: TextPart[] = [];
  const pattern = /\*\*(.+?)\*\*/gs;
  let last = 0;
  for (const match of text.matchAll(pattern)) {
    if (match.index > last) parts.push({ bold: false, text: text.slice(last, match.index) });
    parts.push({ bold: true, text: match[1] });
    last = match.index + match[0].length;
  }
  if (last < text.length) parts.push({ bold: false, text: text.slice(last) });
  return parts;
}

/** "October 15, 2025" for a "YYYY-MM-DD" date, read at noon so no time zone moves it to another day. */
export function longUsDate(date: string): string | null {
  const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(date);
  if (!match) return null;
  const at = new Date(Number(match[1]), Number(match[2]) - 1, Number(match[3]), 12);
  if (Number.isNaN(at.getTime())) return null;
  return new Intl.DateTimeFormat('en-US', { month: 'long', day: 'numeric', year: 'numeric' }).format(at);
}

export function dialogHeadline(entry: NotesEntry): string {
  return entry.dialogTitle || entry.title || `What's new in v${entry.version}`;
}
