// @vitest-environment node
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';

import { packExtension } from '../../../scripts/pack-extension.mjs';
import { parseManifest } from '../manifest';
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

  it('refuses a name that is not a built-in', async () => {
    await expect(packExtension('../manifest')).rejects.toThrow('No built-in extension named ../manifest');
  });
});
