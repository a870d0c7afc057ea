// Figures as pictures: the Word document and the PDF print each chart as a
// PNG drawn from its SVG, sized to the text width and capped in height.
import type {
  DocumentModel, EvalBlock, EvalDocumentModel, EvalNodes, Exhibit, ExhibitText, RasterExhibit, RasterFigure, RasterizeSvg, RasterPart,
} from '../documentModel';
import { numberExhibits } from './exhibits';
import { encodeOpaquePng } from './opaquePng';

/** The text width figures are printed at, in points. */
export const FIGURE_WIDTH = 468;

const numberPattern = String.raw`[-+]?(?:\d+\.?\d*|\.\d+)(?:e[-+]?\d+)?`;
const VIEWBOX = new RegExp(String.raw`^\s*(${numberPattern})[\s,]+(${numberPattern})[\s,]+(${numberPattern})[\s,]+(${numberPattern})\s*$`, 'i');

function rootTag(svg: string): string | null {
  return /<svg\b[^>]*>/i.exec(svg)?.[0] ?? null;
}

function attributeOf(tag: string, name: string): string | null {
  const match = new RegExp(String.raw`\s${name}\s*=\s*("([^"]*)"|'([^']*)')`, 'i').exec(tag);
  return match ? (match[2] ?? match[3] ?? '') : null;
}

/** The width and height of the SVG's viewBox "0 0 W H"; null when it has no usable one. */
export function svgViewBoxSize(svg: string): { width: number; height: number } | null {
  const tag = rootTag(svg);
  const box = tag ? attributeOf(tag, 'viewBox') : null;
  const match = box === null ? null : VIEWBOX.exec(box);
  if (!match) return null;
  const width = Number(match[3]);
  const height = Number(match[4]);
  return Number.isFinite(width) && Number.isFinite(height) && width > 0 && height > 0 ? { width, height } : null;
}

/** The printed size in points of a picture `width` × `height`: the text width, or less to stay within `maxHeight`. */
export function figureDisplaySize(size: { width: number; height: number }, maxHeight: number): { width: number; height: number } {
  const height = Math.round((FIGURE_WIDTH * size.height) / size.width);
  if (height <= maxHeight) return { width: FIGURE_WIDTH, height };
  return { width: Math.round((FIGURE_WIDTH * maxHeight) / height), height: maxHeight };
}

export const exhibitPlainText = (text: ExhibitText): string => (typeof text === 'string' ? text : text.map((p) => p.text).join(''));

/** Drops figureRef blocks whose exhibit is gone, so no renderer meets a reference to nothing. */
function withoutRefsTo(nodes: EvalNodes, gone: ReadonlySet<string>): EvalNodes {
  const keep = (blocks: EvalBlock[]) => blocks.filter((b) => b.kind !== 'figureRef' || !gone.has(b.exhibitId));
  const [summary, free, opening, definitions, observations] = nodes;
  return [
    { ...summary, blocks: keep(summary.blocks) },
    free,
    { ...opening, blocks: keep(opening.blocks) },
    definitions,
    { ...observations, sections: observations.sections.map((s) => ({ ...s, blocks: keep(s.blocks) })) },
  ];
}

/**
 * The model with every figure rasterised. A figure without a usable SVG, or
 * whose drawing fails, is left out with a warning and the rest renumbered.
 */
export async function resolveRasterFigures(
  model: DocumentModel<Exhibit>,
  rasterize: RasterizeSvg,
  scale = 2,
  maxHeight = 560,
): Promise<{ model: DocumentModel<RasterExhibit>; figuresOmitted: number }> {
  const exhibits: RasterExhibit[] = [];
  const gone = new Set<string>();
  let figuresOmitted = 0;
  for (const exhibit of model.exhibits) {
    if (exhibit.kind === 'table') {
      exhibits.push(exhibit);
      continue;
    }
    const title = exhibitPlainText(exhibit.title);
    const omit = () => {
      figuresOmitted += 1;
      if (exhibit.id !== undefined) gone.add(exhibit.id);
    };
    const svgs = exhibit.printParts && exhibit.printParts.length > 0 ? exhibit.printParts : [exhibit.svg];
    const sizes = svgs.map((svg) => (typeof svg === 'string' ? svgViewBoxSize(svg) : null));
    if (sizes.some((s) => s === null)) {
      console.warn(`[docx] figure ${exhibit.number} "${title}" has no usable svg, omitting`);
      omit();
      continue;
    }
    try {
      const parts: RasterPart[] = [];
      for (let i = 0; i < svgs.length; i++) {
        const size = figureDisplaySize(sizes[i]!, maxHeight);
        const png = await rasterize(svgs[i], { ...size, scale, background: '#ffffff' });
        parts.push({ png, ...size });
      }
      const figure: RasterFigure = {
        kind: 'figure',
        number: exhibit.number,
        label: exhibit.label,
        noteLabel: exhibit.noteLabel,
        title: exhibit.title,
        note: exhibit.note,
        ...parts[0],
      };
      if (parts.length > 1) figure.continued = parts.slice(1);
      if (exhibit.id !== undefined) figure.id = exhibit.id;
      exhibits.push(figure);
    } catch (error) {
      console.warn(`[docx] figure ${exhibit.number} "${title}" failed to rasterize, omitting:`, error);
      omit();
    }
  }
  if (figuresOmitted === 0) return { model: { ...model, exhibits } as DocumentModel<RasterExhibit>, figuresOmitted };
  // Renumber copies: the caller's tables keep their numbers.
  const renumbered = numberExhibits(exhibits.map((e) => ({ ...e })));
  if (model.style === 'eval') {
    const evalModel: EvalDocumentModel<RasterExhibit> = { ...model, nodes: withoutRefsTo(model.nodes, gone), exhibits: renumbered };
    return { model: evalModel, figuresOmitted };
  }
  return { model: { ...model, exhibits: renumbered }, figuresOmitted };
}

// Drawing an SVG in the page

function sizedSvg(svg: string, width: number, height: number): string {
  const tag = rootTag(svg);
  if (!tag || attributeOf(tag, 'width') !== null) return svg;
  return svg.replace(tag, tag.replace(/^<svg\b/i, `<svg width="${width}" height="${height}"`));
}

function loadImage(url: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const image = new Image();
    image.onload = () => resolve(image);
    image.onerror = () => reject(new Error('SVG failed to load into Image'));
    image.src = url;
  });
}

/** The SVG drawn on a canvas of `scale` pixels per point; the caller turns the canvas into bytes. */
async function drawSvg(
  svg: string,
  options: { width: number; height: number; scale?: number; background?: string | null },
): Promise<HTMLCanvasElement> {
  if (typeof document === 'undefined' || typeof Image === 'undefined' || typeof URL.createObjectURL !== 'function') {
    throw new Error('rasterizeSvgToPng requires a DOM/canvas (webview only)');
  }
  const scale = options.scale ?? 2;
  const url = URL.createObjectURL(new Blob([sizedSvg(svg, options.width, options.height)], { type: 'image/svg+xml' }));
  try {
    const image = await loadImage(url);
    const canvas = document.createElement('canvas');
    canvas.width = Math.round(options.width * scale);
    canvas.height = Math.round(options.height * scale);
    const context = canvas.getContext('2d');
    if (!context) throw new Error('2D canvas context unavailable');
    if (options.background) {
      context.fillStyle = options.background;
      context.fillRect(0, 0, canvas.width, canvas.height);
    }
    context.drawImage(image, 0, 0, canvas.width, canvas.height);
    return canvas;
  } finally {
    URL.revokeObjectURL(url);
  }
}

/** The SVG drawn as PNG bytes at `scale` pixels per point. Needs the page's image decoding and canvas. */
export async function rasterizeSvgToPng(
  svg: string,
  options: { width: number; height: number; scale?: number; background?: string | null },
): Promise<Uint8Array> {
  const canvas = await drawSvg(svg, options);
  const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, 'image/png'));
  if (!blob) throw new Error('canvas.toBlob returned null');
  return new Uint8Array(await blob.arrayBuffer());
}

/**
 * The SVG drawn over white as an RGB PNG without an alpha channel, which the
 * PDF writer embeds as it is (see opaquePng.ts). Needs the page's canvas.
 */
export async function rasterizeSvgToOpaquePng(
  svg: string,
  options: { width: number; height: number; scale?: number; background?: string | null },
): Promise<Uint8Array> {
  const canvas = await drawSvg(svg, { ...options, background: options.background ?? '#ffffff' });
  const context = canvas.getContext('2d');
  if (!context) throw new Error('2D canvas context unavailable');
  const pixels = context.getImageData(0, 0, canvas.width, canvas.height);
  return encodeOpaquePng(pixels.data, canvas.width, canvas.height);
}
