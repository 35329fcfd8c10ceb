// Direct text translation: the engine's targets, stages, cache and storage,
// answered as one string. No window, no stream events, no engine state.
import { lookupProcessingResult, upsertProcessingResult } from '../database/results/processingResults';
import { incrementLocalUsage, usageRecordsOf } from '../extension-host/usage';
import { createAnalyticsRecord, type TranslationAnalytics } from './analytics';
import {
  computeSourceConfigHash,
  findTextSource,
  getEffectiveSourceRetention,
  globalRetention,
  reuseIsOn,
  touchCachedRow,
  upsertTextSource,
  type HistoryNotifier,
  type ReuseRule,
} from './cache';
import type { EngineDeps, EngineInstance } from './deps';
import { DEFAULT_SAFETY_MAX_CHARS, passesSafetyLimit } from './limits';
import { applyFailure, cachedItems, createEntry, finalizeEntry, hasUsableResults, mergeResultItem, primaryText, toPersistRecord } from './resultItems';
import { buildSourceProviderSnapshot } from './sources';
import {
  buildCapabilityStages,
  buildWorkflowStages,
  createPipelineContext,
  evaluateStageConditions,
  isLanguagePairSupported,
  prepareLanguages,
  runPipeline,
  type Stage,
} from './stages';
import { StreamReport } from './stream';
import { resolveTranslationCapabilityTargets } from './targets';
import type { ResultEntry } from './types';

export interface TranslateTextArgs {
  text: string;
  sourceLang?: string | null;
  targetLang: string;
  capabilityInstanceRefKeys?: string[];
  strategy?: string;
  allowSmartSwitch?: boolean;
  signal?: AbortSignal;
  saveToHistory?: boolean;
  context?: string;
  reuseHistory?: ReuseRule;
  translationOrigin?: string | null;
}

interface Target {
  ref: string;
  stageId: string;
  exact: boolean;
  instance?: EngineInstance;
  workflowStage?: Stage;
}

interface Remembered {
  sourceId: string;
  entry: ResultEntry;
  stage: Stage;
  hash: string | null;
  instances: EngineInstance[];
}

/** An abort controller of its own that also stops when the caller's signal does. */
function followSignal(signal?: AbortSignal): AbortController {
  const controller = new AbortController();
  if (signal?.aborted) controller.abort();
  else signal?.addEventListener('abort', () => controller.abort(), { once: true });
  return controller;
}

const asError = (value: unknown) => (value instanceof Error ? value : new Error(String(value)));

export async function translateTextWith(
  deps: EngineDeps,
  analytics: TranslationAnalytics,
  history: HistoryNotifier,
  args: TranslateTextArgs,
): Promise<string> {
  if (!passesSafetyLimit(args.text, deps.settings.get('translation.safetyMaxChars') ?? DEFAULT_SAFETY_MAX_CHARS, 'active-input')) return '';
  const correlationId = crypto.randomUUID();
  const record = createAnalyticsRecord(correlationId, 0, args.translationOrigin ?? null);
  const finished: ResultEntry[] = [];
  let attempts = 0;
  const sourceLang = args.sourceLang ?? null;
  const strategy = args.strategy ?? 'fallback';

  const resolved = await resolveTranslationCapabilityTargets(
    {
      settings: deps.settings,
      capabilityInstanceIndex: deps.index,
      listWorkflowCapabilityProviders: () => deps.workflows().listWorkflowCapabilityProviders(),
    },
    { ...(args.capabilityInstanceRefKeys?.length ? { capabilityInstanceRefKeys: args.capabilityInstanceRefKeys } : {}), persistMaterializedSet: false },
  );
  const targets: Target[] = [];
  for (const provider of resolved.selectedProviders) {
    if (provider.source === 'service-capability') {
      const entry = deps.index.getEntry(provider.capabilityInstanceRefKey);
      if (!entry || entry.capability !== 'translation' || !entry.configReady) continue;
      const instance = deps.instances().find((i) => i.instanceId === entry.instanceId) ?? { instanceId: entry.instanceId, extensionId: entry.extensionId };
      targets.push({ ref: provider.refKey, stageId: provider.capabilityInstanceRefKey, exact: true, instance });
    } else {
      const stage = buildWorkflowStages(deps, [provider])[0];
      if (stage) targets.push({ ref: provider.refKey, stageId: stage.id, exact: false, workflowStage: stage });
    }
  }
  const refsText = JSON.stringify(resolved.providerRefs);
  console.debug(`[engine.translateText] targetRefs=${refsText} targets=${targets.length} src=${sourceLang ?? 'auto'} tgt=${args.targetLang}`);
  if (targets.length === 0) {
    console.error(`[engine.translateText] no targets — all refs filtered. targetRefs=${refsText}`);
    analytics.completed(record, [], 'completed', 0);
    throw new Error('no-translate-engine');
  }
  record.engineCount = targets.length;
  analytics.triggered(record);
  const saving = args.saveToHistory === true && globalRetention(deps) !== 'none';
  const remembered: Remembered[] = [];

  const stageFor = async (target: Target): Promise<{ stage: Stage; instances: EngineInstance[] }> => {
    if (target.workflowStage) return { stage: target.workflowStage, instances: [] };
    const instances = target.instance ? [target.instance] : [];
    const built = await buildCapabilityStages(deps, instances);
    const stage =
      built.stages.find((s) => s.id === target.stageId) ??
      (target.exact ? undefined : built.stages.find((s) => s.capabilityInstanceRefKey === target.stageId));
    if (!stage || built.skipped.length > 0) throw new Error('instance-vm-inactive');
    return { stage, instances };
  };

  const cachedAnswer = async (stage: Stage, instances: EngineInstance[]): Promise<{ text: string | null; hash: string | null }> => {
    if (!reuseIsOn(deps, args.reuseHistory) || getEffectiveSourceRetention(deps, stage.id, stage) === 'none') return { text: null, hash: null };
    let hash: string | null = null;
    try {
      hash = await computeSourceConfigHash(deps, stage.id, instances, stage);
      if (!hash) return { text: null, hash };
      // A text never stored has nothing to reuse; the save writes its row.
      const source = await findTextSource(args.text);
      if (!source) return { text: null, hash };
      const cached = await lookupProcessingResult({
        sourceId: source.id,
        sourceLang,
        targetLang: args.targetLang,
        providerRefKey: stage.providerRefKey ?? stage.capabilityInstanceRefKey,
        capabilityInstanceRefKey: stage.capabilityInstanceRefKey,
        operation: 'translate',
        contextSourceId: null,
        configHash: hash,
      });
      if (!cached) return { text: null, hash };
      const text = primaryText(cachedItems(cached)) ?? cached.resultText ?? '';
      if (text.trim() === '') return { text: null, hash };
      await touchCachedRow(deps, cached, null, correlationId, sourceLang, '[engine.translateText]');
      history.notify(source.id);
      return { text, hash };
    } catch (error) {
      console.warn('[engine.translateText] cache lookup failed:', error);
      return { text: null, hash };
    }
  };

  const runOne = async (target: Target, signal: AbortSignal): Promise<string> => {
    attempts += 1;
    const { stage, instances } = await stageFor(target);
    const cached = await cachedAnswer(stage, instances);
    if (cached.text !== null) return cached.text;
    const alternateSetting = deps.settings.get('translation.alternateTargetLang');
    const alternate = args.allowSmartSwitch !== false && typeof alternateSetting === 'string' ? alternateSetting.trim() : '';
    const context = createPipelineContext(args.text, sourceLang, args.targetLang, signal, {
      alternateTargetLang: alternate,
      isOnline: deps.isOnline(),
      context: args.context,
    });
    if (sourceLang === null && (alternate !== '' || args.allowSmartSwitch === false)) {
      await prepareLanguages(context, [stage], { detectEngineId: 'builtin', ...(alternate ? { alternateTargetLanguage: alternate } : {}) });
      if (signal.aborted) throw new Error('canceled');
    }
    const langOk = isLanguagePairSupported(stage.languages, context.sourceLang, context.targetLang);
    console.debug(
      `[engine.runOne] ref=${target.ref} stageId=${stage.id} enabled=${stage.enabled} langOk=${langOk} src=${context.sourceLang ?? 'auto'} tgt=${context.targetLang}`,
    );
    if (!langOk) throw new Error('language-not-supported');
    const entry = stage.serviceInstanceId ? deps.index.getEntry(stage.capabilityInstanceRefKey) : undefined;
    if (entry) {
      const limits = entry.usageLimits ?? [];
      if (!evaluateStageConditions(entry.conditions, context, usageRecordsOf(deps.usage, stage.id, limits), limits).passed) {
        throw new Error('conditions-not-met');
      }
    }
    let local = createEntry();
    const kept = new Map<string, string>();
    let errorMessage: string | null = null;
    const report = new StreamReport(correlationId, { mode: 'translateText', sourceCount: 1, inputChars: args.text.length, contextChars: args.context?.length ?? 0 });
    await runPipeline(
      context,
      [stage],
      {
        onResult(id, item) {
          local = mergeResultItem(local, item);
          report.chunk(id, item);
          const text = primaryText(local.results);
          if (text) kept.set(id, text);
          else kept.delete(id);
        },
        onStatus(id, status) {
          report.status(id, status);
          if (status === 'done' && entry?.usageLimits?.length) {
            incrementLocalUsage(deps.usage, id, entry.usageLimits).catch((error) => console.warn('[engine] usage count failed:', error));
          }
        },
        onError(id, failure) {
          local = applyFailure(local, failure);
          report.status(id, 'error');
          errorMessage = failure.message;
          console.error(`[engine.runOne] pipeline error ref=${target.ref} id=${id} err=${failure.message}`);
        },
      },
      { detectEngineId: 'none' },
    );
    report.write();
    if (signal.aborted) throw new Error('canceled');
    if (kept.size > 0) {
      const done = finalizeEntry(local);
      finished.push(done);
      if (saving && hasUsableResults(done.results)) remembered.push({ sourceId: stage.id, entry: done, stage, hash: cached.hash, instances });
      return [...kept.values()].join('\n');
    }
    console.error(`[engine.runOne] no result ref=${target.ref} errorMsg=${errorMessage ?? 'none'} latestSize=${kept.size} textChars=${args.text.length}`);
    throw new Error(errorMessage ?? 'translation-failed');
  };

  const save = async () => {
    if (!saving || remembered.length === 0) return;
    const source = await upsertTextSource(args.text);
    const saveId = crypto.randomUUID();
    for (const item of remembered) {
      const record = toPersistRecord(item.entry);
      if (item.entry.status !== 'done' || record.status !== 'done' || !record.resultItems?.length) continue;
      if (getEffectiveSourceRetention(deps, item.sourceId, item.stage) === 'none') continue;
      let snapshot;
      try {
        snapshot = buildSourceProviderSnapshot(deps, item.sourceId, item.stage);
      } catch (error) {
        console.warn('[engine.translateText] save history skipped for', item.sourceId, error);
        continue;
      }
      const hash = item.hash ?? (await computeSourceConfigHash(deps, item.sourceId, item.instances, item.stage));
      await upsertProcessingResult({
        sourceId: source.id,
        sourceLang,
        targetLang: args.targetLang,
        contextSourceId: null,
        operation: 'translate',
        providerRefKey: snapshot.providerRefKey,
        capabilityInstanceRefKey: snapshot.capabilityInstanceRefKey,
        providerSnapshot: snapshot,
        configHash: hash,
        status: 'done',
        resultItems: record.resultItems,
        failure: null,
        durationMs: null,
        correlationId: saveId,
        forceRefresh: false,
      });
    }
  };

  const controllers = targets.map(() => followSignal(args.signal));
  try {
    let answer: string;
    if (strategy === 'fallback') {
      let last: unknown = null;
      let found: string | null = null;
      for (const [i, target] of targets.entries()) {
        if (args.signal?.aborted) throw new Error('canceled');
        try {
          found = await runOne(target, controllers[i].signal);
          break;
        } catch (error) {
          last = error;
        }
      }
      if (found === null) throw last ? asError(last) : new Error('no-translate-engine');
      answer = found;
    } else if (strategy === 'race') {
      answer = await new Promise<string>((resolve, reject) => {
        let pending = targets.length;
        let last: unknown = null;
        targets.forEach((target, i) =>
          runOne(target, controllers[i].signal).then(
            (text) => {
              controllers.forEach((c, j) => j !== i && c.abort());
              resolve(text);
            },
            (error) => {
              last = error;
              if (--pending === 0) reject(asError(last));
            },
          ),
        );
      });
    } else {
      const settled = await Promise.allSettled(targets.map((target, i) => runOne(target, controllers[i].signal)));
      const texts = settled.filter((s): s is PromiseFulfilledResult<string> => s.status === 'fulfilled').map((s) => s.value).filter((t) => t !== '');
      if (texts.length === 0) {
        const failure = settled.find((s): s is PromiseRejectedResult => s.status === 'rejected');
        throw failure ? asError(failure.reason) : new Error('all-failed');
      }
      answer = texts.join('\n\n');
    }
    void save().catch((error) => console.warn('[engine.translateText] save history failed:', error));
    return answer;
  } finally {
    analytics.completed(record, finished, 'completed', attempts);
  }
}
