// A long caseload draws only the rows near the screen: thousands of rows, each
// with its avatar, handle and menu button, cost seconds to lay out and make
// every scroll frame late. The page itself scrolls, so the window is the one
// the rows are measured against; rows keep their real height (long names wrap),
// and the row that has focus or is being dragged stays drawn wherever it is.
import { defaultRangeExtractor, useWindowVirtualizer, type Range } from '@tanstack/react-virtual';
import { useCallback, useImperativeHandle, useLayoutEffect, useMemo, useRef, useState, type FocusEventHandler, type ReactNode, type Ref } from 'react';

/** Lists up to this long draw every row: short lists gain nothing from windowing. */
export const WINDOW_FROM = 60;
/** Cards sit in a grid of `repeat(auto-fill, minmax(240px, 1fr))` with a 10px gap (roster.css). */
const CARD_MIN = 240;
const CARD_GAP = 10;
/** A row of one line: a 32px avatar, 8px of padding over and under it, a 1px rule. */
const ROW_ESTIMATE = 49;
/** A card whose details take two lines, as they do three cards to a line in the default window. */
const CARD_ESTIMATE = 62;

/** How many cards fit across a grid of `width` pixels, as the grid itself lays them out. */
export const cardColumns = (width: number) => Math.max(1, Math.floor((width + CARD_GAP) / (CARD_MIN + CARD_GAP)));

export interface RosterWindow {
  windowed: boolean;
  /** The rows to draw: the spacers that stand in for the others come from `spacer`. */
  render: (row: (index: number, measure: ((el: Element | null) => void) | undefined, line: number) => ReactNode, spacer: (key: string, height: number) => ReactNode) => ReactNode[];
  /** Brings the row at `index` into view (it may not be drawn yet). */
  scrollToRow: (index: number) => void;
}

/** What the screen asks of its list body. */
export interface WindowedBodyHandle {
  /** Focuses the row of student `id`, at `index` in the list, scrolling to it first when it is not drawn. */
  focusRow: (index: number, id: string) => void;
}

const drawnRow = (body: HTMLElement | null, id: string) =>
  [...(body?.querySelectorAll<HTMLElement>('tr[data-student-id]') ?? [])].find((r) => r.dataset.studentId === id);

export function useRosterWindow({
  count,
  view,
  body,
  keep,
}: {
  count: number;
  view: 'cards' | 'table';
  body: HTMLElement | null;
  /** Rows drawn wherever they are: the focused one, the dragged ones. */
  keep: number[];
}): RosterWindow {
  const windowed = count > WINDOW_FROM;
  const cards = view === 'cards';
  const [columns, setColumns] = useState(1);
  const [margin, setMargin] = useState(0);

  // Where the list starts on the page and how many cards a line holds; both
  // change with the window's width and with what sits above the list.
  useLayoutEffect(() => {
    if (!windowed || !body) return;
    const update = () => {
      const top = Math.round(body.getBoundingClientRect().top + window.scrollY);
      setMargin((m) => (Math.abs(m - top) > 1 ? top : m));
      setColumns(cards ? cardColumns(body.clientWidth) : 1);
    };
    update();
    const observer = new ResizeObserver(update);
    observer.observe(body);
    if (body.parentElement?.parentElement) observer.observe(body.parentElement.parentElement);
    return () => observer.disconnect();
  }, [body, windowed, cards]);

  const perLine = cards ? columns : 1;
  const lines = windowed ? Math.ceil(count / perLine) : 0;
  const keepLines = useMemo(() => [...new Set(keep.filter((i) => i >= 0 && i < count).map((i) => Math.floor(i / perLine)))], [keep, count, perLine]);
  const rangeExtractor = useCallback(
    (range: Range) => [...new Set([...defaultRangeExtractor(range), ...keepLines])].sort((a, b) => a - b),
    [keepLines],
  );

  // Lines not drawn yet are taken to be as tall as most lines drawn so far,
  // so that the list's length is right before every line has been drawn and
  // lines drawn above the screen rarely move what is on it.
  const heights = useRef<{ layout: string; counts: Map<number, number>; usual: number | null }>({ layout: '', counts: new Map(), usual: null });
  const layout = `${cards}:${perLine}`;
  if (heights.current.layout !== layout) heights.current = { layout, counts: new Map(), usual: null };
  const noteHeight = (height: number) => {
    const seen = heights.current;
    const times = (seen.counts.get(height) ?? 0) + 1;
    seen.counts.set(height, times);
    if (seen.usual === null || times > (seen.counts.get(seen.usual) ?? 0)) seen.usual = height;
    return height;
  };

  // A line's measured height belongs to the layout it was measured in: a
  // table row's height says nothing of a line of cards.
  const lineKey = useCallback((line: number) => `${layout}:${line}`, [layout]);

  const virtualizer = useWindowVirtualizer({
    count: lines,
    getItemKey: lineKey,
    estimateSize: () => heights.current.usual ?? (cards ? CARD_ESTIMATE + CARD_GAP : ROW_ESTIMATE),
    overscan: cards ? 4 : 10,
    scrollMargin: margin,
    rangeExtractor,
    enabled: windowed,
    // A line of cards is as tall as its tallest card, plus the gap under it.
    measureElement: (el) => {
      if (!cards) return noteHeight(el.getBoundingClientRect().height);
      const line = el.getAttribute('data-index');
      let tallest = 0;
      el.parentElement?.querySelectorAll(`:scope > [data-index="${line}"]`).forEach((card) => {
        tallest = Math.max(tallest, card.getBoundingClientRect().height);
      });
      return noteHeight(tallest + CARD_GAP);
    },
  });

  // While the page scrolls (the wheel, or the page's own smooth scrolling to
  // End, Home or the next page), a line drawn above the screen that is taller
  // or shorter than assumed moves the rows on screen by the difference: moving
  // the page instead would stop its scrolling where it is.
  virtualizer.shouldAdjustScrollPositionOnItemSizeChange = (item, _delta, instance) => !instance.isScrolling && item.start < (instance.scrollOffset ?? 0);

  const render: RosterWindow['render'] = (row, spacer) => {
    if (!windowed) return Array.from({ length: count }, (_, i) => row(i, undefined, i));
    const out: ReactNode[] = [];
    // In the cards grid every spacer also gets a gap after it.
    const gap = cards ? CARD_GAP : 0;
    let cursor = 0;
    for (const item of virtualizer.getVirtualItems()) {
      const start = item.start - margin;
      if (start - cursor - gap > 0) out.push(spacer(`gap-${item.index}`, start - cursor - gap));
      for (let i = item.index * perLine; i < Math.min(count, (item.index + 1) * perLine); i++) {
        out.push(row(i, i === item.index * perLine ? virtualizer.measureElement : undefined, item.index));
      }
      cursor = item.end - margin;
    }
    const rest = virtualizer.getTotalSize() - cursor - gap;
    if (rest > 0) out.push(spacer('gap-end', rest));
    return out;
  };

  const scrollToRow = (index: number) => {
    if (windowed) virtualizer.scrollToIndex(Math.floor(index / perLine), { align: 'auto' });
  };

  return { windowed, render, scrollToRow };
}

type RowRenderer = Parameters<RosterWindow['render']>[0];

/**
 * The list's body. It owns the window so that scrolling draws the body again
 * and nothing else on the screen.
 */
export function WindowedBody({
  count,
  view,
  keep,
  row,
  columns,
  bodyRef,
  onFocus,
  handle,
}: {
  count: number;
  view: 'cards' | 'table';
  keep: number[];
  row: RowRenderer;
  columns: number;
  bodyRef: (el: HTMLTableSectionElement | null) => void;
  onFocus: FocusEventHandler<HTMLTableSectionElement>;
  handle: Ref<WindowedBodyHandle>;
}) {
  const [body, setBody] = useState<HTMLTableSectionElement | null>(null);
  const ref = useCallback(
    (el: HTMLTableSectionElement | null) => {
      setBody(el);
      bodyRef(el);
    },
    [bodyRef],
  );
  const rows = useRosterWindow({ count, view, body, keep });
  // A row asked for while not drawn takes the focus once scrolling has drawn it.
  const pendingFocus = useRef<string | null>(null);
  useImperativeHandle(handle, () => ({
    focusRow: (index, id) => {
      const row = drawnRow(body, id);
      if (row) row.focus();
      else {
        pendingFocus.current = id;
        rows.scrollToRow(index);
      }
    },
  }));
  useLayoutEffect(() => {
    if (!pendingFocus.current) return;
    const row = drawnRow(body, pendingFocus.current);
    if (row) {
      pendingFocus.current = null;
      row.focus();
    }
  });
  return (
    <tbody ref={ref} onFocus={onFocus}>
      {rows.render(row, (key, height) => (
        <tr key={key} className="cv-row-spacer" aria-hidden="true" style={{ height }}>
          <td colSpan={columns} />
        </tr>
      ))}
    </tbody>
  );
}
