// The document model's building functions, in one place for the renderers,
// the export workspace and the evaluation report.
export { blockHasVisibleText, bulletMarker, columnShares, docToBody, listMarker, orderedMarker, runsHaveVisibleText } from './docToBody';
export { buildExhibits, exhibitRegistry, numberExhibits, offeredExhibits, type OfferedExhibit, type RegistryEntry } from './exhibits';
export { buildDocumentFrame, CONFIDENTIAL, identityRows, observerText, type FrameContext, type FrameOptions } from './frame';
export { clockColumnsOf, columnMinimums, layoutColumnWidths, narrowColumnsOf, type ColumnMetrics, type TableTextStyle } from './columns';
export { textWidth, widestWord, type TextFace } from './textMetrics';
export { encodeOpaquePng } from './opaquePng';
export { exhibitPlainText, FIGURE_WIDTH, figureDisplaySize, rasterizeSvgToOpaquePng, rasterizeSvgToPng, resolveRasterFigures, svgViewBoxSize } from './raster';
export { composeWriteUpDocument, plainTextBody, writeUpBodyOf, type WriteUpDocumentInput } from './writeUp';
