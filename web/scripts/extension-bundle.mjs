// Bundles the main script of a built-in extension (web/extensions/<name>/src/main.ts)
// into one ES2020 script with its npm libraries, as the sandbox runs it: a plain
// script, no imports left. The web build imports it as `…/src/main.ts?extension-bundle`
// and gets the script text as its default export; the packer writes it as main.js.
import { build } from 'rolldown';

const QUERY = '?extension-bundle';

/** @param {string} entry @returns {Promise<string>} */
export async function bundleExtensionScript(entry) {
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

/** @returns {import('vite').Plugin} */
export function extensionBundlePlugin() {
  return {
    name: 'velnor-extension-bundle',
    enforce: 'pre',
    async load(id) {
      if (!id.endsWith(QUERY)) return null;
      const code = await bundleExtensionScript(id.slice(0, -QUERY.length));
      return `export default ${JSON.stringify(code)};`;
    },
  };
}
