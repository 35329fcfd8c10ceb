// @vitest-environment node
// The dictd built-in reading files that the data-file fields imported: the
// registry's import and the sandbox's file methods meet in the instance's data
// folder, here a temporary folder behind a host that serves the file commands.
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve, sep } from 'node:path';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { setTransport } from '../../host';
import { DataFileRegistry } from '../dataFiles';
import { registerDefaultMethods } from '../sandbox/methods';
import type { RpcDispatcher, RpcMethod } from '../sandbox/rpc';
import { startBuiltin, type BuiltinUnderTest } from './testing/builtinRuntime';

vi.setConfig({ testTimeout: 60_000 });

const FIXTURES = join(import.meta.dirname, '../../../../tests/fixtures/extensions/dictd');
// The harness's instance of the built-in, and the data folder its id names.
const FOLDER = { origin: 'official', localId: 'velnor.dictd', suffix: 'test' };

type Args = Record<string, unknown>;

/** The host's extension file commands over `root`, each path kept inside the instance's folder. */
function fileHost(root: string) {
  const inside = (args: Args, key = 'path') => {
    const folder = join(root, String(args.origin), String(args.localId), String(args.suffix));
    const full = resolve(folder, String(args[key]));
    if (!full.startsWith(folder + sep)) throw new Error(`outside the data folder: ${String(args[key])}`);
    return full;
  };
  const commands: Record<string, (args: Args) => unknown> = {
    extension_replace_data_file_from_path: (args) => {
      const target = inside(args, 'targetPath');
      mkdirSync(dirname(target), { recursive: true });
      copyFileSync(String(args.sourcePath), target);
      return null;
    },
    extension_stat_data_path: (args) => {
      try {
        const stat = statSync(inside(args));
        return { exists: true, type: 1, size: stat.size, mtime: stat.mtimeMs };
      } catch {
        return { exists: false, type: 0, size: 0, mtime: 0 };
      }
    },
    extension_file_read_text: (args) => readFileSync(inside(args), 'utf8'),
    extension_file_read: (args) => [...readFileSync(inside(args))],
    extension_file_delete: (args) => {
      rmSync(inside(args), { force: true });
      return null;
    },
  };
  return async (cmd: string, args: Args) => {
    const command = commands[cmd];
    if (!command) throw new Error(`no answer scripted for ${cmd}`);
    return command(args);
  };
}

/** The sandbox's own `files.*` methods, which turn a guest's path into the host's file commands. */
function sandboxFileMethods(): Record<string, RpcMethod> {
  const methods: Record<string, RpcMethod> = {};
  registerDefaultMethods({ registerMethods: (more: Record<string, RpcMethod>) => Object.assign(methods, more) } as unknown as RpcDispatcher);
  return Object.fromEntries(Object.entries(methods).filter(([name]) => name.startsWith('files.')));
}

/** A small dictd dictionary of one entry, written for this test: index "word TAB offset TAB length" in base 64. */
function writeOneEntryDictionary(folder: string, name: string, word: string, entry: string): void {
  const digits = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
  const length = Buffer.byteLength(entry);
  expect(length).toBeLessThan(64);
  writeFileSync(join(folder, `${name}.index`), `${word}\tA\t${digits[length]}\n`);
  writeFileSync(join(folder, `${name}.dict`), entry);
}

let root: string;
let ext: BuiltinUnderTest | undefined;
let values: Record<string, unknown>;
let registry: DataFileRegistry;

beforeEach(() => {
  root = mkdtempSync(join(tmpdir(), 'velnor-dictd-'));
  const invoke = fileHost(join(root, 'extensions'));
  setTransport({ invoke: invoke as never, listen: async () => () => {}, emit: async () => {}, windowLabel: () => 'main' });
  values = {};
  const local: Record<string, unknown> = {};
  registry = new DataFileRegistry({
    invoke,
    listen: async () => () => {},
    localGet: (key) => local[key],
    localSet: async (key, value) => {
      local[key] = value;
    },
    fieldOf: (instanceId, fieldKey) => ({ instanceId, folder: FOLDER, permissions: ['files'], value: values[fieldKey] }),
    setFieldValue: async (_instanceId, fieldKey, path) => {
      if (path === null) delete values[fieldKey];
      else values[fieldKey] = path;
    },
    now: () => Date.now(),
    newTaskId: () => crypto.randomUUID(),
  });
});
afterEach(async () => {
  await ext?.runtime.dispose();
  ext = undefined;
  setTransport(null);
  rmSync(root, { recursive: true, force: true });
});

async function lookUp(word: string) {
  ext ??= startBuiltin('dictd', sandboxFileMethods());
  await ext.configure(values);
  return ext.runtime.runCapabilityInstance({
    refKey: ext.refKey,
    capabilityId: 'lookup',
    input: { type: 'text', text: word },
    capabilityInstance: { values: {} },
    context: { timeoutMs: 30_000 },
  });
}

async function importPair(indexPath: string, dictPath: string): Promise<void> {
  await registry.importFile(`extension:official/velnor.dictd#test`, 'indexFile', indexPath);
  await registry.importFile(`extension:official/velnor.dictd#test`, 'dictFile', dictPath);
}

describe('dictd with imported files', () => {
  it('looks words up in the copies an import placed in its data folder, and follows a new import and a removal', async () => {
    // Where a dictionary package installs its files, outside the data folder.
    const system = join(root, 'usr-share-dictd');
    mkdirSync(system);
    copyFileSync(join(FIXTURES, 'sample.index'), join(system, 'sample.index'));
    copyFileSync(join(FIXTURES, 'sample.dict.dz'), join(system, 'sample.dict.dz'));

    await importPair(join(system, 'sample.index'), join(system, 'sample.dict.dz'));
    expect(values).toEqual({ indexFile: 'data-files/indexFile/sample.index', dictFile: 'data-files/dictFile/sample.dict.dz' });
    await expect(lookUp('house')).resolves.toMatchObject({
      type: 'dictionary',
      value: [{ type: 'phonetics' }, { type: 'definitions', items: [{ pos: 'n', meanings: ['casa', 'vivienda'] }, { pos: 'v' }] }],
    });

    // Another dictionary under the same names replaces the copies; the reader does not keep the old one.
    const other = join(root, 'other');
    mkdirSync(other);
    writeOneEntryDictionary(other, 'sample', 'house', 'house\nmaison, logis\n');
    await registry.importFile(`extension:official/velnor.dictd#test`, 'indexFile', join(other, 'sample.index'));
    copyFileSync(join(other, 'sample.dict'), join(other, 'sample.dict.dz'));
    await registry.importFile(`extension:official/velnor.dictd#test`, 'dictFile', join(other, 'sample.dict.dz'));
    await expect(lookUp('house')).resolves.toEqual({ type: 'dictionary', value: [{ type: 'definitions', items: [{ pos: '', meanings: ['maison, logis'] }] }] });

    await registry.removeFiles(`extension:official/velnor.dictd#test`, 'dictFile', { clearValue: true });
    await expect(lookUp('house')).rejects.toThrow('Import the dictionary’s .index and .dict.dz files in this service’s settings first');
  });

  it('reports a copy that went missing, and refuses a path outside its data folder', async () => {
    const system = join(root, 'usr-share-dictd');
    mkdirSync(system);
    writeOneEntryDictionary(system, 'tiny', 'tree', 'tree\narbre\n');
    await importPair(join(system, 'tiny.index'), join(system, 'tiny.dict'));
    await expect(lookUp('tree')).resolves.toEqual({ type: 'dictionary', value: [{ type: 'definitions', items: [{ pos: '', meanings: ['arbre'] }] }] });

    rmSync(join(root, 'extensions', 'official', 'velnor.dictd', 'test', 'data-files', 'dictFile', 'tiny.dict'));
    await expect(lookUp('tree')).rejects.toThrow('The dictionary file data-files/dictFile/tiny.dict is missing: import it again in this service’s settings');

    values.dictFile = join(system, 'tiny.dict');
    await expect(lookUp('tree')).rejects.toThrow("Path must stay inside the extension's data folder");
  });
});
