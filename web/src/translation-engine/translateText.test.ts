// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { upsertProcessingResult } from '../database/results/processingResults';
import { upsertTextSource } from './cache';
import { buildSourceProviderSnapshot } from './sources';
import { createHarness, defaultSetOf, fakeService, refOf, streamTexts, untilAborted, type Harness } from './testing/engineHarness';


let h: Harness;
beforeEach(() => {
  for (const level of ['debug', 'info', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => {});
});
afterEach(() => {
  h?.dispose();
  vi.restoreAllMocks();
});

describe('translateText', () => {
  it('"race" answers the fast service and aborts the slow one', async () => {
    const seen = { aborted: 0 };
    const slow = fakeService('slow', untilAborted(seen));
    const fast = fakeService('fast', streamTexts('Schnell'));
    h = await createHarness([slow, fast], { settings: { 'translation.defaultSet': defaultSetOf(slow, fast) } });
    await expect(h.engine.translateText({ text: 'quick', sourceLang: 'en', targetLang: 'de', strategy: 'race' })).resolves.toBe('Schnell');
    await vi.waitFor(() => expect(seen.aborted).toBe(1));
    expect(h.events).toHaveLength(0);
    expect(h.engine.results.size).toBe(0);
  });

  it('joins every answer with a blank line, and falls back past an unsupported language', async () => {
    const a = fakeService('a', streamTexts('Eins'), { languages: ['fr'] });
    const b = fakeService('b', streamTexts('Zwei'));
    const c = fakeService('c', streamTexts('Drei'));
    h = await createHarness([a, b, c], { settings: { 'translation.defaultSet': defaultSetOf(a, b, c) } });
    await expect(h.engine.translateText({ text: 'one', sourceLang: 'en', targetLang: 'de', strategy: 'all' })).resolves.toBe('Zwei\n\nDrei');
    await expect(h.engine.translateText({ text: 'one', sourceLang: 'en', targetLang: 'de' })).resolves.toBe('Zwei');
  });

  it('does not answer from a cached row whose primary text is empty', async () => {
    const svc = fakeService('cached', streamTexts('Frisch'));
    h = await createHarness([svc], { settings: { 'translation.defaultSet': defaultSetOf(svc) } });
    const ref = refOf(svc, svc.capabilities[0]);
    const source = await upsertTextSource('fresh');
    const snapshot = buildSourceProviderSnapshot(h.deps, ref, undefined, 'cached');
    await upsertProcessingResult({
      sourceId: source.id,
      sourceLang: 'en',
      targetLang: 'de',
      providerRefKey: ref,
      capabilityInstanceRefKey: ref,
      operation: 'translate',
      contextSourceId: null,
      configHash: await h.world.configHash(h.world.instances()[0], {}),
      providerSnapshot: snapshot,
      status: 'done',
      resultItems: [{ type: 'text', text: '' }],
      resultText: '',
    });
    await expect(h.engine.translateText({ text: 'fresh', sourceLang: 'en', targetLang: 'de', reuseHistory: true })).resolves.toBe('Frisch');
    expect(h.world.calls).toHaveLength(1);
  });

  it('fails "no-translate-engine" without a usable target, and with the service message otherwise', async () => {
    const unconfigured = fakeService('nocfg', streamTexts('x'), { configReady: false });
    h = await createHarness([unconfigured], { settings: { 'translation.defaultSet': defaultSetOf(unconfigured) } });
    await expect(h.engine.translateText({ text: 'x', targetLang: 'de' })).rejects.toThrow('no-translate-engine');
    h.dispose();
    const failing = fakeService('fails', async function* () {
      throw new Error('GET https://api.example.test/t?api_key=abc123 failed');
    });
    h = await createHarness([failing], { settings: { 'translation.defaultSet': defaultSetOf(failing) } });
    const error = await h.engine.translateText({ text: 'x', sourceLang: 'en', targetLang: 'de' }).catch((e: Error) => e);
    expect((error as Error).message).toBe('GET https://api.example.test/t?api_key=[REDACTED] failed');
  });

  it('stores successful answers for history when asked', async () => {
    const svc = fakeService('saver', streamTexts('Gespeichert'));
    h = await createHarness([svc], { settings: { 'translation.defaultSet': defaultSetOf(svc) } });
    await h.engine.translateText({ text: 'save me', sourceLang: 'en', targetLang: 'de', saveToHistory: true });
    await vi.waitFor(() => expect(h.db.sql('SELECT result_text, config_hash FROM processing_results')).toEqual([{ result_text: 'Gespeichert', config_hash: expect.any(String) }]));
  });
});
