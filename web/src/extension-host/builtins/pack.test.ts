// @vitest-environment node
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';

import { packArguments, packExtension } from '../../../scripts/pack-extension.mjs';
import { identityForInstall, parseManifest } from '../manifest';
import { BUILTIN_EXTENSIONS } from '.';

const work = mkdtempSync(join(tmpdir(), 'velnor-pack-'));
afterAll(() => rmSync(work, { recursive: true, force: true }));

describe('packing built-ins as .velnorext', () => {
  it.each(BUILTIN_EXTENSIONS.map((e) => [e.name, e] as const))('%s packs into a package libarchive reads', async (name, extension) => {
    const file = join(work, `${name}.velnorext`);
    writeFileSync(file, await packExtension(name));
    // libarchive is what the host reads packages with.
    const entries = execFileSync('bsdtar', ['-tf', file], { encoding: 'utf8' }).trim().split('\n');
    expect(entries).toEqual(expect.arrayContaining(['manifest.json', 'main.js', 'icon.svg', 'locales/en.json', 'locales/ko.json']));
    const out = join(work, name);
    mkdirSync(out);
    execFileSync('bsdtar', ['-xf', file, '-C', out]);
    const parsed = parseManifest(readFileSync(join(out, 'manifest.json'), 'utf8'));
    expect(parsed.ok && parsed.manifest.id).toBe(`velnor.${name}`);
    expect(readFileSync(join(out, 'main.js'), 'utf8')).toBe(extension.code);
  });

  it('packs a copy under another id from the command line, one the install check accepts beside the built-in', () => {
    const file = join(work, 'copy.velnorext');
    const script = join(import.meta.dirname, '../../../scripts/pack-extension.mjs');
    execFileSync(process.execPath, [script, 'apertium', '--id', 'my.apertium', file], { stdio: 'pipe', timeout: 120_000 });
    const out = join(work, 'copy');
    mkdirSync(out);
    execFileSync('bsdtar', ['-xf', file, '-C', out]);
    const parsed = parseManifest(readFileSync(join(out, 'manifest.json'), 'utf8'));
    if (!parsed.ok) throw new Error(parsed.error);
    expect(parsed.manifest.id).toBe('my.apertium');
    const builtinLocalIds = new Set(BUILTIN_EXTENSIONS.map((e) => String(e.manifest.id)));
    expect(identityForInstall(parsed.manifest, 'url', builtinLocalIds)).toEqual({ ok: true, extensionId: 'extension:community/my.apertium', origin: 'community' });
    // The built-in's own id is what the page refuses.
    expect(identityForInstall({ id: 'velnor.apertium' }, 'url', builtinLocalIds)).toMatchObject({ ok: false });
  });

  it.each([
    [['apertium'], { name: 'apertium', id: null, output: 'apertium.velnorext' }],
    [['apertium', '--id', 'my.apertium'], { name: 'apertium', id: 'my.apertium', output: 'my.apertium.velnorext' }],
    [['apertium', '--id=my-copy', 'out/x.velnorext'], { name: 'apertium', id: 'my-copy', output: 'out/x.velnorext' }],
    [['apertium', '--id'], { error: expect.stringContaining('--id needs a local id') }],
    [['apertium', '--id', 'My Copy'], { error: expect.stringContaining('a local id has lower-case letters') }],
    [['apertium', '--id', 'velnor.apertium'], { error: expect.stringContaining('belong to the built-in extensions') }],
    [['apertium', '--name', 'x'], { error: expect.stringContaining('unknown option --name') }],
    [[], { error: expect.stringContaining('usage:') }],
  ])('reads the command line %j', (args, expected) => {
    expect(packArguments(args)).toEqual(expected);
  });

  it('refuses a name that is not a built-in', async () => {
    await expect(packExtension('../manifest')).rejects.toThrow('No built-in extension named ../manifest');
  });
});
