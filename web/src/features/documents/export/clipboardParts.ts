// Parts of a composed report as the clipboard takes them: HTML for word
// processors and mail, plain text for everything else. Charts are not text;
// they are copied as pictures on their own.
import type {
  Appendix,
  BodyBlock,
  BodyRun,
  EvalBlock,
  EvalDocumentModel,
  Exhibit,
  ExhibitText,
  GridCell,
  ObservationSection,
  TableCell,
  TableExhibit,
} from '../documentModel';

export interface ClipboardContent {
  html: string;
  plainText: string;
}

const ENTITIES: Record<string, string> = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };
export const escapeHtml = (text: string): string => text.replace(/[&<>"']/g, (c) => ENTITIES[c]);

const cellText = (cell: TableCell): string => (typeof cell === 'string' ? cell : cell.map((r) => r.text).join(''));
const cellHtml = (cell: TableCell): string =>
  typeof cell === 'string' ? escapeHtml(cell).replace(/\n/g, '<br>') : cell.map((r) => (r.italic ? `<em>${escapeHtml(r.text)}</em>` : escapeHtml(r.text))).join('');
const exhibitText = (text: ExhibitText): string => (typeof text === 'string' ? text : text.map((p) => p.text).join(''));
const exhibitHtml = (text: ExhibitText): string =>
  typeof text === 'string' ? escapeHtml(text) : text.map((p) => (p.italic ? `<em>${escapeHtml(p.text)}</em>` : escapeHtml(p.text))).join('');

/** Prose split at blank lines into paragraphs. */
const paragraphsOf = (text: string): string[] =>
  text
    .split(/\n\s*\n/)
    .map((p) => p.trim())
    .filter((p) => p !== '');

const join = (parts: ClipboardContent[]): ClipboardContent => ({
  html: parts.map((p) => p.html).join(''),
  plainText: parts
    .map((p) => p.plainText)
    .filter((t) => t !== '')
    .join('\n\n'),
});

function simpleTable(columns: readonly TableCell[], rows: readonly (readonly TableCell[])[], rowGroups?: readonly number[]): ClipboardContent {
  const head = `<thead><tr>${columns.map((c) => `<th>${cellHtml(c)}</th>`).join('')}</tr></thead>`;
  const groupStarts = new Map<number, number>();
  if (rowGroups) {
    let at = 0;
    for (const size of rowGroups) {
      groupStarts.set(at, size);
      at += size;
    }
  }
  const body = rows
    .map((row, r) => {
      if (!rowGroups) return `<tr>${row.map((c) => `<td>${cellHtml(c)}</td>`).join('')}</tr>`;
      // A group's first cell spans its rows, once, at the top.
      const span = groupStarts.get(r);
      const first = span !== undefined ? `<td rowspan="${span}" style="vertical-align:top"><strong>${cellHtml(row[0] ?? '')}</strong></td>` : '';
      return `<tr>${first}${row
        .slice(1)
        .map((c) => `<td>${cellHtml(c)}</td>`)
        .join('')}</tr>`;
    })
    .join('');
  const plain = [columns, ...rows].map((row) => row.map((c) => cellText(c).replace(/\s*\n\s*/g, ' ')).join('\t')).join('\n');
  return { html: `<table>${head}<tbody>${body}</tbody></table>`, plainText: plain };
}

export function tableExhibitContent(exhibit: TableExhibit): ClipboardContent {
  const heading = `${exhibit.label ? `${exhibit.label}. ` : ''}${exhibitText(exhibit.title)}`;
  const table = simpleTable(exhibit.columns, exhibit.rows, exhibit.rowGroups);
  const note = exhibitText(exhibit.note);
  return {
    html: `<h3>${escapeHtml(exhibit.label ? `${exhibit.label}. ` : '')}${exhibitHtml(exhibit.title)}</h3>${table.html}${note ? `<p><em>${escapeHtml(exhibit.noteLabel)}</em> ${exhibitHtml(exhibit.note)}</p>` : ''}`,
    plainText: [heading, table.plainText, note ? `${exhibit.noteLabel} ${note}`.trim() : ''].filter((t) => t !== '').join('\n\n'),
  };
}

function runsHtml(runs: readonly BodyRun[]): string {
  return runs
    .map((run) => {
      if (run.kind === 'break') return '<br>';
      let html = escapeHtml(run.text);
      if (run.bold) html = `<strong>${html}</strong>`;
      if (run.italic) html = `<em>${html}</em>`;
      if (run.underline) html = `<u>${html}</u>`;
      if (run.strike) html = `<s>${html}</s>`;
      if (run.href) html = `<a href="${escapeHtml(run.href)}">${html}</a>`;
      return html;
    })
    .join('');
}
const runsText = (runs: readonly BodyRun[]) => runs.map((r) => (r.kind === 'break' ? '\n' : r.text)).join('');

const LIST_TYPES = { 'lower-alpha': 'a', 'upper-alpha': 'A', 'lower-roman': 'i', 'upper-roman': 'I' } as const;

function cellBlocks(cell: GridCell): ClipboardContent {
  return join(cell.blocks.map((b) => bodyBlock(b)));
}

export function bodyBlock(block: BodyBlock): ClipboardContent {
  switch (block.kind) {
    case 'paragraph': {
      const html = runsHtml(block.runs);
      return { html: block.caption ? `<p><strong>${html}</strong></p>` : `<p>${html}</p>`, plainText: runsText(block.runs) };
    }
    case 'heading': {
      const tag = block.level === 2 ? 'h4' : 'h5';
      return { html: `<${tag}>${runsHtml(block.runs)}</${tag}>`, plainText: runsText(block.runs) };
    }
    case 'list': {
      const tag = block.ordered ? 'ol' : 'ul';
      const attributes = `${block.ordered && block.start !== undefined ? ` start="${block.start}"` : ''}${block.ordered && block.numbering ? ` type="${LIST_TYPES[block.numbering]}"` : ''}`;
      const items = block.items.map((item) => join(item.blocks.map(bodyBlock)));
      return {
        html: `<${tag}${attributes}>${items.map((i) => `<li>${i.html}</li>`).join('')}</${tag}>`,
        plainText: items.map((i, n) => `${block.ordered ? `${(block.start ?? 1) + n}.` : '•'} ${i.plainText.replace(/\n\n/g, '\n')}`).join('\n'),
      };
    }
    case 'table': {
      const { grid } = block;
      const row = (r: (typeof grid.rows)[number]) =>
        `<tr>${r.cells
          .map((cell) => {
            const tag = cell.header ? 'th' : 'td';
            const spans = `${cell.colspan > 1 ? ` colspan="${cell.colspan}"` : ''}${cell.rowspan > 1 ? ` rowspan="${cell.rowspan}"` : ''}`;
            const align = cell.align ? ` style="text-align:${cell.align}"` : '';
            return `<${tag}${spans}${align}>${cellBlocks(cell).html}</${tag}>`;
          })
          .join('')}</tr>`;
      const head = grid.rows.slice(0, grid.headerRowCount);
      const body = grid.rows.slice(grid.headerRowCount);
      return {
        html: `<table>${head.length ? `<thead>${head.map(row).join('')}</thead>` : ''}<tbody>${body.map(row).join('')}</tbody></table>`,
        plainText: grid.rows.map((r) => r.cells.map((c) => cellBlocks(c).plainText.replace(/\s*\n+\s*/g, ' ')).join('\t')).join('\n'),
      };
    }
  }
}

function proseContent(text: string): ClipboardContent {
  const paragraphs = paragraphsOf(text);
  return { html: paragraphs.map((p) => `<p>${escapeHtml(p)}</p>`).join(''), plainText: paragraphs.join('\n\n') };
}

const headingContent = (heading: string): ClipboardContent => ({ html: `<h3>${escapeHtml(heading)}</h3>`, plainText: heading });

function evalBlock(block: EvalBlock, exhibits: readonly Exhibit[]): ClipboardContent | null {
  switch (block.kind) {
    case 'prose':
      return proseContent(block.text);
    case 'table':
      return simpleTable(block.columns, block.rows);
    case 'body':
      return join(block.blocks.map(bodyBlock));
    case 'figureRef': {
      const exhibit = exhibits.find((e) => e.id === block.exhibitId);
      // Charts are pictures: copied from their own rows.
      return exhibit && exhibit.kind === 'table' ? tableExhibitContent(exhibit) : null;
    }
  }
}

function blocksContent(heading: string | null, blocks: readonly EvalBlock[], exhibits: readonly Exhibit[]): ClipboardContent {
  const parts = blocks.map((b) => evalBlock(b, exhibits)).filter((p): p is ClipboardContent => p !== null);
  return join(heading ? [headingContent(heading), ...parts] : parts);
}

export function observationSectionContent(model: EvalDocumentModel, section: ObservationSection): ClipboardContent {
  return blocksContent(section.heading, section.blocks, model.exhibits);
}

function appendixContent(appendix: readonly Appendix[]): ClipboardContent {
  return join(
    appendix.map((a) =>
      join([
        headingContent(`${a.label}: ${a.heading}`),
        ...(a.prose ? [proseContent(a.prose)] : []),
        ...a.tables.map((t) => simpleTable(t.columns, t.rows)),
        ...(a.subsections ?? []).map((s) => join([headingContent(s.heading), ...(s.prose ? [proseContent(s.prose)] : []), ...s.tables.map((t) => simpleTable(t.columns, t.rows))])),
      ]),
    ),
  );
}

/** What a rail row or the top bar's copy button puts on the clipboard; null when the part is not in the model. */
export type CopyPart =
  | { kind: 'section'; key: 'summary' | 'methods' | 'definitions' | 'sessionResults' | 'appendix' }
  | { kind: 'observation'; index: number }
  | { kind: 'exhibit'; exhibitId: string }
  | { kind: 'document' };

export function partContent(model: EvalDocumentModel, part: CopyPart): ClipboardContent | null {
  const [summary, , opening, definitions, observations] = model.nodes;
  switch (part.kind) {
    case 'section':
      switch (part.key) {
        case 'summary':
          return summary.blocks.length ? blocksContent(summary.heading, summary.blocks, model.exhibits) : null;
        case 'methods':
          return opening.blocks.length ? blocksContent('Methods and settings', opening.blocks, model.exhibits) : null;
        case 'definitions':
          if (definitions.items.length === 0) return null;
          return {
            html: `<h3>${escapeHtml(definitions.heading)}</h3>${definitions.items.map((i) => `<p><strong>${escapeHtml(i.lead)}</strong>${escapeHtml(i.definition)}</p>`).join('')}`,
            plainText: [definitions.heading, ...definitions.items.map((i) => `${i.lead}${i.definition}`)].join('\n\n'),
          };
        case 'sessionResults':
          return observations.sections.length ? join(observations.sections.map((s) => observationSectionContent(model, s))) : null;
        case 'appendix':
          return model.appendix.length ? appendixContent(model.appendix) : null;
      }
      return null;
    case 'observation': {
      const section = observations.sections[part.index];
      return section ? observationSectionContent(model, section) : null;
    }
    case 'exhibit': {
      const exhibit = model.exhibits.find((e) => (e.id ?? `${e.kind}-${e.number}`) === part.exhibitId);
      return exhibit && exhibit.kind === 'table' ? tableExhibitContent(exhibit) : null;
    }
    case 'document': {
      const parts = [
        summary.blocks.length ? blocksContent(summary.heading, summary.blocks, model.exhibits) : null,
        ...model.exhibits.filter((e): e is TableExhibit => e.kind === 'table' && !e.id).map(tableExhibitContent),
        opening.blocks.length ? blocksContent(null, opening.blocks, model.exhibits) : null,
        partContent(model, { kind: 'section', key: 'definitions' }),
        observations.sections.length
          ? join([...(observations.heading ? [headingContent(observations.heading)] : []), ...observations.sections.map((s) => observationSectionContent(model, s))])
          : null,
      ].filter((p): p is ClipboardContent => p !== null);
      return parts.length ? join(parts) : null;
    }
  }
}

/**
 * Writes HTML and text where the clipboard takes items, else the text alone.
 * Throws "Clipboard unavailable" when neither works.
 */
export async function copyToClipboard({ html, plainText }: ClipboardContent, clipboard: Clipboard | undefined = globalThis.navigator?.clipboard): Promise<void> {
  if (clipboard && typeof clipboard.write === 'function' && typeof ClipboardItem !== 'undefined') {
    try {
      await clipboard.write([new ClipboardItem({ 'text/html': new Blob([html], { type: 'text/html' }), 'text/plain': new Blob([plainText], { type: 'text/plain' }) })]);
      return;
    } catch (error) {
      console.warn('[export] rich copy refused, copying text only:', error);
    }
  }
  if (clipboard && typeof clipboard.writeText === 'function') {
    try {
      await clipboard.writeText(plainText);
      return;
    } catch (error) {
      console.warn('[export] text copy refused:', error);
    }
  }
  throw new Error('Clipboard unavailable');
}

/** A chart as a picture on the clipboard: its SVG drawn at twice its size on white. */
export async function copyChartToClipboard(
  svg: string,
  rasterize: (svg: string, options: { width: number; height: number; scale: number; background: string }) => Promise<Uint8Array>,
  size: { width: number; height: number } | null,
  clipboard: Clipboard | undefined = globalThis.navigator?.clipboard,
): Promise<void> {
  if (!size) throw new Error('Figure SVG has no usable viewBox dimensions');
  const png = await rasterize(svg, { width: size.width, height: size.height, scale: 2, background: '#ffffff' });
  if (!clipboard || typeof clipboard.write !== 'function' || typeof ClipboardItem === 'undefined') throw new Error('Clipboard unavailable');
  await clipboard.write([new ClipboardItem({ 'image/png': new Blob([png as BlobPart], { type: 'image/png' }) })]);
}
