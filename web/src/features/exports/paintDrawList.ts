// Draws a page's draw list onto a canvas: the same paths, fills, strokes and
// text runs the PDF writer was given, at the same places. The PDF names its
// standard fonts; the canvas draws them with the system's fonts of the same
// family (Helvetica is matched by a font of its metrics where the system has
// one), and each text run is fitted to the width the layout gave it, so that
// lines end where they end on paper whatever font stands in.
import { PATH_CLOSE, PATH_CURVE, PATH_LINE, PATH_MOVE, type DrawnPage, type DrawPath } from './drawList';

const FAMILIES: Record<string, string> = {
  Helvetica: 'Helvetica, "Nimbus Sans", "TeX Gyre Heros", Arimo, "Liberation Sans", Arial, sans-serif',
  Times: '"Times New Roman", Times, "Nimbus Roman", "TeX Gyre Termes", Tinos, "Liberation Serif", serif',
  Courier: '"Courier New", Courier, "Nimbus Mono PS", "TeX Gyre Cursor", Cousine, "Liberation Mono", monospace',
};

/** The canvas font for a standard PDF font at a size in points, such as "italic 700 9px Helvetica, …". */
export function canvasFont(pdfFont: string, size: number): string {
  const [base, variant = ''] = pdfFont.split('-');
  const family = FAMILIES[base === 'Times' ? 'Times' : base === 'Courier' ? 'Courier' : 'Helvetica'];
  const bold = /Bold/.test(variant) ? '700' : '400';
  const italic = /Oblique|Italic/.test(variant) ? 'italic ' : '';
  return `${italic}${bold} ${size}px ${family}`;
}

function tracePath(ctx: CanvasRenderingContext2D, path: DrawPath) {
  ctx.beginPath();
  for (let i = 0; i < path.length; ) {
    switch (path[i]) {
      case PATH_MOVE:
        ctx.moveTo(path[i + 1], path[i + 2]);
        i += 3;
        break;
      case PATH_LINE:
        ctx.lineTo(path[i + 1], path[i + 2]);
        i += 3;
        break;
      case PATH_CURVE:
        ctx.bezierCurveTo(path[i + 1], path[i + 2], path[i + 3], path[i + 4], path[i + 5], path[i + 6]);
        i += 7;
        break;
      case PATH_CLOSE:
        ctx.closePath();
        i += 1;
        break;
      default:
        throw new Error(`unknown path step ${path[i]}`);
    }
  }
}

/**
 * Paints `page` onto `ctx` with one page point drawn as `scale` canvas
 * pixels, on white paper, as the PDF viewer shows it.
 */
export function paintDrawnPage(ctx: CanvasRenderingContext2D, page: DrawnPage, scale: number) {
  ctx.save();
  ctx.setTransform(scale, 0, 0, scale, 0, 0);
  ctx.fillStyle = '#ffffff';
  ctx.globalAlpha = 1;
  ctx.fillRect(0, 0, page.width, page.height);
  ctx.textBaseline = 'alphabetic';
  let font = '';
  for (const op of page.ops) {
    switch (op.op) {
      case 'save':
        ctx.save();
        break;
      case 'restore':
        ctx.restore();
        break;
      case 'clip':
        tracePath(ctx, op.path);
        ctx.clip(op.evenOdd ? 'evenodd' : 'nonzero');
        break;
      case 'fill':
        tracePath(ctx, op.path);
        ctx.globalAlpha = op.opacity;
        ctx.fillStyle = op.color;
        ctx.fill(op.evenOdd ? 'evenodd' : 'nonzero');
        break;
      case 'stroke':
        tracePath(ctx, op.path);
        Object.assign(ctx, { globalAlpha: op.opacity, strokeStyle: op.color, lineWidth: op.width });
        ctx.lineCap = op.cap;
        ctx.lineJoin = op.join;
        ctx.setLineDash(op.dash);
        ctx.stroke();
        break;
      case 'text': {
        const wanted = canvasFont(op.font, op.size);
        if (wanted !== font) {
          ctx.font = wanted;
          font = wanted;
        }
        ctx.globalAlpha = op.opacity;
        ctx.fillStyle = op.color;
        // Fitted to the run's width in the layout: the stand-in font's own widths may differ a little.
        const measured = ctx.measureText(op.text).width;
        const fit = measured > 0 && op.advance > 0 ? op.advance / measured : 1;
        const [a, b, c, d] = op.matrix;
        ctx.setTransform(scale * a * fit, scale * b * fit, scale * c, scale * d, scale * op.x, scale * op.y);
        ctx.fillText(op.text, 0, 0);
        ctx.setTransform(scale, 0, 0, scale, 0, 0);
        break;
      }
    }
  }
  ctx.restore();
}
