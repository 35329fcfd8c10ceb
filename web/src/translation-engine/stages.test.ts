// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { countWords, createPipelineContext, isLanguagePairSupported, prepareLanguages, runStage, type Stage } from './stages';
import type { ResultItem } from './types';

function stage(run: Stage['run']): Stage {
  return { id: 's', capabilityInstanceRefKey: 's', capabilityDisplayName: 'S', name: 'S', stage: 'process', enabled: true, run };
}

function recorder() {
  const log: Array<[string, unknown]> = [];
  return {
    log,
    callbacks: {
      onResult: (_id: string, item: ResultItem) => log.push(['result', item]),
      onStatus: (_id: string, status: string) => log.push(['status', status]),
      onError: (_id: string, failure: unknown) => log.push(['error', failure]),
    },
  };
}

beforeEach(() => {
  vi.spyOn(console, 'debug').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

const context = () => createPipelineContext('Hello', 'en', 'de', new AbortController().signal);

describe('running a stage', () => {
  it('passes on the first delta at once and the whole text when the output ends', async () => {
    let clock = 0;
    const { log, callbacks } = recorder();
    await runStage(
      stage(async function* () {
        yield { type: 'text', text: 'Hel' };
        clock += 100;
        yield { type: 'text', text: 'lo' };
      }),
      context(),
      callbacks,
      () => clock,
    );
    expect(log).toEqual([
      ['status', 'loading'],
      ['result', { type: 'text', text: 'Hel' }],
      ['result', { type: 'text', text: 'Hello' }],
      ['status', 'done'],
    ]);
  });

  it('passes pending text on before another kind, and reports a failure envelope as an error', async () => {
    const { log, callbacks } = recorder();
    await runStage(stage(() => [{ type: 'text', text: 'a' }, { type: 'text', text: 'b' }, { type: 'phonetics', items: [] }]), context(), callbacks, () => 0);
    expect(log.filter(([k]) => k === 'result').map(([, item]) => item)).toEqual([
      { type: 'text', text: 'a' },
      { type: 'text', text: 'ab' },
      { type: 'phonetics', items: [] },
    ]);
    const failed = recorder();
    await runStage(stage(() => [{ kind: 'failure', failure: { message: 'quota' } }]), context(), failed.callbacks);
    expect(failed.log).toEqual([['status', 'loading'], ['error', { message: 'quota' }], ['status', 'error']]);
  });
});

describe('languages', () => {
  it.each([
    [['pt'], 'pt-BR', 'pt', true],
    [['zh-Hans'], 'zh-TW', 'zh-Hans', false],
    [['zh-Hant'], 'zh-TW', 'zh-Hant', true],
    [[], 'xx', 'yy', true],
    [{ source: ['en'], target: [] }, null, 'fr', true],
    [[{ source: 'en', target: 'de' }], 'en', 'fr', false],
  ])('%j accepts %s → %s: %s', (languages, source, target, expected) => {
    expect(isLanguagePairSupported(languages as never, source, target)).toBe(expected);
  });

  it('switches the target to the alternate when the detected source equals it', async () => {
    const detect: Stage = { ...stage(async () => ({ lang: 'en' })), id: 'det', stage: 'detect' };
    const ctx = createPipelineContext('Hello', null, 'en', new AbortController().signal, { alternateTargetLang: 'es' });
    const onSmartSwitch = vi.fn();
    const onDetect = vi.fn();
    await prepareLanguages(ctx, [detect], { detectEngineId: 'det', alternateTargetLanguage: 'es', onSmartSwitch, onDetect });
    expect(onDetect).toHaveBeenCalledWith('en', 'S');
    expect(ctx.targetLang).toBe('es');
    const builtin = createPipelineContext('Hello', null, 'en', new AbortController().signal);
    await prepareLanguages(builtin, [], {});
    expect(builtin.sourceLang).toBeNull();
  });

  it('counts CJK characters as words', () => {
    expect(countWords('  你好 world  ')).toBe(3);
    expect(createPipelineContext('', null, 'en', new AbortController().signal)).toMatchObject({ lineCount: 0, sentenceCount: 0 });
  });
});
