// Bundles a benchmark's TypeScript entry for Node, inside node_modules so that
// the bundle resolves the QuickJS packages, and imports it.
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { build } from 'rolldown';

const here = fileURLToPath(new URL('.', import.meta.url));
const require = createRequire(import.meta.url);

// The web build's `?url` imports (a file's address) become the file's own
// URL here: Node resolves no such suffix.
const urlImports = {
  name: 'url-imports',
  resolveId(source) {
    return source.endsWith('?url') ? { id: `\0url:${source.slice(0, -'?url'.length)}` } : null;
  },
  load(id) {
    if (!id.startsWith('\0url:')) return null;
    return `export default ${JSON.stringify(pathToFileURL(require.resolve(id.slice('\0url:'.length))).href)};`;
  },
};

/**
 * Bundles `entry` into a fresh folder; answers the bundle's file.
 * @param {string} entry file name in bench/
 * @param {RegExp[]} external further packages left to Node
 * @param {Record<string, string>} define expressions replaced at build time
 * @returns {Promise<{ file: string, cleanup: () => void }>}
 */
export async function bundleBenchEntry(entry, external = [], define = {}) {
  const cache = join(here, '..', 'node_modules', '.cache');
  mkdirSync(cache, { recursive: true });
  const out = mkdtempSync(join(cache, 'bench-'));
  const file = join(out, 'entry.mjs');
  await build({
    input: join(here, entry),
    platform: 'node',
    plugins: [urlImports],
    external: [/^quickjs-emscripten-core/, /^@jitl\/.*(?<!\?url)$/, ...external],
    transform: { define },
    output: { file, format: 'esm' },
    logLevel: 'silent',
  });
  return { file, cleanup: () => rmSync(out, { recursive: true, force: true }) };
}

/**
 * @param {string} entry file name in bench/
 * @param {RegExp[]} external further packages left to Node
 * @param {Record<string, string>} define expressions replaced at build time
 * @returns {Promise<{ bundle: any, cleanup: () => void }>}
 */
export async function importBenchEntry(entry, external = [], define = {}) {
  const { file, cleanup } = await bundleBenchEntry(entry, external, define);
  const bundle = await import(pathToFileURL(file).href);
  return { bundle, cleanup };
}
