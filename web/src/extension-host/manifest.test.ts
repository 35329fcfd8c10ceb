import { describe, expect, it } from 'vitest';

import {
  buildExtensionId,
  compareVersions,
  identityForInstall,
  parseExtensionId,
  parseManifest,
} from './manifest';
import { sampleManifest } from './__fixtures__/manifests';

describe('parseManifest', () => {
  it('accepts a complete manifest and fills defaults', () => {
    const result = parseManifest(JSON.stringify(sampleManifest()));
    expect(result.ok).toBe(true);
    if (!result.ok) return;
    const [capability] = result.manifest.capabilities;
    expect(result.manifest.preferences[0]).toMatchObject({ key: 'apiKey', secret: true, affectsResult: false });
    expect(capability.usageLimits[0]).toEqual({ id: 'daily', window: 'day', mode: 'bucket', max: 100 });
    expect(capability.templates).toEqual([]);
    expect(capability.cancellable).toBe(true);
  });

  it.each([
    ['a local id with upper case', { id: 'Bad' }, 'id:'],
    ['a main script outside the package', { main: '../escape.js' }, 'main:'],
    ['an unknown permission', { permissions: ['root'] }, 'permissions.0'],
    ['no capabilities', { capabilities: [] }, 'at least one capability'],
    ['a bad version', { version: 'v1' }, 'version:'],
  ])('refuses %s', (_label, overrides, fragment) => {
    const result = parseManifest(sampleManifest(overrides));
    expect(result.ok).toBe(false);
    if (!result.ok) expect(result.error).toContain(fragment);
  });

  it('refuses duplicate capability ids and text that is not JSON', () => {
    const twice = sampleManifest();
    const caps = twice.capabilities as unknown[];
    twice.capabilities = [caps[0], caps[0]];
    const dup = parseManifest(twice);
    expect(dup.ok ? '' : dup.error).toContain('duplicate capability id translate');
    const bad = parseManifest('{not json');
    expect(bad.ok ? '' : bad.error).toMatch(/^Invalid extension manifest: /);
  });
});

describe('extension identity', () => {
  const builtins = new Set(['builtin.dict']);

  it('makes built-ins and official sources official, files and links community', () => {
    expect(identityForInstall({ id: 'x.y' }, 'builtin', builtins)).toMatchObject({ extensionId: 'extension:official/x.y' });
    expect(identityForInstall({ id: 'x.y' }, 'official-source', builtins)).toMatchObject({ origin: 'official' });
    expect(identityForInstall({ id: 'x.y' }, 'file', builtins)).toMatchObject({ extensionId: 'extension:community/x.y' });
    expect(identityForInstall({ id: 'x.y' }, 'url', builtins)).toMatchObject({ origin: 'community' });
  });

  it('never lets a community package replace a built-in', () => {
    const result = identityForInstall({ id: 'builtin.dict' }, 'url', builtins);
    expect(result).toEqual({
      ok: false,
      error: 'Extension "builtin.dict" is built in and cannot be replaced by a community package',
    });
  });

  it('builds and parses extension ids', () => {
    expect(parseExtensionId(buildExtensionId('community', 'a-b.c'))).toEqual({ origin: 'community', localId: 'a-b.c' });
    expect(parseExtensionId('extension:other/x')).toBeNull();
    expect(() => buildExtensionId('official', '-x')).toThrow('Invalid extension local id: -x');
  });

  it.each([
    ['1.2.0', '1.10.0', -1],
    ['2.0.0', '1.9.9', 1],
    ['1.0.0', '1.0.0', 0],
    ['1.0.0-beta', '1.0.0', -1],
  ])('compares %s with %s', (a, b, expected) => {
    expect(compareVersions(a, b)).toBe(expected);
  });
});
