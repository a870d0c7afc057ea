// Renders the tree of the Markdown reader as elements. Text goes in as text
// nodes only; a link opens in the system's handler instead of navigating the
// page that can call the shell's commands.
import { Fragment, type MouseEvent, type ReactNode } from 'react';
import { openExternal } from './shellServices';
import { parseInline, parseMarkdown, safeHref, type MdBlock, type MdInline } from './markdown';

function openLink(event: MouseEvent<HTMLAnchorElement>, href: string): void {
  event.preventDefault();
  // Checked again here: only an address the reader let through is opened.
  const safe = safeHref(href);
  if (safe) openExternal(safe).catch(() => {});
}

function renderInline(nodes: MdInline[]): ReactNode {
  return nodes.map((node, index) => {
    switch (node.kind) {
      case 'text':
        return <Fragment key={index}>{node.text}</Fragment>;
      case 'strong':
        return <strong key={index}>{renderInline(node.children)}</strong>;
      case 'em':
        return <em key={index}>{renderInline(node.children)}</em>;
      case 'link':
        return (
          <a key={index} href={node.href} rel="noopener noreferrer" onClick={(event) => openLink(event, node.href)}>
            {renderInline(node.children)}
          </a>
        );
    }
  });
}

function Heading({ level, id, children }: { level: number; id?: string; children: ReactNode }) {
  const Tag = `h${Math.min(6, Math.max(1, level))}` as 'h1';
  return <Tag id={id}>{children}</Tag>;
}

function renderBlocks(blocks: MdBlock[], headingId: string | undefined): ReactNode {
  let firstHeading = true;
  return blocks.map((block, index) => {
    switch (block.kind) {
      case 'heading': {
        const id = firstHeading ? headingId : undefined;
        firstHeading = false;
        return (
          <Heading key={index} level={block.level} id={id}>
            {renderInline(block.content)}
          </Heading>
        );
      }
      case 'paragraph':
        return <p key={index}>{renderInline(block.content)}</p>;
      case 'list': {
        const items = block.items.map((item, itemIndex) => (
          <li key={itemIndex}>
            {renderInline(item.content)}
            {item.children.length > 0 && renderBlocks(item.children, undefined)}
          </li>
        ));
        return block.ordered ? (
          <ol key={index} start={block.start}>
            {items}
          </ol>
        ) : (
          <ul key={index}>{items}</ul>
        );
      }
      case 'table':
        return (
          <table key={index}>
            <thead>
              <tr>
                {block.header.map((cell, cellIndex) => (
                  <th key={cellIndex} style={block.align[cellIndex] ? { textAlign: block.align[cellIndex]! } : undefined}>
                    {renderInline(cell)}
                  </th>
                ))}
              </tr>
            </thead>
            <tbody>
              {block.rows.map((row, rowIndex) => (
                <tr key={rowIndex}>
                  {row.map((cell, cellIndex) => (
                    <td key={cellIndex} style={block.align[cellIndex] ? { textAlign: block.align[cellIndex]! } : undefined}>
                      {renderInline(cell)}
                    </td>
                  ))}
                </tr>
              ))}
            </tbody>
          </table>
        );
    }
  });
}

/** A Markdown document; `headingId` goes to its first heading, to label the panel that shows it. */
export function Markdown({ source, headingId, className }: { source: string; headingId?: string; className?: string }) {
  return <div className={className}>{renderBlocks(parseMarkdown(source), headingId)}</div>;
}

/** One line of Markdown: strong, emphasis and links only. */
export function MarkdownInline({ source }: { source: string }) {
  return <>{renderInline(parseInline(source))}</>;
}
