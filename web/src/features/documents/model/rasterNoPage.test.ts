// @vitest-environment node
import { expect, it } from 'vitest';
import { rasterizeSvgToPng } from './raster';

it('refuses to rasterise without a page to draw in', async () => {
  await expect(rasterizeSvgToPng('<svg viewBox="0 0 10 10"></svg>', { width: 10, height: 10 })).rejects.toThrow('rasterizeSvgToPng requires a DOM/canvas (webview only)');
});
