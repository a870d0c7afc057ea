// The part of the PDF writer under the layout library that pdfFiles.ts uses:
// a document written as a stream of byte chunks.
declare module 'pdfkit' {
  interface PDFKitOptions {
    compress?: boolean;
    displayTitle?: boolean;
    autoFirstPage?: boolean;
    info?: Record<string, string | Date>;
  }
  export default class PDFKitDocument {
    constructor(options?: PDFKitOptions);
    on(event: 'data' | 'end' | 'error', listener: (chunk?: Uint8Array) => void): this;
  }
}
