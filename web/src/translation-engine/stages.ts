// Capability stages and the stage pipeline: service instances and workflow
// providers become stages, the pipeline context that stages and activation
// conditions see, language detection and the smart switch, and the run of a
// request's process stages side by side with their streamed output turned
// into result items and status changes.
import { evaluateConditions, scriptTypesOf, type UsageRecord } from '../extension-host/conditions';
import type { Conditions, UsageLimitRule } from '../extension-host/manifest';
import { canonicalizeLangCode, matchLangTag } from '../shell/settings/languages';
import { parseCapabilityRefKey } from '../shell/instances/refs';
import { applyFailure, createEntry, hasUsableResults, mergeResultItem, normalizeOutputItem, redactMessage, TEXT_KEYS, toFailure } from './resultItems';
import type { EngineDeps, EngineInstance } from './deps';
import { EXTENSION_NOT_ACTIVE, type FailureRecord, type ResultEntry, type ResultItem } from './types';
import type { CapabilityProvider } from './targets';

export interface PipelineContext {
  text: string;
  sourceLang: string | null;
  targetLang: string;
  alternateTargetLang: string;
  signal: AbortSignal;
  isSingleWord: boolean;
  wordCount: number;
  textLength: number;
  lineCount: number;
  sentenceCount: number;
  trigger: string;
  sourceProcess: string;
  windowTitle: string;
  isOnline: boolean;
  context?: string;
}

export type LanguageDeclaration = string[] | { source?: string[]; target?: string[] } | Array<{ source: string; target: string }> | null | undefined;

export interface Stage {
  id: string;
  capabilityInstanceRefKey: string;
  serviceInstanceId?: string;
  providerRefKey?: string;
  capabilityId?: string;
  presetId?: string | null;
  capabilityDisplayName: string;
  name: string;
  capabilityInstance?: { capabilityInstanceId: string; values: Record<string, unknown> };
  icon?: string;
  stage: 'process' | 'detect';
  enabled: boolean;
  languages?: LanguageDeclaration;
  when?: (context: PipelineContext) => boolean | Promise<boolean>;
  run(text: string, context: PipelineContext): unknown;
  /** The languages the service said it translated between, when its answer named them. */
  answeredLanguages?: AnsweredLanguages;
}

export interface AnsweredLanguages {
  sourceLang?: string;
  targetLang?: string;
}

export interface PipelineCallbacks {
  onResult(id: string, item: ResultItem): void;
  onStatus(id: string, status: 'loading' | 'done' | 'error'): void;
  onError(id: string, failure: FailureRecord): void;
}

// ---- context ----

const CJK = /[\u4e00-\u9fff\u3400-\u4dbf\u3040-\u309f\u30a0-\u30ff\uac00-\ud7af]/g;

export function countWords(text: string): number {
  const trimmed = text.trim();
  const cjk = trimmed.match(CJK)?.length ?? 0;
  const rest = trimmed.replace(CJK, ' ').split(/\s+/).filter((part) => part !== '').length;
  return cjk + rest;
}

const canonical = (code: string | null | undefined) => (code ? canonicalizeLangCode(code) : code ?? null);

export function createPipelineContext(
  text: string,
  sourceLang: string | null,
  targetLang: string,
  signal: AbortSignal,
  options: { trigger?: string; sourceProcess?: string; windowTitle?: string; isOnline?: boolean; alternateTargetLang?: string; context?: string } = {},
): PipelineContext {
  const trimmed = text.trim();
  const wordCount = countWords(text);
  return {
    text,
    sourceLang: canonical(sourceLang),
    targetLang: canonicalizeLangCode(targetLang),
    alternateTargetLang: options.alternateTargetLang ? canonicalizeLangCode(options.alternateTargetLang) : '',
    signal,
    isSingleWord: wordCount === 1,
    wordCount,
    textLength: text.length,
    lineCount: trimmed === '' ? 0 : text.split('\n').length,
    sentenceCount: trimmed === '' ? 0 : Math.max(1, trimmed.match(/[.!?。！？…]+/g)?.length ?? 0),
    trigger: options.trigger ?? '',
    sourceProcess: options.sourceProcess ?? '',
    windowTitle: options.windowTitle ?? '',
    isOnline: options.isOnline ?? true,
    ...(options.context !== undefined ? { context: options.context } : {}),
  };
}

export function conditionContext(context: PipelineContext): Record<string, unknown> {
  return {
    text: context.text,
    textLength: context.textLength,
    wordCount: context.wordCount,
    lineCount: context.lineCount,
    sentenceCount: context.sentenceCount,
    isSingleWord: context.isSingleWord,
    scriptTypes: scriptTypesOf(context.text),
    sourceLang: context.sourceLang,
    targetLang: context.targetLang,
    alternateTargetLang: context.alternateTargetLang,
    ...(context.trigger ? { trigger: context.trigger } : {}),
    ...(context.sourceProcess ? { sourceProcess: context.sourceProcess } : {}),
    ...(context.windowTitle ? { windowTitle: context.windowTitle } : {}),
    isOnline: context.isOnline,
    extractedUrls: [],
    extractedEmails: [],
    browserUrl: null,
    browserTabTitle: null,
  };
}

// ---- language support ----

/** "pt" stands for every "pt-…"; otherwise equal after the aliases, or one a subtag of the other. */
export function languagesMatch(a: string, b: string): boolean {
  return matchLangTag(a, b);
}

const anyMatch = (codes: readonly string[], code: string) => codes.some((c) => languagesMatch(c, code));

export function isLanguagePairSupported(languages: LanguageDeclaration, sourceLang: string | null, targetLang: string): boolean {
  if (!languages) return true;
  if (Array.isArray(languages)) {
    if (languages.length === 0) return true;
    if (languages.every((l) => typeof l === 'string')) {
      const codes = languages as string[];
      return (sourceLang === null || anyMatch(codes, sourceLang)) && anyMatch(codes, targetLang);
    }
    // Declared pairs: one pair must take both languages.
    return (languages as Array<{ source: string; target: string }>).some(
      (pair) => (sourceLang === null || languagesMatch(pair.source, sourceLang)) && languagesMatch(pair.target, targetLang),
    );
  }
  const sourceOk = sourceLang === null || !languages.source?.length || anyMatch(languages.source, sourceLang);
  const targetOk = !languages.target?.length || anyMatch(languages.target, targetLang);
  return sourceOk && targetOk;
}

export function evaluateStageConditions(
  conditions: Conditions | null | undefined,
  context: PipelineContext,
  usageRecords: Record<string, UsageRecord> = {},
  usageLimits: UsageLimitRule[] = [],
): { passed: boolean; field?: string } {
  if ((!conditions || Object.keys(conditions).length === 0) && usageLimits.length === 0) return { passed: true };
  const outcome = evaluateConditions(conditions, conditionContext(context), { usageRecords, usageLimits });
  return outcome.passed ? { passed: true } : { passed: false, field: outcome.reason?.field };
}

/** The owner id when the id is a capability reference owned by a service, else the id itself. */
export function stageInstanceId(sourceId: string): string {
  const ref = parseCapabilityRefKey(sourceId);
  return ref?.ownerType === 'service' ? ref.ownerId : sourceId;
}

// ---- building stages ----

const lastPushedConfig = new WeakMap<object, string>();

function streamOutputToItems(value: unknown): unknown[] {
  if (value && typeof value === 'object' && !Array.isArray(value)) {
    const envelope = value as { kind?: string; error?: { message?: string }; feedback?: { message?: string }; value?: unknown };
    if (envelope.kind === 'failure') throw new Error(envelope.error?.message ?? TEXT_KEYS.unknownError);
    if (envelope.kind === 'cancelled') throw new Error(envelope.feedback?.message ?? 'Capability cancelled');
    if (envelope.kind === 'success') return streamOutputToItems(envelope.value);
    const typed = value as { type?: string; value?: unknown; items?: unknown };
    if (typed.type === 'text' && 'value' in typed && !('text' in (value as object))) return [{ type: 'text', text: String(typed.value ?? '') }];
    // A dictionary answer is a typed value whose value is its list of result items.
    if (typed.type === 'dictionary' && Array.isArray(typed.value)) return typed.value;
    if (typed.type === 'translation-result' || typed.type === 'translation') {
      const inner = (typed.value as { items?: unknown })?.items ?? typed.items;
      return Array.isArray(inner) ? inner : [];
    }
  }
  if (Array.isArray(value)) return value;
  return [value];
}

function capabilityRequest(stage: Stage, text: string, context: PipelineContext) {
  return {
    refKey: stage.capabilityInstanceRefKey,
    capabilityId: stage.capabilityId ?? '',
    capabilityKind: stage.stage === 'detect' ? 'language-detection' : 'translation',
    inputType: 'text',
    input: {
      type: 'text',
      text,
      translation: {
        text,
        sourceLang: context.sourceLang,
        targetLang: context.targetLang,
        isSingleWord: context.isSingleWord,
        wordCount: context.wordCount,
        textLength: context.textLength,
        lineCount: context.lineCount,
        alternateTargetLang: context.alternateTargetLang,
        context: context.context,
      },
    },
    capabilityInstance: stage.capabilityInstance ?? null,
    context: {
      text,
      cursorPosition: { x: 0, y: 0 },
      sourceProcess: context.sourceProcess,
      signal: context.signal,
      params: { sourceLanguage: context.sourceLang, targetLanguage: context.targetLang },
    },
  };
}

/** One output of the extension host as result items; a plain item passes without a copy. */
function outputItems(value: unknown): unknown[] | null {
  if (value && typeof value === 'object' && !Array.isArray(value)) {
    const item = value as { type?: unknown; text?: unknown; kind?: unknown };
    if (item.kind === undefined && typeof item.type === 'string' && !['translation-result', 'translation', 'dictionary'].includes(item.type)) {
      if (item.type !== 'text' || typeof item.text === 'string') return null;
    }
  }
  return streamOutputToItems(value);
}

/** The metadata of an output: of a typed value, or of the value inside a success envelope. */
function metadataOf(value: unknown): Record<string, unknown> | null {
  if (!value || typeof value !== 'object' || Array.isArray(value)) return null;
  const output = value as { kind?: unknown; value?: unknown; metadata?: unknown };
  if (output.kind === 'success') return metadataOf(output.value);
  const metadata = output.metadata;
  return metadata && typeof metadata === 'object' && !Array.isArray(metadata) ? (metadata as Record<string, unknown>) : null;
}

/** Keeps the languages an output says it was translated between (`detectedLanguage`, `targetLanguage`). */
function noteAnsweredLanguages(stage: Stage, value: unknown): void {
  const metadata = metadataOf(value);
  if (!metadata) return;
  const named = (field: string) => (typeof metadata[field] === 'string' && metadata[field] !== '' ? canonicalizeLangCode(metadata[field] as string) : undefined);
  const sourceLang = named('detectedLanguage');
  const targetLang = named('targetLanguage');
  if (!sourceLang && !targetLang) return;
  stage.answeredLanguages = { ...stage.answeredLanguages, ...(sourceLang ? { sourceLang } : {}), ...(targetLang ? { targetLang } : {}) };
}

/** The capability's stream, each output turned into items, without a generator per layer. */
function processRun(deps: EngineDeps, stage: Stage, text: string, context: PipelineContext): AsyncIterable<unknown> {
  const source = deps.runtime.streamCapabilityInstance(capabilityRequest(stage, text, context));
  return {
    [Symbol.asyncIterator]() {
      const outputs = source[Symbol.asyncIterator]();
      let pending: unknown[] = [];
      let at = 0;
      return {
        async next(): Promise<IteratorResult<unknown>> {
          while (at >= pending.length) {
            const step = await outputs.next();
            if (step.done) return step;
            noteAnsweredLanguages(stage, step.value);
            const items = outputItems(step.value);
            if (items === null) return { done: false, value: step.value };
            pending = items;
            at = 0;
          }
          return { done: false, value: pending[at++] };
        },
        return: async (value?: unknown) => (outputs.return ? outputs.return(value) : { done: true, value }),
      };
    },
  };
}

async function detectRun(deps: EngineDeps, stage: Stage, text: string, context: PipelineContext): Promise<unknown> {
  const output = (await deps.runtime.runCapabilityInstance(capabilityRequest(stage, text, context))) as Record<string, unknown> | null;
  if (output && typeof output === 'object') {
    if (output.kind === 'failure') throw new Error((output.error as { message?: string })?.message ?? TEXT_KEYS.unknownError);
    if (output.kind === 'cancelled') throw new Error((output.feedback as { message?: string })?.message ?? 'Capability cancelled');
    const value = output.kind === 'success' ? (output.value as Record<string, unknown>) : output;
    const detection = value?.type === 'language-detection' ? (value.value as Record<string, unknown>) ?? value : value;
    if (detection && typeof detection.language === 'string') {
      return { lang: detection.language, confidence: typeof detection.confidence === 'number' ? detection.confidence : 1 };
    }
    return value;
  }
  return output;
}

/**
 * Whether a call to an instance in this state runs: a running or evicted host
 * starts on its call, and so does one whose start or run failed (nothing else
 * would start it again, and its failure is reported by that call). A call to
 * one still starting waits for that start: waiting for its ready event
 * instead would miss an event sent before the run's first event reached the
 * panel, and leave the card loading.
 */
function startsOnCall(state: string): boolean {
  return state === 'active' || state === 'evicted' || state === 'failed' || state === 'starting';
}

/** The stages of service instances, the instances that are not running, and those without stages. */
export async function buildCapabilityStages(
  deps: EngineDeps,
  instances: EngineInstance[],
): Promise<{ stages: Stage[]; skipped: Array<{ id: string; reason: string }>; noStages: string[] }> {
  const stages: Stage[] = [];
  const skipped: Array<{ id: string; reason: string }> = [];
  const noStages: string[] = [];
  for (const instance of instances) {
    const host = await deps.runtime.instanceHost(instance.instanceId);
    if (!host || !startsOnCall(host.getStatus().state)) {
      skipped.push({ id: instance.instanceId, reason: EXTENSION_NOT_ACTIVE });
      continue;
    }
    const config = deps.fullInstanceConfig(instance);
    const configText = JSON.stringify(config);
    if (lastPushedConfig.get(host) !== configText) {
      host.updateConfig(config);
      lastPushedConfig.set(host, configText);
    }
    const before = stages.length;
    for (const entry of deps.index.all) {
      if (entry.instanceId !== instance.instanceId || !entry.configReady) continue;
      if (entry.capability !== 'translation' && entry.capability !== 'language-detection') continue;
      const target = deps.index.getExecutionTarget(entry.capabilityInstanceRefKey);
      if (!target) continue;
      const ref = parseCapabilityRefKey(entry.capabilityInstanceRefKey);
      const kind = entry.capability === 'translation' ? 'process' : 'detect';
      const stage: Stage = {
        id: entry.capabilityInstanceRefKey,
        capabilityInstanceRefKey: entry.capabilityInstanceRefKey,
        serviceInstanceId: instance.instanceId,
        capabilityId: entry.capabilityId,
        presetId: entry.templateId,
        capabilityDisplayName: entry.capabilityDisplayModel.qualifiedCapabilityDisplayName,
        name: entry.capabilityDisplayModel.qualifiedCapabilityDisplayName,
        capabilityInstance: { capabilityInstanceId: ref?.capabilityInstanceId ?? '', values: target.capabilityConfig },
        ...(entry.icon ? { icon: entry.icon } : {}),
        stage: kind,
        enabled: true,
        languages: target.capability.languages ?? entry.languages,
        run: (text, context) => (kind === 'process' ? processRun(deps, stage, text, context) : detectRun(deps, stage, text, context)),
      };
      stages.push(stage);
    }
    if (stages.length === before) noStages.push(instance.instanceId);
  }
  return { stages, skipped, noStages };
}

/** One process stage per workflow provider among the references. */
export function buildWorkflowStages(deps: EngineDeps, providers: CapabilityProvider[]): Stage[] {
  return providers
    .filter((p) => p.ref.source === 'workflow')
    .map((provider) => {
      const workflowId = (provider.ref as { workflowId: string }).workflowId;
      const stage: Stage = {
        id: provider.capabilityInstanceRefKey,
        capabilityInstanceRefKey: provider.capabilityInstanceRefKey,
        providerRefKey: provider.refKey,
        capabilityDisplayName: provider.label,
        name: provider.label,
        ...(provider.icon ? { icon: provider.icon } : {}),
        stage: 'process',
        enabled: provider.status === 'ready',
        run: async (text, context) => {
          const output = await deps.workflows().executeWorkflowCapabilityProvider(
            { source: 'workflow', workflowId },
            { startInput: { type: 'text', value: text }, signal: context.signal, sourceProcess: context.sourceProcess },
          );
          if (output?.type === 'translation-result') {
            const items = (output.value as { items?: unknown })?.items;
            return Array.isArray(items) ? items : [];
          }
          return [{ type: 'text', text: output?.value === undefined || output?.value === null ? '' : String(output.value) }];
        },
      };
      return stage;
    });
}

// ---- languages ----

export interface PrepareLanguagesOptions {
  detectEngineId?: string | null;
  alternateTargetLanguage?: string;
  onDetect?(lang: string, by: string): void;
  onSmartSwitch?(target: string): void;
}

/** The built-in detector: it reports no language for any text. */
function builtinDetect(): { lang: string | null; confidence: number } {
  return { lang: null, confidence: 0 };
}

export async function prepareLanguages(
  context: PipelineContext,
  stages: Stage[],
  options: PrepareLanguagesOptions = {},
  log: (line: string) => void = (line) => console.debug(`[pipeline] ${line}`),
): Promise<{ detectedBy: string | null }> {
  if (context.sourceLang !== null) return { detectedBy: null };
  const engineId = options.detectEngineId || 'builtin';
  log(`detect-start engine=${engineId}`);
  let lang: string | null = null;
  let by: string | null = null;
  if (engineId === 'none') {
    console.debug('[pipeline] language detection disabled');
  } else if (engineId === 'builtin') {
    lang = builtinDetect().lang;
    console.debug(`[pipeline] builtin detect: textLen=${context.text.length} lang=${lang ?? 'null'}`);
    if (lang) by = 'builtin';
  } else {
    let chosen: Stage | undefined;
    for (const stage of stages) {
      if (stage.stage !== 'detect' || !stage.enabled) continue;
      if (!stage.when || (await stage.when(context))) {
        chosen = stage;
        break;
      }
    }
    if (chosen && chosen.id === engineId) {
      try {
        const detected = (await chosen.run(context.text, context)) as { lang?: string | null } | null;
        if (detected?.lang) {
          lang = detected.lang;
          by = chosen.name;
        }
      } catch (error) {
        console.warn(`[pipeline] detect failed: ${redactMessage(String((error as Error)?.message ?? error))}`);
      }
    }
  }
  log(`detect-done lang=${lang ?? 'null'} by=${by ?? 'none'}`);
  if (lang && by) {
    context.sourceLang = canonicalizeLangCode(lang);
    options.onDetect?.(context.sourceLang, by);
  }
  const alternate = options.alternateTargetLanguage ? canonicalizeLangCode(options.alternateTargetLanguage) : '';
  if (alternate && context.sourceLang) {
    const source = canonicalizeLangCode(context.sourceLang);
    if (source === canonicalizeLangCode(context.targetLang) && alternate !== source) {
      context.targetLang = alternate;
      options.onSmartSwitch?.(alternate);
    }
  }
  return { detectedBy: by };
}

// ---- running ----

const THROTTLE_MS = 250;

/** Calls `each` for every item of a stage's output, whatever its form. */
async function forEachOutput(output: unknown, each: (value: unknown) => void): Promise<void> {
  const value = await output;
  if (value === null || value === undefined) return;
  if (Array.isArray(value)) {
    for (const item of value) each(item);
    return;
  }
  if (typeof (value as AsyncIterable<unknown>)[Symbol.asyncIterator] === 'function') {
    for await (const item of value as AsyncIterable<unknown>) each(item);
    return;
  }
  if (typeof (value as ReadableStream).getReader === 'function') {
    const reader = (value as ReadableStream).getReader();
    try {
      for (;;) {
        const { done, value: chunk } = await reader.read();
        if (done) return;
        each(chunk);
      }
    } finally {
      reader.releaseLock();
    }
  }
  each(value);
}

const sameAudio = (a: unknown, b: unknown) => JSON.stringify(a ?? null) === JSON.stringify(b ?? null);

/** Runs one stage: streamed text deltas become a throttled cumulative text item. */
export async function runStage(stage: Stage, context: PipelineContext, callbacks: PipelineCallbacks, now: () => number = () => performance.now()): Promise<void> {
  const started = now();
  const ms = () => Math.round(now() - started);
  console.debug(`[pipeline.proc] ${stage.id} start`);
  callbacks.onStatus(stage.id, 'loading');
  let entry: ResultEntry = createEntry('loading');
  let invalidNoticeSent = false;
  let running = '';
  let audio: unknown;
  let lastSent: { text: string; audio: unknown } | null = null;
  let lastSentAt = -Infinity;
  let pending = false;

  const passOn = (value: unknown) => {
    const { results, failure } = normalizeOutputItem(value);
    for (const item of results) {
      if (item.type === 'notification' && item.message === TEXT_KEYS.invalidOutput) {
        if (invalidNoticeSent) continue;
        invalidNoticeSent = true;
      }
      entry = mergeResultItem(entry, item);
      callbacks.onResult(stage.id, item);
    }
    if (failure) applyStageFailure(failure);
  };
  const applyStageFailure = (failure: FailureRecord) => {
    const hadResults = hasUsableResults(entry.results);
    entry = applyFailure(entry, failure);
    if (hadResults) callbacks.onResult(stage.id, entry.results[entry.results.length - 1]);
    else callbacks.onError(stage.id, entry.failure as FailureRecord);
  };
  const flushText = (force: boolean) => {
    if (running === '' && audio === undefined) return;
    if (lastSent && lastSent.text === running && sameAudio(lastSent.audio, audio)) {
      pending = false;
      return;
    }
    if (!force && lastSent && now() - lastSentAt < THROTTLE_MS) {
      pending = true;
      return;
    }
    lastSent = { text: running, audio };
    lastSentAt = now();
    pending = false;
    passOn(audio === undefined ? { type: 'text', text: running } : { type: 'text', text: running, audio });
  };

  try {
    await forEachOutput(stage.run(context.text, context), (value) => {
      if (value && typeof value === 'object' && (value as ResultItem).type === 'text' && typeof (value as ResultItem).text === 'string') {
        running += (value as { text: string }).text;
        if ((value as ResultItem).audio !== undefined) audio = (value as ResultItem).audio;
        flushText(false);
        return;
      }
      if (pending) flushText(true);
      passOn(value);
    });
    if (pending) flushText(true);
  } catch (error) {
    if (pending) flushText(true);
    const failure = toFailure(error);
    console.error(`[pipeline.proc] ${stage.id} error @ ${ms()}ms`, failure.message);
    callbacks.onError(stage.id, failure);
    callbacks.onStatus(stage.id, 'error');
    return;
  }
  if (entry.failure) {
    console.warn(`[pipeline.proc] ${stage.id} failed @ ${ms()}ms`);
    callbacks.onStatus(stage.id, 'error');
  } else {
    console.debug(`[pipeline.proc] ${stage.id} done @ ${ms()}ms`);
    callbacks.onStatus(stage.id, 'done');
  }
}

/** Prepares the languages, then runs the enabled process stages side by side until every one settled. */
export async function runPipeline(
  context: PipelineContext,
  stages: Stage[],
  callbacks: PipelineCallbacks,
  options: PrepareLanguagesOptions = {},
): Promise<{ detectedBy: string | null }> {
  const started = performance.now();
  const step = (name: string) => console.debug(`[pipeline] ${name} @ ${Math.round(performance.now() - started)}ms`);
  const { detectedBy } = await prepareLanguages(context, stages, options);
  const candidates = stages.filter((s) => s.stage === 'process' && s.enabled);
  const verdicts = await Promise.all(
    candidates.map(async (stage) => {
      if (!stage.when) return true;
      try {
        return await stage.when(context);
      } catch {
        return true;
      }
    }),
  );
  const runnable: Stage[] = [];
  candidates.forEach((stage, i) => (verdicts[i] ? runnable.push(stage) : callbacks.onStatus(stage.id, 'done')));
  step(`process-start count=${runnable.length}`);
  await Promise.allSettled(runnable.map((stage) => runStage(stage, context, callbacks)));
  step('process-done');
  return { detectedBy };
}
