// Bundles the main script of each built-in extension (web/extensions/<name>/src/main.ts)
// into one ES2020 script with its npm libraries, as the sandbox runs it: a plain
// script, no imports left. A module imports it as `…/src/main.ts?extension-bundle`
// and gets the script text as its default export.
import { build } from 'rolldown';
import type { Plugin } from 'vite';

const QUERY = '?extension-bundle';

export async function bundleExtensionScript(entry: string): Promise<string> {
  const result = await build({
    input: entry,
    write: false,
    platform: 'neutral',
    transform: { target: 'es2020' },
    output: { format: 'iife', minify: false },
  });
  const chunk = result.output.find((o) => o.type === 'chunk');
  if (!chunk || chunk.type !== 'chunk') throw new Error(`No script bundled from ${entry}`);
  return chunk.code;
}

export function extensionBundlePlugin(): Plugin {
  return {
    name: 'velnor-extension-bundle',
    enforce: 'pre',
    async load(id) {
      if (!id.endsWith(QUERY)) return null;
      const entry = id.slice(0, -QUERY.length);
      const code = await bundleExtensionScript(entry);
      return `export default ${JSON.stringify(code)};`;
    },
  };
}
