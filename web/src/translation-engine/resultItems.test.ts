// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  applyFailure,
  cachedEntry,
  cachedItems,
  createEntry,
  hasUsableResults,
  isResultItemVisible,
  mergeResultItem,
  normalizeOutputItem,
  normalizeResultItems,
  primaryText,
  sanitizeFailure,
  toFailure,
  toPersistRecord,
} from './resultItems';

describe('merging items into an entry', () => {
  it('keeps one item per key, appends notifications lowered to warnings', () => {
    let entry = createEntry();
    entry = mergeResultItem(entry, { type: 'text', text: 'a' });
    entry = mergeResultItem(entry, { type: 'text', text: 'b' });
    entry = mergeResultItem(entry, { type: 'custom-text', label: 'x', items: ['1'] });
    entry = mergeResultItem(entry, { type: 'custom-text', label: 'y', items: ['2'] });
    entry = mergeResultItem(entry, { type: 'custom-text', label: 'x', items: ['3'] });
    entry = mergeResultItem(entry, { type: 'notification', level: 'error', message: 'm' });
    entry = mergeResultItem(entry, { type: 'notification', level: 'info', message: 'n' });
    expect(entry.results).toEqual([
      { type: 'text', text: 'b' },
      { type: 'custom-text', label: 'x', items: ['3'] },
      { type: 'custom-text', label: 'y', items: ['2'] },
      { type: 'notification', level: 'warning', message: 'm' },
      { type: 'notification', level: 'info', message: 'n' },
    ]);
  });

  it('a failure after usable text keeps it with a warning; before any text the entry is an error', () => {
    const withText = applyFailure(mergeResultItem(createEntry(), { type: 'text', text: 'Hi' }), { message: 'boom' });
    expect(withText.status).toBe('loading');
    expect(withText.results).toEqual([{ type: 'text', text: 'Hi' }, { type: 'notification', level: 'warning', message: 'boom' }]);
    const empty = applyFailure(createEntry(), { message: 'boom', details: 'Error: deeper\n    at x (y.js:1)' });
    expect(empty).toMatchObject({ status: 'error', results: [], failure: { message: 'boom', details: 'deeper' } });
    expect(hasUsableResults([{ type: 'custom-text', items: [] }])).toBe(false);
    expect(hasUsableResults([{ type: 'text', text: '' }])).toBe(true);
  });
});

describe('cleaning extension output', () => {
  it('removes a file: audio and follows the item with a warning', () => {
    const out = normalizeOutputItem({ type: 'text', text: 'x', audio: { kind: 'url', url: 'file:///etc/passwd' } });
    expect(out.results).toEqual([{ type: 'text', text: 'x' }, { type: 'notification', level: 'warning', message: 'translation.invalidExtensionOutput' }]);
    const kept = normalizeOutputItem({ type: 'text', text: 'x', audio: { kind: 'url', url: 'https://a.test/x.mp3', extra: 1, mime: 'audio/mpeg' } });
    expect(kept.results).toEqual([{ type: 'text', text: 'x', audio: { kind: 'url', url: 'https://a.test/x.mp3', mime: 'audio/mpeg' } }]);
  });

  it('shows output of an unknown kind as plain text with its type', () => {
    const out = normalizeOutputItem({ type: 'weird', text: 'word', items: [{ label: 'noun' }] });
    expect(out.results).toEqual([
      { type: 'custom-text', label: 'translation.fallbackDisplayedAsPlainText', labelParams: { type: 'weird' }, items: ['word\nnoun'] },
    ]);
    expect(normalizeOutputItem({ type: 'weird' }).results).toEqual([
      { type: 'custom-text', label: 'translation.unsupportedExtensionOutputItem', labelParams: { type: 'weird' } },
    ]);
    expect(normalizeOutputItem(null).results).toEqual([]);
  });

  it('turns failure envelopes and deprecated error items into failures', () => {
    expect(normalizeOutputItem({ kind: 'failure', failure: { message: 'nope' } })).toEqual({ results: [], failure: { message: 'nope' } });
    expect(normalizeOutputItem({ type: 'error', message: 'old' }).failure).toEqual({
      message: 'translation.invalidExtensionOutput',
      details: 'Process stage returned deprecated error result: old',
    });
    expect(normalizeResultItems([{ type: 'error', message: 'x' }, { type: 'text', text: 'y', audio: { kind: 'url', url: 'ftp://x' } }])).toEqual([
      { type: 'text', text: 'y' },
      { type: 'notification', level: 'warning', message: 'translation.invalidExtensionOutput' },
    ]);
  });
});

describe('failures', () => {
  it.each([
    ['JSON error with the same message is dropped', { message: 'bad', details: '{"kind":"x","message":"bad"}' }, { message: 'bad' }],
    ['JSON error inside text gives its message', { message: 'bad', details: 'HTTP 400 {"kind":"x","message":"quota {used}"} end' }, { message: 'bad', details: 'quota {used}' }],
    ['stack lines and duplicates go', { message: 'm', details: 'TypeError: a\n  at f (x)\n\na\n' }, { message: 'm', details: 'a' }],
    ['blank details are dropped', { message: 'm', details: '   ' }, { message: 'm' }],
  ])('%s', (_name, failure, expected) => {
    expect(sanitizeFailure(failure)).toEqual(expected);
  });

  it('redacts a plain-text message but leaves text keys alone', () => {
    const failure = toFailure(new Error('GET https://api.example.test/t?api_key=abc123 failed'));
    expect(failure.message).not.toContain('abc123');
    expect(failure.message).toContain('api_key=[REDACTED]');
    expect(toFailure('translation.error.empty').message).toBe('translation.error.empty');
    expect(JSON.stringify(toPersistRecord(applyFailure(createEntry(), { message: 'token=abc123' })))).not.toContain('abc123');
  });

  it('classifies the extension host network refusals', () => {
    expect(toFailure(new Error('Extension "x" requires "network" permission to call http.fetch')).message).toBe(
      'extensions.error.networkPermissionMissing',
    );
    expect(toFailure(new Error('Network permission blocked (not-allowed): https://evil.test/x')).message).toBe('extensions.error.networkHostBlocked');
    expect(toFailure(undefined)).toEqual({ message: 'translation.error.unknown' });
  });

  it('names a request that did not reach the server in the interface language, keeping the cause as details', () => {
    expect(toFailure(new Error('Extension HTTP request failed: Could not connect to server'))).toEqual({
      message: 'extensions.error.httpRequestFailed',
      details: 'Extension HTTP request failed: Could not connect to server',
    });
  });
});

describe('stored form and text projections', () => {
  it('round-trips entries and rows', () => {
    expect(toPersistRecord({ status: 'done', results: [{ type: 'text', text: 'a' }], failure: null })).toEqual({
      status: 'done',
      resultItems: [{ type: 'text', text: 'a' }],
      failure: null,
    });
    expect(toPersistRecord({ status: 'error', results: [], failure: null })).toEqual({
      status: 'error',
      resultItems: null,
      failure: { message: 'translation.error.unknown' },
    });
    expect(cachedItems({ resultItems: null, resultText: 'plain' })).toEqual([{ type: 'text', text: 'plain' }]);
    expect(cachedEntry({ status: 'error', resultItems: null, resultText: '' })).toMatchObject({ failure: { message: 'translation.error.empty' }, fromHistory: true });
  });

  it('primaryText prefers text, then markdown, then sentence translations', () => {
    const definitionsThenSentences = [
      { type: 'definitions', items: [{ pos: 'n.', meanings: ['m'] }] },
      { type: 'sentences', items: [{ translation: 'one' }, { translation: 'two' }] },
    ];
    expect(primaryText(definitionsThenSentences)).toBe('one\ntwo');
    expect(primaryText([{ type: 'text', text: ' ' }, { type: 'markdown', content: 'md' }])).toBe('md');
    expect(primaryText([{ type: 'text', text: '' }])).toBeNull();
  });

  it('decides visibility per kind', () => {
    expect(isResultItemVisible({ type: 'text', text: '' })).toBe(false);
    expect(isResultItemVisible({ type: 'markdown', thinking: 'x' })).toBe(true);
    expect(isResultItemVisible({ type: 'custom-text', label: 'translation.unsupportedExtensionOutputItem' })).toBe(true);
    expect(isResultItemVisible({ type: 'error', message: 'x' })).toBe(false);
    expect(isResultItemVisible({ type: 'future-kind' })).toBe(true);
  });
});
