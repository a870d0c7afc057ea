import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';
import { resolve } from 'node:path';

const here = import.meta.dirname;
// The figure typeface comes from the same folder the native build embeds it
// from, so the page and the exported files use the very same font files.
const figureFontDir = process.env.CORVANE_FIGURE_FONT_DIR || '/usr/share/texmf/fonts/opentype/public/tex-gyre';
// The exported documents' text face (Tinos) is copied into the build from the
// system's croscore fonts, never committed and never fetched.
const documentFontDir = process.env.CORVANE_DOCUMENT_FONT_DIR || '/usr/share/fonts/truetype/croscore';

export default defineConfig({
  plugins: [react()],
  resolve: { alias: { '@figure-fonts': figureFontDir, '@document-fonts': documentFontDir } },
  server: { fs: { allow: [here, figureFontDir, documentFontDir] } },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    rolldownOptions: {
      input: {
        index: resolve(here, 'index.html'),
        recovery: resolve(here, 'recovery.html'),
      },
      output: {
        // Both pages load one shared chunk (React, the command bridge and what
        // else they have in common), which each page preloads; everything that
        // only one page needs stays in that page's entry or its lazy chunks.
        codeSplitting: {
          groups: [{ name: 'shared', tags: ['$initial'], minShareCount: 2 }],
        },
      },
    },
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}'],
    setupFiles: ['src/testSetup.ts'],
    // Tests wait for the state they check (see src/testSetup.ts); these only
    // bound a test that hangs, generously enough for a loaded two-core machine,
    // where a test's first render alone can take seconds.
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});
