import { describe, expect, it } from 'vitest';

import { evaluateDefaultSet, materializeDefaultSet, rememberDefaultMember, validateDefaultSet, type DefaultSetProvider } from './defaultSets';

const providers: DefaultSetProvider[] = [
  { refKey: 'a', capability: 'ocr', status: 'ready', input: 'image' },
  { refKey: 'b', capability: 'ocr', status: 'missing-config', input: 'image' },
  { refKey: 'c', capability: 'ocr', status: 'ready', input: 'image' },
  { refKey: 't', capability: 'translation', status: 'ready', input: 'text' },
];

describe('default sets', () => {
  it('refuses a set of another capability and keeps valid members', () => {
    expect(validateDefaultSet({ capability: 'translation', strategy: 'all', members: [] }, 'ocr')).toBeNull();
    expect(validateDefaultSet({ capability: 'ocr', members: [{ capabilityInstanceRefKey: 'a' }, { bad: 1 }] }, 'ocr')).toEqual({
      capability: 'ocr',
      strategy: 'parallel',
      members: [{ capabilityInstanceRefKey: 'a', enabled: true }],
    });
  });

  it('appends new usable providers of its capability and says whether it changed', () => {
    const stored = { capability: 'ocr', strategy: 'parallel', members: [{ capabilityInstanceRefKey: 'c', enabled: false }] };
    const { set, changed } = materializeDefaultSet(stored, 'ocr', providers);
    expect(set.members.map((m) => m.capabilityInstanceRefKey)).toEqual(['c', 'a', 'b']);
    expect(changed).toBe(true);
    expect(materializeDefaultSet(set, 'ocr', providers).changed).toBe(false);
  });

  it('selects in order and names the reason of every skipped member', () => {
    const set = { capability: 'ocr', strategy: 'parallel', members: ['x', 'b', 'c', 'a'].map((r) => ({ capabilityInstanceRefKey: r, enabled: r !== 'c' })) };
    expect(evaluateDefaultSet(set, providers, 'image')).toEqual({
      selected: ['a'],
      skipped: [
        { id: 'x', reason: 'missing-provider' },
        { id: 'b', reason: 'missing-config' },
        { id: 'c', reason: 'disabled' },
      ],
    });
    expect(evaluateDefaultSet(set, providers, 'text').skipped.at(-1)).toEqual({ id: 'a', reason: 'unsupported-input' });
  });

  it('remembers a provider as the primary member', () => {
    const set = { capability: 'ocr', strategy: 'parallel', members: ['a', 'c'].map((r) => ({ capabilityInstanceRefKey: r, enabled: true })) };
    const remembered = rememberDefaultMember(set, 'c');
    expect(remembered.strategy).toBe('primary');
    expect(remembered.members.map((m) => m.capabilityInstanceRefKey)).toEqual(['c', 'a']);
    expect(evaluateDefaultSet(remembered, providers, 'image')).toEqual({ selected: ['c'], skipped: [{ id: 'a', reason: 'not-primary' }] });
  });
});
