// The translation engine of the main window: for each request it picks the
// services, checks that the panel still wants the request, detects the
// language, answers from stored results where it can, runs the rest side by
// side and streams every partial result to the panel and mini panel.
import { parseCapabilityRefKey } from '../shell/instances/refs';
import { incrementLocalUsage, usageRecordsOf } from '../extension-host/usage';
import { lookupProcessingResult } from '../database/results/processingResults';
import { TranslationAnalytics, createAnalyticsRecord, originFromTrigger, type AnalyticsRecord, type TerminalReason } from './analytics';
import {
  HistoryNotifier,
  RequestTextSources,
  buildCacheHitProviderSnapshot,
  computeSourceConfigHash,
  createEagerPersist,
  emitCacheHitFor,
  getEffectiveSourceRetention,
  persistOneInstance,
  reuseIsOn,
  runCacheLookupPhase,
  saveToNewTables,
  storedLanguages,
  settleLibrary,
  type PersistRequest,
  type ReuseRule,
} from './cache';
import type { EngineDeps, EngineInstance } from './deps';
import {
  getTranslationRuntimeState,
  hideTranslationAfterCancelledShow,
  isBlurPendingCancel,
  isShowStale,
  isTranslationStillOpen,
  passesSafetyLimit,
  DEFAULT_SAFETY_MAX_CHARS,
} from './limits';
import { createEntry, hasUsableResults } from './resultItems';
import { buildSourceMeta, buildSourceProviderSnapshot, sourceLabel } from './sources';
import {
  buildCapabilityStages,
  buildWorkflowStages,
  createPipelineContext,
  evaluateStageConditions,
  isLanguagePairSupported,
  prepareLanguages,
  runPipeline,
  type PipelineCallbacks,
  type PipelineContext,
  type Stage,
} from './stages';
import { createStreamCallbacks, emitStreamEvent, StreamSnapshotKeeper, type StreamHost } from './stream';
import { resolveLanguageDetector, resolveTranslationCapabilityTargets, type TranslationTargets } from './targets';
import { translateTextWith, type TranslateTextArgs } from './translateText';
import { type FilteredSource, type ResultEntry, type ResultItem, type SkippedSource, type StreamSnapshot } from './types';

export interface TranslateArgs {
  text: string;
  sourceLang: string | null;
  targetLang: string;
  correlationId: string;
  capabilityInstanceRefKeys?: string[];
  skipDefaultRouting?: boolean;
  strategy?: string;
  forceRefresh?: boolean;
  saveToHistory?: boolean;
  reuseHistory?: ReuseRule;
  trigger?: string;
  translationOrigin?: string;
  sourceProcess?: string;
  windowTitle?: string;
  context?: string;
  allowSmartSwitch?: boolean;
  openIntent?: 'explicitOpen' | null;
  skipShowTranslationWindow?: boolean;
}

export interface LookupWordsArgs {
  words: string[];
  context?: string;
  sourceLang: string | null;
  targetLang: string;
  correlationId: string;
  translationOrigin?: string;
  reuseHistory?: ReuseRule;
  capabilityInstanceRefKeys?: string[];
}

export interface TranslateProviderRefArgs {
  providerRef: string;
  text: string;
  sourceLang: string | null;
  targetLang: string;
  correlationId: string;
  forceRefresh?: boolean;
  reuseHistory?: ReuseRule;
}

export type TranslateAnswer = Record<string, ResultItem[]>;

interface RequestStages {
  stages: Stage[];
  instances: EngineInstance[];
  instanceSkips: SkippedSource[];
  noStages: string[];
}

interface StageFit {
  runnable: Stage[];
  filtered: FilteredSource[];
  fallback: Stage[];
}

const WATCHDOG_MS = 5000;

const unique = <T>(values: T[]) => [...new Set(values)];

export class TranslationEngine {
  controller: AbortController | null = null;
  currentCid: string | null = null;
  cancelledCids = new Set<string>();
  singleController: AbortController | null = null;
  singleCid: string | null = null;
  activeTranslationAnalytics: AnalyticsRecord | null = null;
  results = new Map<string, ResultEntry>();

  private readonly stream = new StreamSnapshotKeeper();
  private readonly analytics: TranslationAnalytics;
  private readonly history: HistoryNotifier;
  readonly host: StreamHost;

  constructor(private readonly deps: EngineDeps) {
    this.analytics = new TranslationAnalytics(deps.bus);
    this.history = new HistoryNotifier(deps.bus);
    const engine = this;
    this.host = {
      get entries() {
        return engine.results;
      },
      isCurrent: (cid) => this.currentCid === cid || this.singleCid === cid,
      nextRevision: (cid) => this.stream.next(cid),
      emit: (event, payload) => emitStreamEvent(deps.emitTo, event, payload),
      countUsage: (sourceId) => this.countUsage(sourceId),
    };
  }

  // ---- shared steps ----

  private safetyLimit(): unknown {
    return this.deps.settings.get('translation.safetyMaxChars') ?? DEFAULT_SAFETY_MAX_CHARS;
  }

  private targetSources() {
    return {
      settings: this.deps.settings,
      capabilityInstanceIndex: this.deps.index,
      listWorkflowCapabilityProviders: () => this.deps.workflows().listWorkflowCapabilityProviders(),
    };
  }

  private async resolveTargets(explicit: string[] | undefined): Promise<TranslationTargets> {
    return resolveTranslationCapabilityTargets(this.targetSources(), {
      ...(explicit && explicit.length > 0 ? { capabilityInstanceRefKeys: explicit } : {}),
      persistMaterializedSet: false,
    });
  }

  private instanceOf(instanceId: string): EngineInstance {
    return this.deps.instances().find((i) => i.instanceId === instanceId) ?? { instanceId, extensionId: '' };
  }

  /** The selected references as stages: the service instances' (only the requested ones), then the workflows'. */
  async requestStages(targets: TranslationTargets): Promise<RequestStages> {
    const requested = new Set<string>();
    const instanceIds: string[] = [];
    for (const ref of targets.capabilityInstanceRefKeys) {
      const parsed = parseCapabilityRefKey(ref);
      if (parsed) {
        requested.add(ref);
        if (parsed.ownerType === 'service') instanceIds.push(parsed.ownerId);
      } else instanceIds.push(ref);
    }
    const instances = unique(instanceIds).map((id) => this.instanceOf(id));
    const built = await buildCapabilityStages(this.deps, instances);
    const stages = built.stages.filter((s) => requested.size === 0 || requested.has(s.id) || requested.has(s.capabilityInstanceRefKey));
    stages.push(...buildWorkflowStages(this.deps, targets.selectedProviders.filter((p) => p.source === 'workflow')));
    const instanceSkips = built.skipped.map((skip) => {
      const refs = targets.capabilityInstanceRefKeys.filter((ref) => {
        const parsed = parseCapabilityRefKey(ref);
        return parsed?.ownerType === 'service' && parsed.ownerId === skip.id;
      });
      return { id: skip.id, reason: skip.reason, ...(refs.length > 0 ? { capabilityInstanceRefKeys: refs } : {}) };
    });
    return { stages, instances, instanceSkips, noStages: built.noStages };
  }

  private targetSkips(targets: TranslationTargets): SkippedSource[] {
    return targets.skipped.map(({ refKey, reason }) => {
      if (parseCapabilityRefKey(refKey)) return { id: refKey, reason, capabilityInstanceRefKeys: [refKey] };
      const owned = targets.capabilityInstanceRefKeys.filter((ref) => parseCapabilityRefKey(ref)?.ownerId === refKey);
      return { id: refKey, reason, ...(owned.length > 0 ? { capabilityInstanceRefKeys: owned } : {}) };
    });
  }

  /** Which stages run, which do not fit this request and which wait as fallbacks. */
  fitStages(stages: Stage[], context: PipelineContext): StageFit {
    const fit: StageFit = { runnable: [], filtered: [], fallback: [] };
    for (const stage of stages) {
      if (!stage.serviceInstanceId) {
        fit.runnable.push(stage);
        continue;
      }
      const base = {
        id: stage.id,
        ownerRefKey: stage.capabilityInstanceRefKey,
        name: sourceLabel(this.deps, stage.id, stage),
        extensionId: this.instanceOf(stage.serviceInstanceId).extensionId,
      };
      if (!isLanguagePairSupported(stage.languages, context.sourceLang, context.targetLang)) {
        fit.filtered.push({ ...base, reason: 'language' });
        continue;
      }
      const entry = this.deps.index.getEntry(stage.capabilityInstanceRefKey);
      if (entry?.routing?.fallbackFor) {
        fit.fallback.push(stage);
        continue;
      }
      const limits = entry?.usageLimits ?? [];
      const verdict = evaluateStageConditions(entry?.conditions, context, usageRecordsOf(this.deps.usage, stage.id, limits), limits);
      if (verdict.passed) fit.runnable.push(stage);
      else {
        const field = verdict.field ?? '';
        const first = field.split('.')[0];
        const conditionValue = first === 'usageLimits' ? limits : (entry?.conditions as Record<string, unknown> | null)?.[first];
        fit.filtered.push({ ...base, reason: 'condition', conditionField: field, conditionValue });
      }
    }
    return fit;
  }

  /** "none", "builtin", a detection capability, or nothing (built-in). */
  private detectorFor(context: PipelineContext): string | null {
    const engineId = resolveLanguageDetector({ settings: this.deps.settings, capabilityInstanceIndex: this.deps.index }).engineId;
    if (!engineId || engineId === 'none' || engineId === 'builtin') return engineId;
    const entry = this.deps.index.getEntry(engineId);
    const verdict = evaluateStageConditions(entry?.conditions, context);
    if (verdict.passed) return engineId;
    console.debug(`[engine] detect conditions not met (${verdict.field}), falling back to builtin`);
    return 'builtin';
  }

  /** The request's stages, with the chosen detection capability's stage when the request has none of it. */
  private async withDetectorStage(stages: Stage[], detectorId: string | null): Promise<Stage[]> {
    const ref = detectorId ? parseCapabilityRefKey(detectorId) : null;
    if (!ref || ref.ownerType !== 'service' || stages.some((s) => s.id === detectorId)) return stages;
    const built = await buildCapabilityStages(this.deps, [this.instanceOf(ref.ownerId)]);
    return [...built.stages.filter((s) => s.id === detectorId && s.stage === 'detect'), ...stages];
  }

  private countUsage(sourceId: string): void {
    const limits = this.deps.index.getEntry(sourceId)?.usageLimits ?? [];
    if (limits.length === 0) return;
    incrementLocalUsage(this.deps.usage, sourceId, limits).catch((error) => console.warn('[engine] usage count failed:', error));
  }

  private alternateTarget(allowSmartSwitch: boolean | undefined): string {
    if (allowSmartSwitch === false) return '';
    const value = this.deps.settings.get('translation.alternateTargetLang');
    return typeof value === 'string' ? value.trim() : '';
  }

  private persistRequest(
    cid: string,
    mode: 'translate' | 'lookup',
    logPrefix: string,
    text: string,
    contextText: string | undefined,
    languages: () => { sourceLang: string | null; targetLang: string },
    parts: { instances: EngineInstance[]; stages: Stage[]; configHashes?: Map<string, string>; dbSourceId?: string | null; contextSourceId?: string | null; forceRefresh?: boolean },
  ): PersistRequest {
    return {
      deps: this.deps,
      logPrefix,
      mode,
      correlationId: cid,
      forceRefresh: parts.forceRefresh ?? false,
      textSources: new RequestTextSources(text, contextText, parts),
      languages,
      instances: parts.instances,
      stages: parts.stages,
      configHashes: parts.configHashes ?? new Map(),
      history: this.history,
    };
  }

  /** Takes over as the current full request: the active one is superseded and aborted. */
  private supersede(cid: string, record: AnalyticsRecord): AbortController {
    if (this.activeTranslationAnalytics) this.analytics.completed(this.activeTranslationAnalytics, this.results.values(), 'superseded');
    this.controller?.abort();
    const controller = new AbortController();
    this.controller = controller;
    this.currentCid = cid;
    this.activeTranslationAnalytics = record;
    this.results.clear();
    this.stream.drop();
    return controller;
  }

  private emitDone(cid: string): void {
    this.host.emit('translate:done', { correlationId: cid, streamRevision: this.stream.finish(cid) });
  }

  private complete(record: AnalyticsRecord, reason: TerminalReason, attempted?: number): void {
    this.analytics.completed(record, this.results.values(), reason, attempted);
    if (this.activeTranslationAnalytics === record) this.activeTranslationAnalytics = null;
  }

  private finishCancelled(cid: string, controller: AbortController, record: AnalyticsRecord): void {
    const current = this.currentCid === cid && (this.controller === controller || this.controller === null);
    if (current) {
      this.emitDone(cid);
      this.complete(record, 'canceled');
    }
    if (this.controller === controller) this.controller = null;
    if (current) this.currentCid = null;
    this.cancelledCids.delete(cid);
  }

  private answerOf(): TranslateAnswer {
    const answer: TranslateAnswer = {};
    for (const [id, entry] of this.results) answer[id] = entry.results;
    return answer;
  }

  private copyEntries(): Map<string, ResultEntry> {
    return new Map([...this.results].map(([id, entry]) => [id, { ...entry, results: [...entry.results] }]));
  }

  private startWatchdog(tag: string, started: number): ReturnType<typeof setInterval> {
    return setInterval(() => {
      const loading = [...this.results].filter(([, e]) => e.status === 'loading').map(([id]) => id.replace(/^extension:[^/]*\//, ''));
      if (loading.length > 0) console.warn(`${tag} still loading after ${Math.round(performance.now() - started)}ms: ${loading.join(', ')}`);
    }, WATCHDOG_MS);
  }

  /** Detects the source language and switches the target, telling the windows of both. */
  private async prepareRequestLanguages(
    cid: string,
    context: PipelineContext,
    stages: Stage[],
    alternate: string,
    log: (line: string) => void,
  ): Promise<{ detectedLang: string | null; detectedBy: string | null }> {
    const detected = { detectedLang: null as string | null, detectedBy: null as string | null };
    const detectorId = this.detectorFor(context);
    await prepareLanguages(
      context,
      await this.withDetectorStage(stages, detectorId),
      {
        detectEngineId: detectorId,
        alternateTargetLanguage: alternate,
        onDetect: (lang, by) => {
          detected.detectedLang = lang;
          detected.detectedBy = by;
          if (this.currentCid !== cid) return;
          const revision = this.stream.update(cid, { detectedLang: lang, detectedBy: by });
          this.host.emit('translate:meta', { correlationId: cid, streamRevision: revision, detectedLang: lang, detectedBy: by });
        },
        onSmartSwitch: (target) => {
          if (this.currentCid !== cid) return;
          const revision = this.stream.update(cid, { targetLang: target });
          this.host.emit('translate:meta', { correlationId: cid, streamRevision: revision, smartSwitchTarget: target });
        },
      },
      log,
    );
    return detected;
  }

  /** Tries the candidates in order until one answers: from the cache with usable results, or a run without error. */
  private async runFallbackStrategy(
    candidates: string[],
    runnable: Stage[],
    cacheHits: ReadonlyMap<string, unknown>,
    context: PipelineContext,
    trigger: string,
    callbacks: PipelineCallbacks,
    emitHit: (id: string) => Promise<void>,
  ): Promise<{ succeeded: boolean; tried: number }> {
    let tried = 0;
    for (const [index, id] of candidates.entries()) {
      if (context.signal.aborted) break;
      tried += 1;
      if (cacheHits.has(id)) {
        await emitHit(id);
        if (hasUsableResults(this.results.get(id)?.results)) return { succeeded: true, tried };
        continue;
      }
      const stage = runnable.find((s) => s.id === id);
      if (!stage) continue;
      this.results.set(id, createEntry('loading'));
      const runContext =
        index === 0 ? context : createPipelineContext(context.text, context.sourceLang, context.targetLang, context.signal, { trigger, alternateTargetLang: '' });
      await runPipeline(runContext, [stage], callbacks, { detectEngineId: 'none' });
      if (this.results.get(id)?.status !== 'error') return { succeeded: true, tried };
    }
    return { succeeded: false, tried };
  }

  /**
   * After a request: stores what was not stored yet and settles the library,
   * on a copy of the entries. A skipped source (switched off, not running, no
   * provider) did not run: it is shown, never stored as a failed run.
   */
  private saveFinished(
    persist: PersistRequest,
    text: string,
    stages: Stage[],
    hitIds: ReadonlySet<string>,
    persistedIds: ReadonlySet<string>,
    skipped: readonly SkippedSource[],
  ): void {
    const entries = this.copyEntries();
    for (const skip of skipped) entries.delete(skip.id);
    void (async () => {
      await saveToNewTables(persist, entries, hitIds, persistedIds);
      const sourceId = await persist.textSources.sourceId().catch(() => null);
      const { sourceLang, targetLang } = storedLanguages(persist);
      await settleLibrary(this.deps, { text, sourceLang, targetLang, mode: persist.mode, entries, stages, sourceId });
    })().catch((error) => console.warn(`${persist.logPrefix} final save failed:`, error));
  }

  // ---- full request ----

  async translate(args: TranslateArgs): Promise<TranslateAnswer> {
    if (!passesSafetyLimit(args.text, this.safetyLimit(), 'active-input')) return {};
    const cid = args.correlationId;
    const tag = `[engine.translate ${cid.slice(0, 8)}]`;
    const started = performance.now();
    const log = (step: string) => console.debug(`${tag} ${step} @ ${Math.round(performance.now() - started)}ms`);
    log('enter');
    const explicit = args.capabilityInstanceRefKeys;
    const trigger = args.trigger ?? 'keyboard';
    const record = createAnalyticsRecord(cid, explicit ? new Set(explicit).size : 0, args.translationOrigin ?? originFromTrigger(trigger));
    const controller = this.supersede(cid, record);
    const ownsController = () => this.controller === controller;
    let watchdog: ReturnType<typeof setInterval> | null = null;
    // Refreshes of reused rows start once the windows have the answer.
    const afterDone: Array<() => Promise<void>> = [];

    /** Whether the request must stop: aborted, or the window no longer wants it (read at the host). */
    const shouldStop = async (mode: 'blur' | 'open'): Promise<boolean> => {
      if (controller.signal.aborted) return true;
      if (args.skipShowTranslationWindow) return false;
      const state = await getTranslationRuntimeState(tag);
      return mode === 'blur' ? isBlurPendingCancel(state, tag) : !(await isTranslationStillOpen(state, tag));
    };
    // A check may take a verdict read while the step before it ran: for a step
    // that only reads, a read beside it is as good as one right after it.
    const checkpoint = async (name: string, mode: 'blur' | 'open', undoShow: boolean, verdict = shouldStop(mode)): Promise<boolean> => {
      const stop = (await verdict) || controller.signal.aborted;
      if (!stop) return false;
      log(name);
      const current = this.currentCid === cid && (this.controller === controller || this.controller === null);
      if (undoShow && (current || this.cancelledCids.has(cid))) await hideTranslationAfterCancelledShow(tag);
      this.finishCancelled(cid, controller, record);
      return true;
    };
    const readBeside = (mode: 'blur' | 'open') => {
      const verdict = shouldStop(mode);
      verdict.catch(() => {});
      return verdict;
    };

    try {
      const skipRouting = args.skipDefaultRouting === true && !(explicit && explicit.length > 0);
      // Resolving the targets only reads: the open window's check reads beside it.
      const openRead = args.openIntent && !args.skipShowTranslationWindow ? readBeside('open') : undefined;
      const targets: TranslationTargets = skipRouting
        ? { capabilityInstanceRefKeys: [], providerRefs: [], selectedProviders: [], skipped: [] }
        : await this.resolveTargets(explicit);
      record.engineCount = new Set(targets.capabilityInstanceRefKeys).size;
      this.analytics.triggered(record);

      if (!args.skipShowTranslationWindow) {
        if (args.openIntent) {
          if (await checkpoint('pre-pipeline-window-cancelled', 'open', false, openRead)) return {};
        } else {
          if (await checkpoint('pre-show-blur-cancelled', 'blur', false)) return {};
          const shown = await this.deps.showWindow('translation', { openIntent: null });
          if (await isShowStale(shown, tag)) {
            log('window-show-stale');
            this.finishCancelled(cid, controller, record);
            return {};
          }
          if (await checkpoint('window-show-cancelled', 'open', true)) return {};
        }
      }
      log('window-shown');

      const { stages, instances, instanceSkips, noStages } = await this.requestStages(targets);
      log(`stages-built stages=${stages.length} skipped=${instanceSkips.length} noStages=${noStages.length}`);

      const alternate = this.alternateTarget(args.allowSmartSwitch);
      const context = createPipelineContext(args.text, args.sourceLang ?? null, args.targetLang, controller.signal, {
        trigger,
        sourceProcess: args.sourceProcess ?? '',
        windowTitle: args.windowTitle ?? '',
        isOnline: this.deps.isOnline(),
        alternateTargetLang: alternate,
        context: args.context,
      });
      this.stream.begin(cid, {
        text: args.text,
        sourceLang: context.sourceLang,
        targetLang: context.targetLang,
        skipUpdatePanel: args.skipShowTranslationWindow === true,
      });

      const preparing = args.sourceLang === null || args.sourceLang === undefined;
      const detected = preparing
        ? await this.prepareRequestLanguages(cid, context, stages, alternate, (line) => log(`language-${line}`))
        : { detectedLang: null, detectedBy: null };
      // Without a detection nothing ran since the last check: the one before the pipeline follows at once.
      if (preparing && (await checkpoint('language-prepare-cancelled', 'open', false))) return {};

      const fit = this.fitStages(stages, context);
      const fallbackIds = new Set(fit.fallback.map((s) => s.id));
      let filtered = fit.filtered;
      const filteredIds = new Set(filtered.map((f) => f.id));
      const sourceIds = stages.map((s) => s.id);
      const candidates = sourceIds.filter((id) => !filteredIds.has(id) && !fallbackIds.has(id));
      // The cache phase only reads: the window's check before the pipeline reads beside it.
      const pipelineRead = readBeside('open');
      const lookup = await runCacheLookupPhase(this.deps, {
        text: args.text,
        sourceLang: context.sourceLang,
        targetLang: context.targetLang,
        mode: 'translate',
        sourceIds,
        instances,
        stages,
        forceRefresh: args.forceRefresh,
        reuseHistory: args.reuseHistory,
        excludeIds: fallbackIds,
        logPrefix: '[engine.translate]',
      });
      log(`cache-checked hits=${lookup.cacheHits.size}`);
      if (await checkpoint('pre-pipeline-cancelled', 'open', false, pipelineRead)) return {};

      const storedSourceLang = context.sourceLang ?? [...lookup.cacheHits.values()].find((hit) => hit.sourceLang)?.sourceLang ?? null;
      const rescued = filtered.filter((f) => lookup.cacheHits.has(f.id)).map((f) => f.id);
      filtered = filtered.filter((f) => !lookup.cacheHits.has(f.id));
      const shownIds = [...candidates, ...rescued];
      const skipped = [...this.targetSkips(targets), ...instanceSkips];
      const stageOf = (id: string) => stages.find((s) => s.id === id);
      const metaIds = unique([...sourceIds, ...targets.capabilityInstanceRefKeys, ...targets.providerRefs, ...skipped.map((s) => s.id), ...noStages]);
      const sourceMeta = metaIds.map((id) => buildSourceMeta(this.deps, id, stageOf(id)));
      const cacheHitIds = [...lookup.cacheHits.keys()].filter((id) => shownIds.includes(id));
      const initFields = {
        text: args.text,
        sourceLang: context.sourceLang,
        targetLang: context.targetLang,
        sourceIds: shownIds,
        sourceMeta,
        skipped,
        filtered,
        cacheHitIds,
      };
      const initRevision = this.stream.update(cid, {
        ...initFields,
        ...detected,
        skipUpdatePanel: args.skipShowTranslationWindow === true,
      });
      if (this.currentCid === cid) {
        this.host.emit('translate:init', {
          correlationId: cid,
          streamRevision: initRevision,
          ...structuredClone(initFields),
          skipUpdatePanel: args.skipShowTranslationWindow === true,
        });
      }

      const strategy = args.strategy;
      for (const skip of skipped) this.results.set(skip.id, createEntry('error', { failure: { message: skip.reason } }));
      for (const id of noStages) {
        this.results.set(id, createEntry('done'));
        this.host.emit('translate:status', { correlationId: cid, streamRevision: this.stream.next(cid), sourceId: id, status: 'done' });
      }
      for (const id of shownIds) {
        if (strategy === 'fallback' && candidates.includes(id) && !lookup.cacheHits.has(id)) continue;
        this.results.set(id, createEntry('loading'));
      }

      const persist = this.persistRequest(cid, 'translate', '[engine.translate]', args.text, undefined, () => ({
        sourceLang: context.sourceLang ?? storedSourceLang,
        targetLang: context.targetLang,
      }), { instances, stages, configHashes: lookup.configHashes, dbSourceId: lookup.dbSourceId, forceRefresh: args.forceRefresh });
      const hitIds = new Set(lookup.cacheHits.keys());
      const eager = createEagerPersist(persist, { saveToHistory: args.saveToHistory !== false, cacheHitIds: hitIds, entries: this.results });
      const callbacks = eager.wrap(
        createStreamCallbacks(this.host, cid, instances.length, {
          mode: 'translate',
          sourceCount: shownIds.length,
          inputChars: args.text.length,
          contextChars: args.context?.length ?? 0,
        }),
      );
      const primary = fit.runnable.filter((s) => !lookup.cacheHits.has(s.id));
      log(`pipeline-start primary=${primary.length} hits=${lookup.cacheHits.size} rescued=${rescued.length} fallback=${fit.fallback.length} filtered=${filtered.length}`);
      watchdog = this.startWatchdog(tag, started);

      const emitHit = async (id: string) => {
        const cached = lookup.cacheHits.get(id);
        if (!cached || this.currentCid !== cid) return;
        await emitCacheHitFor(this.deps, this.host, {
          sourceId: id,
          cached,
          mode: 'translate',
          correlationId: cid,
          sourceLang: storedSourceLang,
          providerSnapshot: buildCacheHitProviderSnapshot(this.deps, id, stages, '[engine.translate]'),
          logPrefix: '[engine.translate]',
          defer: (task) => afterDone.push(task),
        });
      };

      let attempted: number | undefined;
      let fallbackSucceeded = false;
      if (strategy !== 'fallback') {
        for (const id of cacheHitIds) await emitHit(id);
        await runPipeline(context, primary, callbacks, { detectEngineId: 'none' });
      } else {
        const outcome = await this.runFallbackStrategy(candidates, fit.runnable, lookup.cacheHits, context, trigger, callbacks, emitHit);
        fallbackSucceeded = outcome.succeeded;
        if (!controller.signal.aborted) for (const id of rescued) await emitHit(id);
        attempted = Math.max(outcome.tried, this.results.size);
      }
      log('pipeline-done');

      if (fit.fallback.length > 0 && (strategy !== 'fallback' || !fallbackSucceeded) && !controller.signal.aborted) {
        await this.runFallbackRouting(cid, context, stages, fit, filtered, eager.wrap);
        log('fallback-done');
      }

      clearInterval(watchdog);
      watchdog = null;
      callbacks.cleanup();
      let answer: TranslateAnswer = {};
      if (ownsController()) {
        this.controller = null;
        this.currentCid = null;
        this.cancelledCids.delete(cid);
        this.emitDone(cid);
        this.complete(record, 'completed', attempted);
        answer = this.answerOf();
        if (args.saveToHistory !== false) this.saveFinished(persist, args.text, stages, hitIds, eager.persistedIds, skipped);
      } else {
        this.cancelledCids.delete(cid);
      }
      log('exit');
      return answer;
    } catch (error) {
      if (watchdog) clearInterval(watchdog);
      if (this.activeTranslationAnalytics === record && !record.completed) this.complete(record, 'completed');
      if (ownsController()) {
        this.controller = null;
        this.currentCid = null;
        this.emitDone(cid);
      }
      log('failed');
      throw error;
    } finally {
      for (const task of afterDone) void task();
    }
  }

  private async runFallbackRouting(
    cid: string,
    context: PipelineContext,
    stages: Stage[],
    fit: StageFit,
    filtered: FilteredSource[],
    wrap: ReturnType<typeof createEagerPersist>['wrap'],
  ): Promise<void> {
    const errorIds = new Set<string>();
    const emptyIds = new Set<string>();
    for (const [id, entry] of this.results) {
      if (entry.status === 'error') errorIds.add(id);
      else if (entry.status === 'done' && !hasUsableResults(entry.results)) emptyIds.add(id);
    }
    const filteredIds = new Set(filtered.map((f) => f.id));
    for (const stage of fit.fallback) {
      const rule = this.deps.index.getEntry(stage.capabilityInstanceRefKey)?.routing?.fallbackFor;
      if (!rule || rule.refs.length === 0) continue;
      const on = rule.on?.length ? rule.on : ['error'];
      const trigger = new Set<string>([
        ...(on.includes('error') ? errorIds : []),
        ...(on.includes('empty') ? emptyIds : []),
        ...(on.includes('filtered') ? filteredIds : []),
      ]);
      const triggered = (ref: string) =>
        trigger.has(ref) || stages.some((s) => (s.id === ref || s.capabilityInstanceRefKey === ref) && trigger.has(s.id));
      if (!rule.refs.every(triggered) || this.currentCid !== cid) continue;
      this.results.set(stage.id, createEntry('loading'));
      this.host.emit('translate:status', { correlationId: cid, streamRevision: this.stream.next(cid), sourceId: stage.id, status: 'loading' });
      const callbacks = wrap(createStreamCallbacks(this.host, cid, 1, { mode: 'fallback', sourceCount: 1 }));
      await runPipeline(context, [stage], callbacks, { detectEngineId: 'none' });
      callbacks.cleanup();
    }
  }

  // ---- word lookup ----

  async lookupWords(args: LookupWordsArgs): Promise<void> {
    const limit = this.safetyLimit();
    if (!passesSafetyLimit(args.words.join('\n'), limit, 'lookup-input')) return;
    if (args.context && args.context.trim() !== '' && !passesSafetyLimit(args.context, limit, 'lookup-context')) return;
    const cid = args.correlationId;
    const record = createAnalyticsRecord(cid, 0, args.translationOrigin ?? null);
    const controller = this.supersede(cid, record);
    const text = args.words.join(' ');
    const targets = await this.resolveTargets(args.capabilityInstanceRefKeys);
    const { stages, instances, instanceSkips, noStages } = await this.requestStages(targets);
    record.engineCount = new Set(targets.capabilityInstanceRefKeys).size;
    this.analytics.triggered(record);
    const raw = this.deps.settings.get('translation.alternateTargetLang');
    const context = createPipelineContext(text, args.sourceLang ?? null, args.targetLang, controller.signal, {
      alternateTargetLang: typeof raw === 'string' ? raw : '',
      context: args.context,
      isOnline: this.deps.isOnline(),
    });
    const fit = this.fitStages(stages, context);
    const fallbackIds = new Set(fit.fallback.map((s) => s.id));
    const sourceIds = stages.map((s) => s.id).filter((id) => !fallbackIds.has(id));
    let filtered = fit.filtered;
    const filteredIds = new Set(filtered.map((f) => f.id));
    const candidates = sourceIds.filter((id) => !filteredIds.has(id));
    const lookup = await runCacheLookupPhase(this.deps, {
      text,
      contextText: args.context,
      sourceLang: context.sourceLang,
      targetLang: context.targetLang,
      mode: 'lookup',
      sourceIds,
      instances,
      stages,
      reuseHistory: args.reuseHistory,
      logPrefix: '[engine.lookupWords]',
    });
    const rescued = filtered.filter((f) => lookup.cacheHits.has(f.id)).map((f) => f.id);
    filtered = filtered.filter((f) => !lookup.cacheHits.has(f.id));
    const shownIds = [...candidates, ...rescued];
    const skipped = [...this.targetSkips(targets), ...instanceSkips];
    const stageOf = (id: string) => stages.find((s) => s.id === id);
    const sourceMeta = unique([...sourceIds, ...targets.capabilityInstanceRefKeys, ...skipped.map((s) => s.id), ...noStages]).map((id) =>
      buildSourceMeta(this.deps, id, stageOf(id)),
    );
    const cacheHitIds = [...lookup.cacheHits.keys()].filter((id) => shownIds.includes(id));
    const fields = { text, sourceLang: context.sourceLang, targetLang: context.targetLang, sourceIds: shownIds, sourceMeta, skipped, filtered, cacheHitIds };
    const revision = this.stream.begin(cid, { ...fields, isWordLookup: true });
    if (this.currentCid === cid) this.host.emit('translate:init', { correlationId: cid, streamRevision: revision, ...structuredClone(fields), isWordLookup: true });
    for (const id of shownIds) this.results.set(id, createEntry('loading'));

    const persist = this.persistRequest(cid, 'lookup', '[engine.lookupWords]', text, args.context, () => ({
      sourceLang: context.sourceLang,
      targetLang: context.targetLang,
    }), { instances, stages, configHashes: lookup.configHashes, dbSourceId: lookup.dbSourceId, contextSourceId: lookup.contextSourceId });
    const hitIds = new Set(lookup.cacheHits.keys());
    const eager = createEagerPersist(persist, { saveToHistory: true, cacheHitIds: hitIds, entries: this.results });
    const callbacks = eager.wrap(createStreamCallbacks(this.host, cid, instances.length, { mode: 'lookupWords', sourceCount: shownIds.length, inputChars: text.length, contextChars: args.context?.length ?? 0 }));
    for (const id of cacheHitIds) {
      const cached = lookup.cacheHits.get(id);
      if (!cached || this.currentCid !== cid) continue;
      await emitCacheHitFor(this.deps, this.host, {
        sourceId: id,
        cached,
        mode: 'lookup',
        correlationId: cid,
        sourceLang: context.sourceLang,
        providerSnapshot: buildCacheHitProviderSnapshot(this.deps, id, stages, '[engine.lookupWords]'),
        logPrefix: '[engine.lookupWords]',
      });
    }
    try {
      await runPipeline(context, fit.runnable.filter((s) => !lookup.cacheHits.has(s.id)), callbacks);
    } catch (error) {
      console.warn('[engine.lookupWords] pipeline failed:', error);
    }
    callbacks.cleanup();
    if (this.controller !== controller) return;
    this.controller = null;
    this.emitDone(cid);
    this.complete(record, 'completed');
    this.saveFinished(persist, text, stages, hitIds, eager.persistedIds, skipped);
  }

  // ---- one service inside the current stream ----

  async translateProviderRef(args: TranslateProviderRefArgs): Promise<void> {
    if (!passesSafetyLimit(args.text, this.safetyLimit(), 'active-input')) return;
    const cid = args.correlationId;
    const ref = args.providerRef;
    const parsed = parseCapabilityRefKey(ref);
    const instanceId = parsed?.ownerType === 'service' ? parsed.ownerId : this.deps.instances().some((i) => i.instanceId === ref) ? ref : null;
    let stages: Stage[];
    let instances: EngineInstance[] = [];
    if (instanceId) {
      instances = [this.instanceOf(instanceId)];
      stages = (await buildCapabilityStages(this.deps, instances)).stages;
    } else {
      const targets = await this.resolveTargets([ref]);
      stages = buildWorkflowStages(this.deps, targets.selectedProviders);
    }
    const matching = stages
      .filter((s) => s.stage === 'process' && (s.id === ref || (parsed ? s.capabilityInstanceRefKey === ref : s.providerRefKey === ref || s.serviceInstanceId === ref)))
      .map((s) => ({ ...s, when: undefined }));
    if (matching.length === 0) return;
    const sourceId = matching[0].id;
    this.results.set(sourceId, createEntry('loading'));
    this.host.emit('translate:status', { correlationId: cid, streamRevision: this.stream.next(cid), sourceId, status: 'loading' });

    const stage = matching[0];
    const retention = getEffectiveSourceRetention(this.deps, sourceId, stage);
    const persist = this.persistRequest(cid, 'translate', '[engine.translateProviderRef]', args.text, undefined, () => ({
      sourceLang: args.sourceLang,
      targetLang: args.targetLang,
    }), { instances, stages: matching, forceRefresh: args.forceRefresh });
    let hash: string | null = null;
    if (retention !== 'none') {
      try {
        hash = await computeSourceConfigHash(this.deps, sourceId, instances, stage);
        if (hash) {
          persist.configHashes.set(sourceId, hash);
          const dbSourceId = await persist.textSources.sourceId();
          if (reuseIsOn(this.deps, args.reuseHistory, args.forceRefresh)) {
            const cached = await lookupProcessingResult({
              sourceId: dbSourceId,
              sourceLang: args.sourceLang,
              targetLang: args.targetLang,
              providerRefKey: stage.providerRefKey ?? stage.capabilityInstanceRefKey,
              capabilityInstanceRefKey: stage.capabilityInstanceRefKey,
              operation: 'translate',
              contextSourceId: null,
              configHash: hash,
            });
            if (cached) {
              await emitCacheHitFor(this.deps, this.host, {
                sourceId,
                cached,
                mode: 'translate',
                correlationId: cid,
                sourceLang: args.sourceLang,
                providerSnapshot: buildCacheHitProviderSnapshot(this.deps, sourceId, matching, '[engine.translateProviderRef]'),
                logPrefix: '[engine.translateProviderRef]',
              });
              this.history.notify(dbSourceId);
              const entries = new Map([[sourceId, this.results.get(sourceId) ?? createEntry('done')]]);
              await settleLibrary(this.deps, { text: args.text, sourceLang: args.sourceLang, targetLang: args.targetLang, mode: 'translate', entries, stages: matching, sourceId: dbSourceId });
              return;
            }
          }
        }
      } catch (error) {
        console.warn('[engine.translateProviderRef] pre-pipeline DB phase failed:', error);
      }
    }

    this.singleController?.abort();
    const controller = new AbortController();
    this.singleController = controller;
    this.singleCid = cid;
    const raw = this.deps.settings.get('translation.alternateTargetLang');
    const context = createPipelineContext(args.text, args.sourceLang ?? null, args.targetLang, controller.signal, {
      alternateTargetLang: typeof raw === 'string' ? raw : '',
      isOnline: this.deps.isOnline(),
    });
    const callbacks = createStreamCallbacks(this.host, cid, 1, { mode: 'translateProviderRef', sourceCount: 1, inputChars: args.text.length });
    try {
      await runPipeline(context, matching, callbacks);
    } catch (error) {
      console.warn('[engine.translateProviderRef] pipeline failed:', error);
    }
    callbacks.cleanup();
    if (this.singleController === controller) {
      this.singleController = null;
      if (this.singleCid === cid) this.singleCid = null;
    }
    const entry = this.results.get(sourceId);
    if (!entry || retention === 'none' || !hash || (entry.status === 'done' && !hasUsableResults(entry.results))) return;
    try {
      const snapshot = buildSourceProviderSnapshot(this.deps, sourceId, stage);
      await persistOneInstance(persist, sourceId, entry, snapshot);
      if (entry.status !== 'error') {
        const dbSourceId = await persist.textSources.sourceId();
        await settleLibrary(this.deps, {
          text: args.text,
          sourceLang: args.sourceLang,
          targetLang: args.targetLang,
          mode: 'translate',
          entries: new Map([[sourceId, entry]]),
          stages: matching,
          sourceId: dbSourceId,
        });
      }
    } catch (error) {
      console.warn('[engine.translateProviderRef] persist failed:', error);
    }
  }

  // ---- control ----

  cancel(correlationId?: string | null): void {
    if (!correlationId || correlationId === this.currentCid) {
      const current = this.currentCid;
      if (current) this.cancelledCids.add(current);
      const record = this.activeTranslationAnalytics;
      if (record && (!correlationId || record.correlationId === correlationId)) this.complete(record, 'canceled');
      this.controller?.abort();
      if (current) this.emitDone(current);
      this.controller = null;
      this.currentCid = null;
    }
    if (!correlationId || correlationId === this.singleCid) {
      this.singleController?.abort();
      this.singleController = null;
      this.singleCid = null;
    }
  }

  getStreamSnapshot(correlationId: string): StreamSnapshot | null {
    return this.stream.copy(correlationId, this.results);
  }

  /** The translation as one string, for scripts and workflows. */
  translateText(args: TranslateTextArgs): Promise<string> {
    return translateTextWith(this.deps, this.analytics, this.history, args);
  }
}
