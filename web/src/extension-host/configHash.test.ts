import { describe, expect, it } from 'vitest';

import { sampleManifest } from './__fixtures__/manifests';
import { BOTH_IDS_REQUIRED, resolveInstanceConfigHash } from './configHash';
import { parseManifest, type ExtensionManifest } from './manifest';

function manifest(): ExtensionManifest {
  const base = sampleManifest();
  const [cap] = base.capabilities as Array<Record<string, unknown>>;
  cap.preferences = [
    { key: 'formality', type: 'select', title: 'Formality', affectsResult: true },
    { key: 'glossary', type: 'textarea', title: 'Glossary' },
    { key: 'token', type: 'password', title: 'Token', secret: true },
  ];
  cap.templates = [{ id: 'formal', title: 'Formal', values: { formality: 'more' } }];
  const parsed = parseManifest(base);
  if (!parsed.ok) throw new Error(parsed.error);
  return parsed.manifest;
}

const instance = (values: Record<string, unknown>) => ({ instanceId: 'i#1', extensionId: 'extension:community/sample.translate', values });
const target = { capabilityId: 'translate', templateId: 'formal' };

describe('resolveInstanceConfigHash', () => {
  it('hashes nested values alike whatever their key order', async () => {
    const a = await resolveInstanceConfigHash(instance({ model: { b: 1, a: { y: 2, x: 1 } } }), { glossary: { z: 1, a: 2 } }, target, manifest());
    const b = await resolveInstanceConfigHash(instance({ model: { a: { x: 1, y: 2 }, b: 1 } }), { glossary: { a: 2, z: 1 } }, target, manifest());
    expect(a.configHash).toMatch(/^[0-9a-f]{16}$/);
    expect(a.configHash).toBe(b.configHash);
  });

  it('changes with result-affecting values and never with secrets or other fields', async () => {
    const base = await resolveInstanceConfigHash(instance({ model: 'm1', apiKey: 'k1', timeoutMs: 1 }), { token: 't1' }, target, manifest());
    const otherSecret = await resolveInstanceConfigHash(instance({ model: 'm1', apiKey: 'k2', timeoutMs: 9 }), { token: 't2' }, target, manifest());
    const otherModel = await resolveInstanceConfigHash(instance({ model: 'm2' }), {}, target, manifest());
    expect(otherSecret.configHash).toBe(base.configHash);
    expect(otherModel.configHash).not.toBe(base.configHash);
    expect(base.cacheIdentityFields).toEqual(['capabilityInstance.formality', 'capabilityInstance.glossary', 'instance.model']);
    expect(base.cacheIdentityFieldStates).toMatchObject({ 'instance.model': 'set', 'capabilityInstance.formality': 'default', 'capabilityInstance.glossary': 'missing' });
  });

  it('takes template values as defaults of the capability', async () => {
    const fromTemplate = await resolveInstanceConfigHash(instance({}), {}, target, manifest());
    const explicit = await resolveInstanceConfigHash(instance({}), { formality: 'more' }, target, manifest());
    expect(fromTemplate.configHash).toBe(explicit.configHash);
  });

  it('is empty without result-affecting fields or capability values', async () => {
    const bare = manifest();
    bare.preferences = bare.preferences.filter((p) => !p.affectsResult);
    expect((await resolveInstanceConfigHash(instance({ model: 'x' }), {}, {}, bare)).configHash).toBe('');
  });

  it('answers its two errors', async () => {
    await expect(resolveInstanceConfigHash(instance({}), {}, { capabilityId: 'translate' }, manifest())).rejects.toThrow(BOTH_IDS_REQUIRED);
    await expect(resolveInstanceConfigHash(instance({}), {}, { templateId: 'formal' }, manifest())).rejects.toThrow(BOTH_IDS_REQUIRED);
    await expect(resolveInstanceConfigHash(instance({}), { a: 1 }, { capabilityId: 'gone', templateId: 't' }, manifest())).rejects.toThrow(
      'Capability metadata not found for config hash: gone',
    );
  });
});
