// Bringing a tour step's element into view before the tour shows it; loaded
// with the first tour that opens.
const nextFrame = () => new Promise<void>((resolve) => requestAnimationFrame(() => resolve()));

function insideAll(element: Element): boolean {
  const rect = element.getBoundingClientRect();
  const inside = (area: { top: number; left: number; bottom: number; right: number }) =>
    rect.top >= area.top && rect.left >= area.left && rect.bottom <= area.bottom && rect.right <= area.right;
  if (!inside({ top: 0, left: 0, bottom: window.innerHeight, right: window.innerWidth })) return false;
  for (let parent = element.parentElement; parent; parent = parent.parentElement) {
    const style = getComputedStyle(parent);
    if (/(auto|scroll)/.test(`${style.overflowY}${style.overflowX}`) && !inside(parent.getBoundingClientRect())) return false;
  }
  return true;
}

/**
 * Scrolls the element to the middle of its scroll area unless it is fully in
 * view, then waits until it stands still: three unchanged frames, and after a
 * smooth scroll a first movement or fifteen frames; ninety frames at most.
 */
export async function bringIntoView(element: Element): Promise<void> {
  let smooth = false;
  if (!insideAll(element)) {
    smooth = !window.matchMedia?.('(prefers-reduced-motion: reduce)').matches;
    element.scrollIntoView({ block: 'center', inline: 'center', behavior: smooth ? 'smooth' : 'auto' });
  }
  let last = element.getBoundingClientRect();
  const start = last;
  let unchanged = 0;
  let moved = false;
  for (let frame = 1; frame <= 90; frame += 1) {
    await nextFrame();
    const now = element.getBoundingClientRect();
    const same = now.top === last.top && now.left === last.left && now.width === last.width && now.height === last.height;
    unchanged = same ? unchanged + 1 : 0;
    if (now.top !== start.top || now.left !== start.left) moved = true;
    last = now;
    if (unchanged >= 3 && (!smooth || moved || frame >= 15)) return;
  }
}
