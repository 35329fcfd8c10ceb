/// <reference types="vitest/config" />
import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';
import { resolve } from 'node:path';

import { fatalOverlayHtml } from './src/shell/bootstrap/overlay-html-plugin';
import { extensionBundlePlugin } from './scripts/extension-bundle.mjs';
import { lucideIconNamesPlugin } from './scripts/lucide-icon-names.mjs';

// Pages are served from the `velnor` scheme inside the executable, so every
// asset URL is relative. The program's build passes its own --outDir (one per
// build directory); `dist` is only the default of a manual build.
export default defineConfig({
  base: './',
  // PUBLIC_API_URL and PUBLIC_WEBSITE_URL come from the CMake build (see src/shell/build-settings.ts).
  envPrefix: ['VITE_', 'PUBLIC_'],
  plugins: [fatalOverlayHtml(), react(), extensionBundlePlugin(), lucideIconNamesPlugin()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    rollupOptions: {
      input: {
        main: resolve(import.meta.dirname, 'index.html'),
        light: resolve(import.meta.dirname, 'main-light.html'),
      },
    },
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}'],
    setupFiles: ['src/testing/setup.ts'],
    testTimeout: 30_000,
  },
});
