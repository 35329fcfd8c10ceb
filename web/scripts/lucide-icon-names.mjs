// The names of every icon the installed lucide-react exports, as the module
// `virtual:lucide-icon-names`. Pages tell an icon name from a glyph text with
// this list and load the icon drawings themselves only when one is drawn.
import { createRequire } from 'node:module';

const MODULE_ID = 'virtual:lucide-icon-names';
const RESOLVED_ID = `\0${MODULE_ID}`;

/** PascalCase icon exports (aliases included), without the `…Icon` and `Lucide…` duplicates. */
export function lucideIconNames(exportsOfLucide) {
  return Object.keys(exportsOfLucide)
    .filter((name) => /^[A-Z][A-Za-z0-9]*$/.test(name) && !name.endsWith('Icon') && !name.startsWith('Lucide'))
    .filter((name) => {
      const value = exportsOfLucide[name];
      return value !== null && (typeof value === 'object' || typeof value === 'function');
    })
    .sort();
}

/** @returns {import('vite').Plugin} */
export function lucideIconNamesPlugin() {
  return {
    name: 'velnor-lucide-icon-names',
    resolveId(id) {
      return id === MODULE_ID ? RESOLVED_ID : null;
    },
    load(id) {
      if (id !== RESOLVED_ID) return null;
      const names = lucideIconNames(createRequire(import.meta.url)('lucide-react'));
      return `export default ${JSON.stringify(names)};`;
    },
  };
}
