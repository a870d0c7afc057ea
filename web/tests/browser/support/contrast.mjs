// The contrast of every text on a page as Chromium paints it: the text's
// colour against the colours painted behind it, each resolved by a canvas (so
// that color-mix(), system colours and the like read as drawn), with the
// opacity of the element and its ancestors applied to both.

/**
 * In the page: every visible text whose contrast is below `minimum`, disabled
 * controls' included. Self-contained, so that a WebDriver session can run its
 * source in the desktop window too.
 */
export function lowContrastTexts({ minimum, within }) {
  const canvas = document.createElement('canvas');
  canvas.width = canvas.height = 1;
  const ctx = canvas.getContext('2d', { willReadFrequently: true });
  const rgba = (css) => {
    ctx.clearRect(0, 0, 1, 1);
    ctx.fillStyle = '#000';
    ctx.fillStyle = css;
    ctx.fillRect(0, 0, 1, 1);
    const [r, g, b, a] = ctx.getImageData(0, 0, 1, 1).data;
    return a === 0 ? [0, 0, 0, 0] : [r, g, b, a / 255];
  };
  const over = (top, below, alpha) => top.slice(0, 3).map((c, i) => c * alpha + below[i] * (1 - alpha));
  const luminance = (rgb) => {
    const [r, g, b] = rgb.map((v) => {
      const c = v / 255;
      return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const ratio = (a, b) => {
    const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
    return (hi + 0.05) / (lo + 0.05);
  };
  // The page's canvas: what the root paints, or the colour scheme's own canvas.
  const rootStyle = getComputedStyle(document.documentElement);
  const canvasColour = rgba(rootStyle.colorScheme.includes('dark') ? 'Canvas' : '#fff');
  const rootBackground = rgba(rootStyle.backgroundColor);
  const base = over(rootBackground, canvasColour, rootBackground[3]);

  const problems = [];
  const roots = within ? [...document.querySelectorAll(within)] : [document.body];
  const walker = (root) => document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  const seen = new Set();
  for (const root of roots) {
    const walk = walker(root);
    for (let node = walk.nextNode(); node; node = walk.nextNode()) {
      const el = node.parentElement;
      if (!el || seen.has(el) || !node.textContent.trim()) continue;
      seen.add(el);
      const style = getComputedStyle(el);
      if (style.visibility !== 'visible' || el.getClientRects().length === 0) continue;
      const range = document.createRange();
      range.selectNodeContents(node);
      const box = range.getBoundingClientRect();
      if (box.width === 0 || box.height === 0) continue;
      // The chain of boxes from the root down to the text, and what each paints.
      const chain = [];
      for (let at = el; at && at !== document.documentElement; at = at.parentElement) chain.unshift(at);
      let behind = base;
      let opacity = 1;
      for (const box of chain) {
        const s = getComputedStyle(box);
        opacity *= Number(s.opacity);
        const fill = rgba(s.backgroundColor);
        if (fill[3] > 0) behind = over(fill, behind, fill[3] * opacity);
      }
      const ink = rgba(style.color);
      const shown = over(ink, behind, ink[3] * opacity);
      const contrast = ratio(shown, behind);
      if (contrast + 1e-6 < minimum)
        problems.push({
          text: node.textContent.trim().slice(0, 60),
          ratio: Math.round(contrast * 100) / 100,
          colour: shown.map(Math.round).join(','),
          behind: behind.map(Math.round).join(','),
          element: `${el.tagName.toLowerCase()}${el.className && typeof el.className === 'string' ? '.' + el.className.trim().split(/\s+/).join('.') : ''}`,
        });
    }
  }
  return problems;
}

/** The texts of `page` (or of the elements `within` selects) below `minimum`, 4.5:1 unless given. */
export function lowContrast(page, { within = null, minimum = 4.5 } = {}) {
  return page.evaluate(lowContrastTexts, { minimum, within });
}

/** Puts `page` in the light or the dark theme, as the frame does. */
export async function useTheme(page, theme) {
  await page.evaluate((dark) => {
    if (dark) document.documentElement.setAttribute('data-theme', 'dark');
    else document.documentElement.removeAttribute('data-theme');
  }, theme === 'dark');
}
