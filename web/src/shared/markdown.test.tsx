import { cleanup, render } from '@testing-library/react';
import { afterEach, describe, expect, test } from 'vitest';
import { Markdown, MarkdownInline } from './Markdown';
import { parseInline, parseMarkdown, safeHref } from './markdown';

afterEach(cleanup);

// Every element and attribute the renderer may produce; anything else in the
// output means raw markup got through.
const ALLOWED_TAGS = new Set(['DIV', 'H1', 'H2', 'H3', 'H4', 'H5', 'H6', 'P', 'UL', 'OL', 'LI', 'STRONG', 'EM', 'A', 'TABLE', 'THEAD', 'TBODY', 'TR', 'TH', 'TD']);
const ALLOWED_ATTRIBUTES = new Set(['href', 'rel', 'start', 'style', 'id', 'class']);

function assertInert(container: HTMLElement) {
  for (const element of container.querySelectorAll('*')) {
    expect(ALLOWED_TAGS.has(element.tagName), `element <${element.tagName}>`).toBe(true);
    for (const attribute of element.attributes) {
      expect(ALLOWED_ATTRIBUTES.has(attribute.name), `attribute ${attribute.name}`).toBe(true);
    }
    const href = element.getAttribute('href');
    if (href !== null) expect(href).toMatch(/^(https?:\/\/|mailto:)/);
  }
}

describe('hostile input stays text', () => {
  const cases: [string, string, string][] = [
    ['script tag', '<script>window.pwned = 1</script>', '<script>window.pwned = 1</script>'],
    ['mixed-case script tag', '<ScRiPt>alert(1)</sCrIpT>', '<ScRiPt>alert(1)</sCrIpT>'],
    ['event attribute', '<img src=x onerror="alert(1)">', '<img src=x onerror="alert(1)">'],
    ['svg onload', '<svg/onload=alert(1)>', '<svg/onload=alert(1)>'],
    ['iframe', '<iframe src="javascript:alert(1)"></iframe>', '<iframe src="javascript:alert(1)"></iframe>'],
    ['javascript link', '[click me](javascript:alert(1))', 'click me'],
    ['mixed-case javascript link', '[x](JaVaScRiPt:alert(1))', 'x'],
    ['javascript link with blanks', '[x]( javascript:alert(1))', 'x'],
    ['encoded javascript link', '[x](java&#115;cript:alert(1))', 'x'],
    ['tab inside the scheme', '[x](java\tscript:alert(1))', 'x'],
    ['data URL link', '[x](data:text/html;base64,PHNjcmlwdD5hbGVydCgxKTwvc2NyaXB0Pg==)', 'x'],
    ['vbscript link', '[x](vbscript:msgbox)', 'x'],
    ['file link', '[x](file:///etc/passwd)', 'x'],
    ['protocol-relative link', '[x](//evil.example/steal)', 'x'],
    ['bare javascript address', 'javascript:alert(document.cookie)', 'javascript:alert(document.cookie)'],
    ['html inside strong', '**<b onclick="x()">bold</b>**', '<b onclick="x()">bold</b>'],
    ['link label holding markup', '[<img src=x onerror=alert(1)>](https://example.org)', '<img src=x onerror=alert(1)>'],
    ['quote breaking out of href', '[x](https://example.org/"onmouseover="alert(1))', 'x'],
    ['credentials in address', '[x](https://user:pw@example.org)', 'x'],
    ['heading with a style tag', '# <style>body{display:none}</style>', '<style>body{display:none}</style>'],
    ['table cell with a script', '| a |\n| --- |\n| <script>x()</script> |', 'a<script>x()</script>'],
    ['nested list with markup', '- one\n  - <a href="javascript:x()">two</a>', 'one<a href="javascript:x()">two</a>'],
  ];

  test.each(cases)('%s', (_name, source, text) => {
    const { container } = render(<Markdown source={source} />);
    assertInert(container);
    expect(container.textContent).toBe(text);
    expect((window as unknown as { pwned?: number }).pwned).toBeUndefined();
  });

  test.each(cases)('%s (inline)', (_name, source) => {
    const { container } = render(<MarkdownInline source={source} />);
    assertInert(container);
  });
});

describe('link addresses', () => {
  test.each([
    ['https://example.org/terms', 'https://example.org/terms'],
    ['HTTP://example.org', 'HTTP://example.org'],
    ['www.example.org', 'https://www.example.org'],
    ['example.org/privacy', 'https://example.org/privacy'],
    ['help@example.org', 'mailto:help@example.org'],
    ['mailto:help@example.org', 'mailto:help@example.org'],
    ['mailto:help@example.org?subject=x', null],
    ['javascript:alert(1)', null],
    ['JAVASCRIPT:alert(1)', null],
    ['data:text/html,<script>x</script>', null],
    ['//example.org', null],
    ['/relative/path', null],
    ['#anchor', null],
    ['', null],
    ['https://exa mple.org', null],
  ])('%s → %s', (address, expected) => {
    expect(safeHref(address)).toBe(expected);
  });
});

describe('inline', () => {
  test.each([
    ['**strong** and *em*', [{ kind: 'strong', children: [{ kind: 'text', text: 'strong' }] }, { kind: 'text', text: ' and ' }, { kind: 'em', children: [{ kind: 'text', text: 'em' }] }]],
    ['an **unclosed marker', [{ kind: 'text', text: 'an **unclosed marker' }]],
    ['a * lone star', [{ kind: 'text', text: 'a * lone star' }]],
    ['see [the terms](https://example.org/t).', [{ kind: 'text', text: 'see ' }, { kind: 'link', href: 'https://example.org/t', children: [{ kind: 'text', text: 'the terms' }] }, { kind: 'text', text: '.' }]],
    ['write to help@example.org.', [{ kind: 'text', text: 'write to ' }, { kind: 'link', href: 'mailto:help@example.org', children: [{ kind: 'text', text: 'help@example.org' }] }, { kind: 'text', text: '.' }]],
    ['visit www.example.org/a?, now', [{ kind: 'text', text: 'visit ' }, { kind: 'link', href: 'https://www.example.org/a', children: [{ kind: 'text', text: 'www.example.org/a' }] }, { kind: 'text', text: '?, now' }]],
    ['at example.com!', [{ kind: 'text', text: 'at ' }, { kind: 'link', href: 'https://example.com', children: [{ kind: 'text', text: 'example.com' }] }, { kind: 'text', text: '!' }]],
    ['version 0.17 e.g. here', [{ kind: 'text', text: 'version 0.17 e.g. here' }]],
  ])('%s', (source, expected) => {
    expect(parseInline(source)).toEqual(expected);
  });
});

describe('blocks', () => {
  test('headings, paragraphs joined with blanks, lists and tables', () => {
    const blocks = parseMarkdown(
      ['# Title', 'first line', 'second line', '', '3. three', '4. four', '   - nested', '', '| A | B \\| C |', '| :--- | ---: |', '| 1 | 2 |', '| only one |', 'tail'].join('\n'),
    );
    expect(blocks.map((block) => block.kind)).toEqual(['heading', 'paragraph', 'list', 'table', 'paragraph']);
    // A row of another width ends the table and reads as text.
    expect(blocks[4]).toEqual({ kind: 'paragraph', content: [{ kind: 'text', text: '| only one | tail' }] });
    expect(blocks[1]).toEqual({ kind: 'paragraph', content: [{ kind: 'text', text: 'first line second line' }] });
    const list = blocks[2] as Extract<(typeof blocks)[number], { kind: 'list' }>;
    expect(list.ordered).toBe(true);
    expect(list.start).toBe(3);
    expect(list.items).toHaveLength(2);
    expect(list.items[1].children[0]).toMatchObject({ kind: 'list', ordered: false, items: [{ content: [{ kind: 'text', text: 'nested' }] }] });
    const table = blocks[3] as Extract<(typeof blocks)[number], { kind: 'table' }>;
    expect(table.align).toEqual(['left', 'right']);
    expect(table.header[1]).toEqual([{ kind: 'text', text: 'B | C' }]);
    expect(table.rows).toHaveLength(1);
  });

  test('a list of another kind starts a new list; a lazy line continues an item; a tab counts as four blanks', () => {
    const blocks = parseMarkdown('- a\ncontinued\n1. b\n\n- c\n\t- d');
    expect(blocks).toMatchObject([
      { kind: 'list', ordered: false, items: [{ content: [{ text: 'a continued' }] }] },
      { kind: 'list', ordered: true, items: [{ content: [{ text: 'b' }] }] },
      { kind: 'list', ordered: false, items: [{ content: [{ text: 'c' }], children: [{ kind: 'list', items: [{ content: [{ text: 'd' }] }] }] }] },
    ]);
  });

  test('the first heading carries the panel label; a link has no navigation of its own', () => {
    const { container } = render(<Markdown source={'## Terms\n\n## More\n\n[site](https://example.org)'} headingId="doc-title" />);
    expect(container.querySelector('h2')?.id).toBe('doc-title');
    expect(container.querySelectorAll('[id]')).toHaveLength(1);
    const link = container.querySelector('a')!;
    const click = new MouseEvent('click', { bubbles: true, cancelable: true });
    link.dispatchEvent(click);
    expect(click.defaultPrevented).toBe(true);
  });
});
