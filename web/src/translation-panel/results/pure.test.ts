import { describe, expect, it } from 'vitest';

import { visibleActionCount } from './action-row-fit';
import { extendMarkdownBlocks, splitMarkdownBlocks } from './markdown-blocks';
import { computeEmptyState, isCardCollapsed, reorderMembers, skippedForHistoryEntry, type DefaultSetRow } from './result-area-model';

describe('action row fit', () => {
  it.each([
    ['five 24 px buttons in 100 px', 5, { rowWidth: 100, buttonWidth: 24, overflowWidth: 24, gap: 4 }, 2],
    ['a row narrower than one button', 5, { rowWidth: 20, buttonWidth: 24, overflowWidth: 24, gap: 4 }, 0],
    ['all fit without an overflow button', 3, { rowWidth: 80, buttonWidth: 24, overflowWidth: 24, gap: 4 }, 3],
    ['a missing measurement shows all', 5, { rowWidth: null, buttonWidth: 24, overflowWidth: 24, gap: 4 }, 5],
  ])('%s', (_name, total, measure, expected) => {
    expect(visibleActionCount(total, measure)).toBe(expected);
  });
});

describe('markdown blocks', () => {
  it('splits at runs of blank lines and keeps the separators', () => {
    expect(splitMarkdownBlocks('one\n\ntwo\n\n\nthree')).toEqual(['one\n\n', 'two\n\n\n', 'three']);
    expect(splitMarkdownBlocks('single\nline')).toEqual(['single\nline']);
  });

  it.each([
    ['a fenced code block with blank lines', 'intro\n\n```\na\n\nb\n```\n\nafter', ['intro\n\n', '```\na\n\nb\n```\n\n', 'after']],
    ['an open fence keeps the rest', 'intro\n\n~~~\na\n\nb', ['intro\n\n', '~~~\na\n\nb']],
    ['a list item continued after a blank line', '- one\n\n  more of one\n- two\n\nnext', ['- one\n\n  more of one\n- two\n\n', 'next']],
  ])('keeps %s whole', (_name, text, blocks) => {
    expect(splitMarkdownBlocks(text)).toEqual(blocks);
  });

  it('a grown text scans only its last block and keeps the earlier blocks as they were', () => {
    const first = extendMarkdownBlocks(null, 'one\n\ntwo');
    const grown = extendMarkdownBlocks(first, 'one\n\ntwo more\n\nthree');
    expect(grown.blocks).toEqual(['one\n\n', 'two more\n\n', 'three']);
    expect(grown.blocks[0]).toBe(first.blocks[0]);
    expect(grown.starts).toEqual([0, 5, 15]);
    expect(extendMarkdownBlocks(grown, grown.text)).toBe(grown);
    // A text that is not a continuation is split anew.
    expect(extendMarkdownBlocks(grown, 'other\n\ntext').blocks).toEqual(['other\n\n', 'text']);
  });
});

const row = (over: Partial<DefaultSetRow>): DefaultSetRow => ({
  index: 0, refKey: 'r', label: 'R', icon: null, status: 'ready', enabled: true, effective: true, displayMode: 'expanded', member: true, provider: null, ...over,
});

describe('result area model', () => {
  it.each([
    ['no rows at all', [], { kind: 'none', count: 0 }],
    ['two ready members switched off', [row({ enabled: false, refKey: 'a' }), row({ enabled: false, refKey: 'b' })], { kind: 'notEnabledInPanel', count: 2 }],
    ['a member needing setup', [row({ status: 'missing-config', effective: false })], { kind: 'needsConfig', count: 1 }],
    ['a removed provider', [row({ status: 'missing-provider', effective: false })], { kind: 'unavailable', count: 1 }],
  ])('empty state: %s', (_name, rows, expected) => {
    expect(computeEmptyState(rows as DefaultSetRow[])).toMatchObject(expected);
  });

  it('collapses by display mode unless toggled', () => {
    expect(isCardCollapsed('collapsed-lazy', false, false)).toBe(true);
    expect(isCardCollapsed('collapsed-lazy', true, false)).toBe(false);
    expect(isCardCollapsed('expanded', false, true)).toBe(true);
  });

  it('reorders the dragged members first and keeps the others in their old order', () => {
    const members = ['a', 'b', 'c', 'd', 'e'].map((k) => ({ capabilityInstanceRefKey: k, enabled: k !== 'b' }));
    expect(reorderMembers(members, ['d', 'a', 'c']).map((m) => m.capabilityInstanceRefKey)).toEqual(['d', 'a', 'c', 'b', 'e']);
  });
});

describe('skipped services of a restored history entry', () => {
  const capability = (ref: string, languages: unknown, instanceId = `i-${ref}`) => ({
    capabilityInstanceRefKey: ref,
    instanceId,
    extensionId: 'ext',
    languages,
    capabilityDisplayModel: { qualifiedCapabilityDisplayName: `Service ${ref}` },
  });
  it('marks a service without the entry language pair as "language", others as "history", and drops removed instances', () => {
    const rows = ['a', 'b', 'c', 'd', 'e'].map((refKey) => row({ refKey, label: refKey }));
    const entry = { sourceLang: 'en', targetLang: 'ja', services: [{ capabilityInstanceRefKey: 'a' }] };
    const index = [capability('b', ['de']), capability('c', null), capability('d', null, 'gone')];
    const supports = (languages: unknown, _s: string | null, target: string) => !Array.isArray(languages) || languages.includes(target);
    const skipped = skippedForHistoryEntry(entry, rows, index, (id) => id !== 'gone', supports);
    expect(skipped.map((s) => [s.id, s.reason])).toEqual([['b', 'language'], ['c', 'history'], ['e', 'history']]);
  });
});
