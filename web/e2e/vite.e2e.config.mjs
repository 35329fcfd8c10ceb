// Build of the test-only page of the browser checks.
import react from '@vitejs/plugin-react';
import { resolve } from 'node:path';
import { defineConfig } from 'vite';

import { extensionBundlePlugin } from '../scripts/extension-bundle.mjs';
import { lucideIconNamesPlugin } from '../scripts/lucide-icon-names.mjs';

const here = import.meta.dirname;

export default defineConfig({
  root: resolve(here, 'harness'),
  base: './',
  // The built-in extensions' scripts and the icon names are made as in the application's build.
  plugins: [react(), extensionBundlePlugin(), lucideIconNamesPlugin()],
  logLevel: 'warn',
  build: {
    outDir: resolve(here, '..', 'e2e-artifacts', 'harness-build'),
    emptyOutDir: true,
    sourcemap: true,
  },
});
