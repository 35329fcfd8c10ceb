import { afterEach, describe, expect, it, vi } from 'vitest';

import { classifyIconText, iconToDraw, resolveIconReference, resolveIconText, resetIconMemoryForTests, type DescriptorLookup } from './icon-text';

afterEach(() => {
  resetIconMemoryForTests();
  vi.restoreAllMocks();
});

describe('icon text', () => {
  it.each([
    ['Copy', { kind: 'named', name: 'Copy' }],
    ['lucide:Copy', { kind: 'named', name: 'Copy' }],
    ['lucide:Nope', { kind: 'glyph', text: 'lu' }],
    ['Zz', { kind: 'glyph', text: 'Zz' }],
    ['HTTPS://example.org/favicon.ico', { kind: 'web', src: 'HTTPS://example.org/favicon.ico' }],
    ['data:image/png;base64,xx', { kind: 'image', src: 'data:image/png;base64,xx' }],
    ['FILE:///tmp/a.png', { kind: 'image', src: 'FILE:///tmp/a.png' }],
    ['/icons/a.svg', { kind: 'image', src: '/icons/a.svg' }],
    ['译文', { kind: 'glyph', text: '译文' }],
  ])('%s', (text, drawn) => {
    expect(classifyIconText(text)).toEqual(drawn);
  });

  it('follows extension icon references and names the problem of each broken one', () => {
    const descriptors: Record<string, { icon: string | null }> = {
      'extension:official/a': { icon: 'extension:official/b#icon' },
      'extension:official/b': { icon: 'Globe' },
      'extension:community/x': { icon: 'extension:community/y#icon' },
      'extension:community/y': { icon: 'extension:community/x#icon' },
      'extension:official/plain': { icon: null },
    };
    const lookup: DescriptorLookup = (id) => descriptors[id];
    expect(resolveIconText('extension:official/a#icon', lookup)).toEqual({ icon: 'Globe' });
    expect(resolveIconText('extension:community/x#icon', lookup)).toEqual({ problem: { reference: 'extension:community/x#icon', reason: 'recursive-reference' } });
    expect(resolveIconText('extension:official/gone#icon', lookup)).toEqual({ problem: { reference: 'extension:official/gone#icon', reason: 'missing-extension' } });
    expect(resolveIconText('extension:official/plain#icon', lookup)).toEqual({ problem: { reference: 'extension:official/plain#icon', reason: 'missing-icon' } });
    expect(resolveIconText('extension:official/A#icon', lookup)).toEqual({ problem: { reference: 'extension:official/A#icon', reason: 'unsupported-reference' } });
    const chain: DescriptorLookup = (id) => ({ icon: `extension:official/e${Number(id.slice('extension:official/e'.length)) + 1}#icon` });
    expect(resolveIconText('extension:official/e0#icon', chain)).toEqual({ problem: { reference: 'extension:official/e16#icon', reason: 'too-deep' } });
  });

  it('warns once per reason and reference, and draws the fallback unless it repeats the icon', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const lookup: DescriptorLookup = (id) => ({ icon: id === 'extension:official/p' ? 'extension:official/q#icon' : 'extension:official/p#icon' });
    for (let i = 0; i < 3; i++) expect(iconToDraw('extension:official/p#icon', 'Star', lookup)).toBe('Star');
    expect(warn).toHaveBeenCalledTimes(1);
    expect(warn).toHaveBeenCalledWith('[extension-icon] unresolved icon reference "extension:official/p#icon": recursive-reference');
    expect(iconToDraw('extension:x#y', 'extension:x#y', lookup)).toBeNull();
    expect(resolveIconReference('extension:x#z', { warn: false })).toEqual({ reference: 'extension:x#z', reason: 'unsupported-reference' });
    expect(warn).toHaveBeenCalledTimes(2);
  });
});
