// Build of the test-only page of the browser checks.
import react from '@vitejs/plugin-react';
import { resolve } from 'node:path';
import { defineConfig } from 'vite';

const here = import.meta.dirname;

export default defineConfig({
  root: resolve(here, 'harness'),
  base: './',
  plugins: [react()],
  logLevel: 'warn',
  build: {
    outDir: resolve(here, '..', 'e2e-artifacts', 'harness-build'),
    emptyOutDir: true,
    sourcemap: true,
  },
});
