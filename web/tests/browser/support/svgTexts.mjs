// Runs in the page: the boxes of every text of the page's SVG in drawing
// units, with the width its characters were estimated at by the exhibit
// charts' rule (0.52 × size per character).
export function measureSvgTexts() {
  const svg = document.querySelector('svg');
  const [, , w, h] = svg.getAttribute('viewBox').split(/\s+/).map(Number);
  const frame = svg.getBoundingClientRect();
  const scale = w / frame.width;
  return {
    width: w,
    height: h,
    texts: [...svg.querySelectorAll('text')].map((text) => {
      const box = text.getBoundingClientRect();
      return {
        text: text.textContent,
        left: (box.left - frame.left) * scale,
        right: (box.right - frame.left) * scale,
        top: (box.top - frame.top) * scale,
        bottom: (box.bottom - frame.top) * scale,
        estimate: [...text.textContent].length * Number(text.getAttribute('font-size')) * 0.52,
        rotated: text.hasAttribute('transform'),
      };
    }),
  };
}
