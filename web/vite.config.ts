import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';
import { resolve } from 'node:path';

const here = import.meta.dirname;
// The figure typeface comes from the same folder the native build embeds it
// from, so the page and the exported files use the very same font files.
const figureFontDir = process.env.CORVANE_FIGURE_FONT_DIR || '/usr/share/texmf/fonts/opentype/public/tex-gyre';

export default defineConfig({
  plugins: [react()],
  resolve: { alias: { '@figure-fonts': figureFontDir } },
  server: { fs: { allow: [here, figureFontDir] } },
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
  },
});
