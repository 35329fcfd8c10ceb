#!/usr/bin/env node
// Packs a built-in extension as a `.velnorext` (a ZIP with manifest.json at its
// root), installable like any external package:
//   node scripts/pack-extension.mjs <name> --id <local id> [output file]
// The package holds the manifest, the bundled main.js, the icon and locales/.
// A built-in's own id ("velnor.<name>") cannot be installed beside the
// built-in, so installable copies take another local id with --id.
import { existsSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { crc32, deflateRawSync } from 'node:zlib';

import { bundleExtensionScript } from './extension-bundle.mjs';

const EXTENSIONS_DIR = resolve(dirname(fileURLToPath(import.meta.url)), '../extensions');

/** @param {Array<{ name: string, data: Buffer }>} files @returns {Buffer} */
function zip(files) {
  const locals = [];
  const centrals = [];
  let offset = 0;
  for (const { name, data } of files) {
    const nameBytes = Buffer.from(name, 'utf8');
    const packed = deflateRawSync(data);
    const crc = crc32(data);
    const header = Buffer.alloc(30);
    header.writeUInt32LE(0x04034b50, 0);
    header.writeUInt16LE(20, 4); // version needed
    header.writeUInt16LE(0x0800, 6); // UTF-8 names
    header.writeUInt16LE(8, 8); // deflate
    header.writeUInt32LE(0x00210000, 10); // 1980-01-01 00:00, so packs are reproducible
    header.writeUInt32LE(crc, 14);
    header.writeUInt32LE(packed.length, 18);
    header.writeUInt32LE(data.length, 22);
    header.writeUInt16LE(nameBytes.length, 26);
    locals.push(header, nameBytes, packed);
    const central = Buffer.alloc(46);
    central.writeUInt32LE(0x02014b50, 0);
    central.writeUInt16LE(20, 4);
    central.writeUInt16LE(20, 6);
    central.writeUInt16LE(0x0800, 8);
    central.writeUInt16LE(8, 10);
    central.writeUInt32LE(0x00210000, 12);
    central.writeUInt32LE(crc, 16);
    central.writeUInt32LE(packed.length, 20);
    central.writeUInt32LE(data.length, 24);
    central.writeUInt16LE(nameBytes.length, 28);
    central.writeUInt32LE(offset, 42);
    centrals.push(central, nameBytes);
    offset += header.length + nameBytes.length + packed.length;
  }
  const directory = Buffer.concat(centrals);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(files.length, 8);
  end.writeUInt16LE(files.length, 10);
  end.writeUInt32LE(directory.length, 12);
  end.writeUInt32LE(offset, 16);
  return Buffer.concat([...locals, directory, end]);
}

/**
 * Builds the package of web/extensions/<name>; answers its bytes. Tests pass
 * manifest fields to change (a copy under another id installs beside the built-in).
 * @param {string} name @param {Record<string, unknown>} [manifestChanges]
 */
export async function packExtension(name, manifestChanges = {}) {
  const dir = join(EXTENSIONS_DIR, name);
  if (!/^[a-z0-9-]+$/.test(name) || !existsSync(join(dir, 'manifest.json'))) throw new Error(`No built-in extension named ${name}`);
  const manifest = { ...JSON.parse(readFileSync(join(dir, 'manifest.json'), 'utf8')), ...manifestChanges };
  const files = [
    { name: 'manifest.json', data: Buffer.from(`${JSON.stringify(manifest, null, 2)}\n`) },
    { name: manifest.main, data: Buffer.from(await bundleExtensionScript(join(dir, 'src/main.ts'))) },
  ];
  if (existsSync(join(dir, 'icon.svg'))) files.push({ name: 'icon.svg', data: readFileSync(join(dir, 'icon.svg')) });
  for (const file of readdirSync(join(dir, 'locales')).sort()) {
    files.push({ name: `locales/${file}`, data: readFileSync(join(dir, 'locales', file)) });
  }
  return zip(files);
}

/** Lower-case letters, digits, dots and hyphens, beginning with a letter or a digit. */
const LOCAL_ID = /^[a-z0-9][a-z0-9.-]*$/;
const USAGE = 'usage: pack-extension.mjs <name> [--id <local id>] [output file]';

/**
 * Reads the command line: the built-in's folder name, the local id of the
 * package (the built-in's own when not given) and the output file.
 * @param {string[]} args
 * @returns {{ name: string, id: string | null, output: string } | { error: string }}
 */
export function packArguments(args) {
  const positional = [];
  let id = null;
  for (let index = 0; index < args.length; index += 1) {
    const arg = args[index];
    if (arg === '--id' || arg.startsWith('--id=')) {
      id = arg === '--id' ? args[++index] : arg.slice('--id='.length);
      if (!id) return { error: `--id needs a local id\n${USAGE}` };
    } else if (arg.startsWith('--')) {
      return { error: `unknown option ${arg}\n${USAGE}` };
    } else {
      positional.push(arg);
    }
  }
  const [name, output, ...extra] = positional;
  if (!name || extra.length > 0) return { error: USAGE };
  if (id !== null && !LOCAL_ID.test(id)) return { error: `--id ${id}: a local id has lower-case letters, digits, dots and hyphens, and begins with a letter or digit` };
  if (id !== null && id.startsWith('velnor.')) return { error: `--id ${id}: ids beginning with "velnor." belong to the built-in extensions` };
  return { name, id, output: output ?? `${id ?? name}.velnorext` };
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const parsed = packArguments(process.argv.slice(2));
  if ('error' in parsed) {
    console.error(parsed.error);
    process.exit(2);
  }
  const { name, id, output } = parsed;
  writeFileSync(output, await packExtension(name, id ? { id } : {}));
  console.log(`packed ${name}${id ? ` as ${id}` : ''} into ${output}`);
  if (!id) console.error(`note: this package keeps the built-in's id velnor.${name}; to install it beside the built-in, pack it with --id <another local id>`);
}
