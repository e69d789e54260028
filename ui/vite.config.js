import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';

const interFiles = fileURLToPath(new URL('./node_modules/@fontsource-variable/inter/files', import.meta.url));

// The build must give exactly six files (page, script, style sheet, drawing, two fonts), which the
// native build embeds: no inlined assets, no split chunks, no preload helper.
export default defineConfig({
  plugins: [react()],
  base: '/',
  resolve: {
    alias: { '~inter': interFiles },
  },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    modulePreload: false,
    sourcemap: false,
    target: 'es2022',
    rolldownOptions: {
      output: {
        codeSplitting: false,
        // The one style sheet carries the entry's name, like the script.
        assetFileNames: (asset) =>
          (asset.names ?? []).some((n) => n.endsWith('.css'))
            ? 'assets/index-[hash][extname]'
            : 'assets/[name]-[hash][extname]',
      },
    },
  },
  test: {
    environment: 'jsdom',
    setupFiles: ['./tests/setup.js'],
    include: ['tests/**/*.test.{js,jsx}'],
    // Only a guard against a hang: a test's outcome never depends on how fast the machine is, and
    // a loaded one takes several seconds over a dialog typed into key by key.
    testTimeout: 60000,
    // Once in UTC and once west of it, where a date read as UTC shows the day before.
    projects: ['UTC', 'America/New_York'].map((zone) => ({ extends: true, test: { name: zone, env: { TZ: zone } } })),
  },
});
