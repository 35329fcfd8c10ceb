import type { Plugin } from 'vite';

export function bundleExtensionScript(entry: string): Promise<string>;
export function extensionBundlePlugin(): Plugin;
