// The engine's side of the result cache: text sources, configuration hashes
// and the reuse rule, the lookup before the pipeline, cache hits, the eager
// store of every finished source, the final save, the history notice and the
// library settle.
import { ulid } from 'ulid';
import { getDb } from '../database/clientDb';
import { normalizeLibraryText, settleLibraryEntry, type LibraryServiceItem } from '../library/library';
import { lookupProcessingResult, upsertProcessingResult } from '../database/results/processingResults';
import { scheduleTranslationRetention } from '../database/results/retention';
import type { ProcessingResultRecord, ProviderSnapshot } from '../database/results/types';
import { parseCapabilityRefKey } from '../shell/instances/refs';
import { cachedItems, finalizeEntry, hasUsableResults, mergeResultItem, toPersistRecord } from './resultItems';
import { buildSourceProviderSnapshot } from './sources';
import type { EngineDeps, EngineInstance } from './deps';
import type { Stage } from './stages';
import type { StreamHost } from './stream';
import type { PipelineCallbacks } from './stages';
import { isProviderRefKey } from './targets';
import type { ResultEntry } from './types';

export type Retention = 'none' | 'limited' | 'unlimited';
export type ReuseRule = boolean | 'enabled' | 'disabled' | 'global' | undefined;

export interface TextSource {
  id: string;
  text: string;
  normalizedText: string;
  firstSeenAt: number;
}

type TextSourceRow = { id: string; text: string; normalized_text: string; first_seen_at: number };

async function selectTextSource(normalized: string): Promise<TextSource | null> {
  const rows = await getDb().select<TextSourceRow>(
    'SELECT id, text, normalized_text, first_seen_at FROM text_sources WHERE normalized_text = $1',
    [normalized],
  );
  const row = rows[0];
  return row ? { id: row.id, text: row.text, normalizedText: row.normalized_text, firstSeenAt: Number(row.first_seen_at) } : null;
}

/** The stored text source of a text, by its normalised form; null when the text was never stored. */
export function findTextSource(text: string): Promise<TextSource | null> {
  return selectTextSource(normalizeLibraryText(text));
}

/** The text source of a text: found by its normalised form, else inserted (a racing insert is left alone). */
export async function upsertTextSource(text: string): Promise<TextSource> {
  const normalized = normalizeLibraryText(text);
  const found = await selectTextSource(normalized);
  if (found) return found;
  await getDb().execute(
    'INSERT INTO text_sources (id, text, normalized_text, first_seen_at) VALUES ($1, $2, $3, $4) ON CONFLICT(normalized_text) DO NOTHING',
    [ulid(), text, normalized, Math.floor(Date.now() / 1000)],
  );
  const inserted = await selectTextSource(normalized);
  if (!inserted) throw new Error(`upsertTextSource: row missing after insert (normalized="${normalized}")`);
  return inserted;
}

const RETENTIONS: Retention[] = ['none', 'limited', 'unlimited'];
const asRetention = (value: unknown): Retention | null => (RETENTIONS.includes(value as Retention) ? (value as Retention) : null);

export function globalRetention(deps: EngineDeps): Retention {
  return asRetention(deps.settings.get('translation.historyRetention')) ?? 'limited';
}

const capabilityRefOf = (sourceId: string, stage?: Stage) =>
  stage?.capabilityInstanceRefKey ?? (parseCapabilityRefKey(sourceId) ? sourceId : null);

export function getEffectiveSourceRetention(deps: EngineDeps, sourceId: string, stage?: Stage): Retention {
  const capabilityRef = capabilityRefOf(sourceId, stage);
  if (capabilityRef) return asRetention(deps.index.getEntry(capabilityRef)?.historyRetention) ?? globalRetention(deps);
  return isProviderRefKey(sourceId) || isProviderRefKey(stage?.providerRefKey) ? globalRetention(deps) : 'none';
}

export async function computeInstanceConfigHash(deps: EngineDeps, instance: EngineInstance, stage: Stage): Promise<string | null> {
  const entry = deps.index.getEntry(stage.capabilityInstanceRefKey);
  const values = stage.capabilityInstance?.values ?? deps.index.getExecutionTarget(stage.capabilityInstanceRefKey)?.capabilityConfig ?? null;
  const hash = await deps.instanceConfigHash(instance, values, {
    capabilityInstanceRefKey: stage.capabilityInstanceRefKey,
    capabilityId: stage.capabilityId ?? entry?.capabilityId,
    templateId: stage.presetId ?? entry?.templateId ?? null,
    kind: stage.stage === 'detect' ? 'language-detection' : 'translation',
  });
  return hash ? hash : null;
}

/** The configuration hash of a source, or null when its results cannot be cached. */
export async function computeSourceConfigHash(deps: EngineDeps, sourceId: string, instances: EngineInstance[], stage?: Stage): Promise<string | null> {
  if (stage?.serviceInstanceId) {
    const instance = instances.find((i) => i.instanceId === stage.serviceInstanceId) ?? deps.instances().find((i) => i.instanceId === stage.serviceInstanceId);
    return instance ? computeInstanceConfigHash(deps, instance, stage) : null;
  }
  const providerRef = stage?.providerRefKey ?? sourceId;
  const hash = await deps.workflows().resolveWorkflowCapabilityConfigHash(providerRef);
  return hash ? hash : null;
}

export function reuseIsOn(deps: EngineDeps, reuseHistory: ReuseRule, forceRefresh?: boolean): boolean {
  if (forceRefresh) return false;
  if (reuseHistory === true || reuseHistory === 'enabled') return true;
  if (reuseHistory === false || reuseHistory === 'disabled') return false;
  return deps.settings.get('translation.reuseHistory') !== false;
}

const providerRefKeyOf = (sourceId: string, stage?: Stage) => stage?.providerRefKey ?? stage?.capabilityInstanceRefKey ?? sourceId;

export interface CacheLookup {
  candidates: string[];
  configHashes: Map<string, string>;
  cacheHits: Map<string, ProcessingResultRecord>;
  dbSourceId: string | null;
  contextSourceId: string | null;
}

export async function runCacheLookupPhase(
  deps: EngineDeps,
  options: {
    text: string;
    contextText?: string;
    sourceLang: string | null;
    targetLang: string;
    mode: 'translate' | 'lookup';
    sourceIds: string[];
    instances: EngineInstance[];
    stages: Stage[];
    forceRefresh?: boolean;
    reuseHistory?: ReuseRule;
    excludeIds?: ReadonlySet<string>;
    logPrefix: string;
  },
): Promise<CacheLookup> {
  const stageOf = (id: string) => options.stages.find((s) => s.id === id);
  const answer: CacheLookup = { candidates: [], configHashes: new Map(), cacheHits: new Map(), dbSourceId: null, contextSourceId: null };
  answer.candidates = options.sourceIds.filter(
    (id) => !options.excludeIds?.has(id) && getEffectiveSourceRetention(deps, id, stageOf(id)) !== 'none',
  );
  if (answer.candidates.length === 0) return answer;
  try {
    // Only reads: a text never stored has no stored results, and its row is
    // written when the first result is stored, off the way to the services.
    // The reads and the configuration hashes do not depend on each other.
    const context = options.contextText && options.contextText.trim() !== '' ? options.contextText : null;
    const hashing = Promise.all(
      answer.candidates.map(async (id) => [id, await computeSourceConfigHash(deps, id, options.instances, stageOf(id))] as const),
    );
    const [source, contextSource, hashes] = await Promise.all([
      findTextSource(options.text),
      context === null ? null : findTextSource(context),
      hashing,
    ]);
    for (const [id, hash] of hashes) if (hash) answer.configHashes.set(id, hash);
    if (source) answer.dbSourceId = source.id;
    if (contextSource) answer.contextSourceId = contextSource.id;
    if (!source || (context !== null && !contextSource)) return answer;
    if (!reuseIsOn(deps, options.reuseHistory, options.forceRefresh)) return answer;
    await Promise.all(
      answer.candidates.map(async (id) => {
        const stage = stageOf(id);
        const hit = await lookupProcessingResult({
          sourceId: source.id,
          sourceLang: options.sourceLang,
          targetLang: options.targetLang,
          providerRefKey: providerRefKeyOf(id, stage),
          capabilityInstanceRefKey: capabilityRefOf(id, stage) ?? (null as unknown as string),
          operation: options.mode,
          contextSourceId: answer.contextSourceId,
          configHash: answer.configHashes.get(id) ?? null,
        });
        if (hit) answer.cacheHits.set(id, hit);
      }),
    );
  } catch (error) {
    console.warn(`${options.logPrefix} pre-pipeline DB phase failed:`, error);
  }
  return answer;
}

/** The provider snapshot of a stored row, from its stored provider data. */
function snapshotFromRow(deps: EngineDeps, cached: ProcessingResultRecord): ProviderSnapshot | null {
  try {
    const snapshot = buildSourceProviderSnapshot(deps, cached.providerRefKey, undefined, cached.providerLabel);
    const meta = cached.providerMeta as { source?: string; extensionId?: string } | null;
    if (meta?.source === 'service-capability' && meta.extensionId && snapshot.providerMeta) snapshot.providerMeta.extensionId = meta.extensionId;
    return snapshot;
  } catch {
    return null;
  }
}

const CAPABILITY_FIELDS = [
  'capabilityInstanceRefKey', 'capabilityOwnerType', 'capabilityOwnerId', 'capabilityInstanceId', 'capabilityKind',
  'capabilityOwnerDisplayName', 'capabilityDisplayName', 'capabilityQualifiedDisplayName', 'capabilityDisplayState', 'capabilityDetailTarget',
] as const;

/** Shows a stored result as the source's results, then touches its row. */
export async function emitCacheHitFor(
  deps: EngineDeps,
  host: Pick<StreamHost, 'entries' | 'emit' | 'nextRevision'>,
  options: {
    sourceId: string;
    cached: ProcessingResultRecord;
    mode: 'translate' | 'lookup';
    correlationId: string;
    sourceLang: string | null;
    providerSnapshot?: ProviderSnapshot | null;
    logPrefix: string;
    /** Where the row's refresh waits; by default it starts at once. */
    defer?: (task: () => Promise<void>) => void;
  },
): Promise<void> {
  const { sourceId, cached, correlationId } = options;
  const items = cachedItems(cached);
  for (const item of items) {
    const entry = host.entries.get(sourceId);
    if (entry) host.entries.set(sourceId, { ...mergeResultItem(entry, item), fromHistory: true });
    host.emit('translate:result', { correlationId, streamRevision: host.nextRevision(correlationId), sourceId, result: item, fromHistory: true });
  }
  const entry = host.entries.get(sourceId);
  if (entry) host.entries.set(sourceId, { ...finalizeEntry(entry), fromHistory: true });
  host.emit('translate:status', { correlationId, streamRevision: host.nextRevision(correlationId), sourceId, status: 'done' });
  // The row's refresh is bookkeeping: the request does not wait for it.
  const touch = () => touchCachedRow(deps, cached, options.providerSnapshot ?? null, correlationId, options.sourceLang, options.logPrefix);
  if (options.defer) options.defer(touch);
  else void touch();
}

/** Refreshes a reused row's last use and provider data, and records a cache run. */
export async function touchCachedRow(
  deps: EngineDeps,
  cached: ProcessingResultRecord,
  given: ProviderSnapshot | null,
  correlationId: string,
  sourceLang: string | null,
  logPrefix: string,
): Promise<void> {
  const snapshot = given ?? snapshotFromRow(deps, cached);
  if (!snapshot) return;
  const record = cached as unknown as Record<string, unknown>;
  const filled = { ...snapshot } as unknown as Record<string, unknown>;
  for (const field of CAPABILITY_FIELDS) if (filled[field] === undefined || filled[field] === null) filled[field] = record[field];
  try {
    await upsertProcessingResult({
      sourceId: cached.sourceId,
      sourceLang,
      targetLang: cached.targetLang,
      contextSourceId: cached.contextSourceId,
      operation: cached.operation,
      providerRefKey: snapshot.providerRefKey,
      capabilityInstanceRefKey: (filled.capabilityInstanceRefKey as string) ?? cached.capabilityInstanceRefKey,
      providerSnapshot: filled as unknown as ProviderSnapshot,
      configHash: cached.configHash,
      status: 'done',
      resultItems: null,
      durationMs: null,
      correlationId,
      forceRefresh: false,
    });
  } catch (error) {
    console.warn(`${logPrefix} cache hit bump failed:`, error);
  }
}

export function buildCacheHitProviderSnapshot(deps: EngineDeps, sourceId: string, stages: Stage[], logPrefix: string): ProviderSnapshot | null {
  try {
    return buildSourceProviderSnapshot(deps, sourceId, stages.find((s) => s.id === sourceId));
  } catch (error) {
    console.warn(`${logPrefix} cache hit snapshot unavailable for ${sourceId}:`, error);
    return null;
  }
}

// ---- history notice ----

/** At most one `history.notifyAdded` per 50 ms, with the newest id. */
export class HistoryNotifier {
  private timer: ReturnType<typeof setTimeout> | null = null;
  private latest: string | null = null;

  constructor(private readonly bus: EngineDeps['bus']) {}

  notify(id: string): void {
    this.latest = id;
    this.timer ??= setTimeout(() => {
      this.timer = null;
      const sent = this.latest;
      this.latest = null;
      this.bus.execute('history.notifyAdded', { id: sent }).catch((error) => console.warn('[engine] history.notifyAdded failed:', error));
    }, 50);
  }
}

// ---- storing ----

/** Shared by the stores of one request: its text source and its context's, looked up once. */
export class RequestTextSources {
  private source: Promise<string> | null;
  private context: Promise<string | null> | null;

  constructor(
    private readonly text: string,
    private readonly contextText: string | undefined,
    known: { dbSourceId?: string | null; contextSourceId?: string | null } = {},
  ) {
    this.source = known.dbSourceId ? Promise.resolve(known.dbSourceId) : null;
    this.context = known.contextSourceId ? Promise.resolve(known.contextSourceId) : null;
  }

  sourceId(): Promise<string> {
    this.source ??= upsertTextSource(this.text).then((s) => s.id);
    this.source.catch(() => (this.source = null));
    return this.source;
  }

  contextSourceId(): Promise<string | null> {
    if (!this.contextText || this.contextText.trim() === '') return Promise.resolve(null);
    this.context ??= upsertTextSource(this.contextText).then((s) => s.id);
    return this.context;
  }
}

export interface PersistRequest {
  deps: EngineDeps;
  logPrefix: string;
  mode: 'translate' | 'lookup';
  correlationId: string;
  forceRefresh: boolean;
  textSources: RequestTextSources;
  languages(): { sourceLang: string | null; targetLang: string };
  instances: EngineInstance[];
  stages: Stage[];
  configHashes: Map<string, string>;
  history: HistoryNotifier;
}

/**
 * The languages a result is stored under: those its service said it
 * translated between, else the request's. A source left automatic takes the
 * language a service of the request detected, so that statistics and the
 * history's filters see the language the text was in.
 */
export function storedLanguages(request: Pick<PersistRequest, 'languages' | 'stages'>, stage?: Stage): { sourceLang: string | null; targetLang: string } {
  const requested = request.languages();
  const detected = request.stages.find((s) => s.answeredLanguages?.sourceLang)?.answeredLanguages?.sourceLang ?? null;
  return {
    sourceLang: requested.sourceLang ?? stage?.answeredLanguages?.sourceLang ?? detected,
    targetLang: stage?.answeredLanguages?.targetLang ?? requested.targetLang,
  };
}

/** Stores one source's finished entry; skipped for retention "none" or a done entry without usable results. */
export async function persistOneInstance(request: PersistRequest, sourceId: string, entry: ResultEntry, snapshot: ProviderSnapshot): Promise<boolean> {
  const stage = request.stages.find((s) => s.id === sourceId);
  if (getEffectiveSourceRetention(request.deps, sourceId, stage) === 'none') return false;
  if (entry.status === 'done' && !hasUsableResults(entry.results)) return false;
  const dbSourceId = await request.textSources.sourceId();
  const contextSourceId = request.mode === 'lookup' ? await request.textSources.contextSourceId() : null;
  const record = toPersistRecord(entry);
  let hash: string | null = null;
  if (record.status === 'done') hash = request.configHashes.get(sourceId) ?? (await computeSourceConfigHash(request.deps, sourceId, request.instances, stage));
  const { sourceLang, targetLang } = storedLanguages(request, stage);
  await upsertProcessingResult({
    sourceId: dbSourceId,
    sourceLang,
    targetLang,
    contextSourceId,
    operation: request.mode,
    providerRefKey: snapshot.providerRefKey,
    capabilityInstanceRefKey: snapshot.capabilityInstanceRefKey,
    providerSnapshot: snapshot,
    configHash: hash,
    status: record.status,
    resultItems: record.resultItems,
    failure: record.failure,
    durationMs: null,
    correlationId: request.correlationId,
    forceRefresh: request.forceRefresh,
  });
  scheduleTranslationRetention();
  request.history.notify(dbSourceId);
  return true;
}

/** Callbacks that store each source as soon as it reaches done or error. */
export function createEagerPersist(
  request: PersistRequest,
  options: { saveToHistory: boolean; cacheHitIds: ReadonlySet<string>; entries: Map<string, ResultEntry> },
) {
  const persistedIds = new Set<string>();
  const store = (sourceId: string) => {
    if (persistedIds.has(sourceId) || options.cacheHitIds.has(sourceId) || !options.saveToHistory) return;
    const entry = options.entries.get(sourceId);
    if (!entry) return;
    let snapshot: ProviderSnapshot;
    try {
      snapshot = buildSourceProviderSnapshot(request.deps, sourceId, request.stages.find((s) => s.id === sourceId));
    } catch (error) {
      console.warn(`${request.logPrefix} eager persist skipped for ${sourceId}:`, error);
      return;
    }
    persistedIds.add(sourceId);
    persistOneInstance(request, sourceId, entry, snapshot).catch((error) =>
      console.warn(`${request.logPrefix} eager persist failed for ${sourceId}:`, error),
    );
  };
  return {
    persistedIds,
    wrap<C extends PipelineCallbacks & { isCurrent(): boolean }>(callbacks: C): C {
      return {
        ...callbacks,
        onStatus(sourceId, status) {
          if (!callbacks.isCurrent()) return;
          callbacks.onStatus(sourceId, status);
          if (status === 'done' || status === 'error') store(sourceId);
        },
        onError(sourceId, failure) {
          if (!callbacks.isCurrent()) return;
          callbacks.onError(sourceId, failure);
          store(sourceId);
        },
      };
    },
  };
}

/** After a request: stores every finished entry that was neither a cache hit nor stored eagerly. */
export async function saveToNewTables(
  request: PersistRequest,
  entries: Map<string, ResultEntry>,
  cacheHitIds: ReadonlySet<string>,
  persistedIds: ReadonlySet<string>,
): Promise<void> {
  let stored = false;
  for (const [sourceId, entry] of entries) {
    if (cacheHitIds.has(sourceId) || persistedIds.has(sourceId) || entry.status === 'loading') continue;
    if (entry.status === 'done' && !hasUsableResults(entry.results)) continue;
    const stage = request.stages.find((s) => s.id === sourceId);
    if (getEffectiveSourceRetention(request.deps, sourceId, stage) === 'none') continue;
    try {
      const snapshot = buildSourceProviderSnapshot(request.deps, sourceId, stage);
      stored = (await persistOneInstance(request, sourceId, entry, snapshot)) || stored;
    } catch (error) {
      console.warn(`[engine.saveToNewTables] failed for ${sourceId}:`, error);
    }
  }
  scheduleTranslationRetention();
  if (stored || cacheHitIds.size > 0) {
    let id: string = request.correlationId;
    try {
      id = await request.textSources.sourceId();
    } catch {
      // the correlation id stands in
    }
    request.history.notify(id);
  }
}

/** Hands the successful results to the library. */
export async function settleLibrary(
  deps: EngineDeps,
  options: {
    text: string;
    sourceLang: string | null;
    targetLang: string;
    mode: 'translate' | 'lookup';
    entries: Map<string, ResultEntry>;
    stages: Stage[];
    sourceId: string | null;
  },
): Promise<void> {
  const services: LibraryServiceItem[] = [];
  const addedAt = Math.floor(Date.now() / 1000);
  for (const [id, entry] of options.entries) {
    if (entry.status !== 'done' || !hasUsableResults(entry.results)) continue;
    try {
      const snapshot = buildSourceProviderSnapshot(deps, id, options.stages.find((s) => s.id === id));
      if (!snapshot.capabilityInstanceRefKey || !snapshot.capabilityQualifiedDisplayName) throw new Error('no capability reference');
      const capability: Record<string, unknown> = { providerRefKey: snapshot.providerRefKey };
      for (const field of CAPABILITY_FIELDS) capability[field] = (snapshot as unknown as Record<string, unknown>)[field];
      services.push({ ...(capability as unknown as LibraryServiceItem), results: entry.results, addedAt });
    } catch (error) {
      console.warn('[engine.settleLibrary] skipped source without capability snapshot:', id, error);
    }
  }
  try {
    await settleLibraryEntry(
      { text: options.text, sourceLang: options.sourceLang, targetLang: options.targetLang, mode: options.mode, services, sourceId: options.sourceId },
      {
        setting: (key) => deps.settings.get(key),
        notifyChanged: (change) => void deps.bus.execute('library.notifyChanged', change).catch(() => undefined),
      },
    );
  } catch (error) {
    console.warn('[engine] library settle failed:', error);
  }
}
