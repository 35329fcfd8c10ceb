// Showing an executable's text or translation output in a panel session:
// open, feed (once or streamed), and end as done, failed or cancelled.
import { panelSessions, type PanelFailure, type PanelSession, type PanelSessionStore } from './panelSessions';
import type { FeedbackRecord, Point } from './types';

const KNOWN_SHAPES = ['string', 'object', 'list', 'scalar', 'image', 'empty'];

export type DisplayKind =
  | { kind: 'displayable'; items: unknown[]; sourceMeta?: Record<string, unknown> }
  | { kind: 'feedback'; feedback: FeedbackRecord }
  | { kind: 'cancelled'; feedback?: FeedbackRecord }
  | { kind: 'failure'; failure: PanelFailure }
  | { kind: 'void' }
  | { kind: 'unsupported'; failure: PanelFailure };

const obj = (v: unknown): Record<string, unknown> | null => (v && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : null);

export function isFeedbackRecord(value: unknown): value is FeedbackRecord {
  const r = obj(value);
  return !!r && typeof r.message === 'string' && ['info', 'warning', 'error'].includes(r.level as string) && !('kind' in r) && !('outcome' in r);
}

const unsupported = (): DisplayKind => ({ kind: 'unsupported', failure: { message: 'panelSessions.unsupportedExecutableOutput' } });

function byValueType(type: unknown, value: unknown, metadata: Record<string, unknown> | null): DisplayKind {
  if (type === 'text') return { kind: 'displayable', items: [{ type: 'text', text: typeof value === 'string' ? value : String(value ?? '') }] };
  if (type === 'translation-result') {
    const result = obj(value) ?? {};
    const items = Array.isArray(result.items) ? result.items : [];
    const fromResult: Record<string, unknown> = {};
    for (const key of ['sourceId', 'sourceLang', 'targetLang', 'detectedLang', 'provider']) if (result[key] !== undefined) fromResult[key] = result[key];
    return { kind: 'displayable', items, sourceMeta: { ...fromResult, ...(obj(metadata?.sourceMeta) ?? {}) } };
  }
  if (type === 'void') return { kind: 'void' };
  return unsupported();
}

/** What an executable's result means for the panel. */
export function readDisplayKind(result: unknown): DisplayKind {
  if (result === undefined || result === null) return { kind: 'void' };
  if (typeof result === 'string') return byValueType('text', result, null);
  if (isFeedbackRecord(result)) return { kind: 'feedback', feedback: result };
  const r = obj(result);
  if (!r) return unsupported();
  if (!('kind' in r) && !('outcome' in r) && ['text', 'error', 'notification'].includes(r.type as string)) return unsupported();
  if (r.valueRole === 'output') return byValueType(r.valueType, r.value, obj(r.metadata));
  if (r.kind === 'value') return byValueType(r.type, r.value, obj(r.metadata));
  if (typeof r.valueType === 'string' && KNOWN_SHAPES.includes(r.shape as string)) return byValueType(r.valueType, r.value, obj(r.metadata));
  if (r.outcome === 'cancelled' || r.kind === 'cancelled') return { kind: 'cancelled', ...(isFeedbackRecord(r.feedback) ? { feedback: r.feedback } : {}) };
  if (r.kind === 'failure' || r.outcome === 'failure') {
    const error = obj(r.error) ?? {};
    return {
      kind: 'failure',
      failure: {
        message: typeof error.message === 'string' ? error.message : 'Executable failed',
        ...(typeof error.details === 'string' ? { details: error.details } : {}),
        ...(typeof error.code === 'string' ? { code: error.code } : {}),
        raw: r.error,
      },
    };
  }
  if (r.outcome === 'success' || r.kind === 'success') return readDisplayKind(r.value);
  return unsupported();
}

/** Whether callers show an executable's result in a panel at all. */
export function isDisplayed(definition: { displayOutput?: boolean; output?: string }): boolean {
  return definition.displayOutput !== false && (definition.output === 'text' || definition.output === 'translation-result');
}

export interface OpenPanelSessionOptions {
  executableId: string;
  output: string;
  input: Record<string, unknown>;
  target?: string;
  sourceMeta?: Record<string, unknown> | null;
  rerunPlan?: Record<string, unknown> | null;
  cursorPosition?: Point;
  monitorBounds?: { x: number; y: number; width: number; height: number };
  dpiScale?: number;
  surfaceInteraction?: Record<string, unknown>;
  signal?: AbortSignal;
  onFeedback?: (feedback: FeedbackRecord) => void;
  producer?: (options: { signal: AbortSignal }) => Promise<unknown>;
  streamProducer?: (options: { signal: AbortSignal }) => AsyncIterable<unknown>;
}

export type PanelSessionOutcome =
  | { kind: 'displayed'; session: PanelSession; executableResult: unknown }
  | { kind: 'cancelled'; feedback?: FeedbackRecord }
  | { kind: 'feedback'; feedback: FeedbackRecord }
  | { kind: 'error'; failure: PanelFailure }
  | { kind: 'unsupported'; failure: PanelFailure }
  | { kind: 'owner-blocked'; failure: PanelFailure };

const EMPTY: PanelFailure = { message: 'panelSessions.emptyExecutableResult' };

export async function openPanelSession(options: OpenPanelSessionOptions, store: PanelSessionStore = panelSessions): Promise<PanelSessionOutcome> {
  const feedback = (f: FeedbackRecord) => options.onFeedback?.(f);
  if (options.output !== 'text' && options.output !== 'translation-result') {
    const failure = { message: 'panelSessions.unsupportedExecutableOutput' };
    feedback({ message: failure.message, level: 'warning' });
    return { kind: 'unsupported', failure };
  }
  const target = options.target ?? 'mini';
  const session = store.create(options.executableId, {
    target,
    mode: options.streamProducer ? 'streaming' : 'static',
    input: options.input,
    sourceMeta: options.sourceMeta ?? null,
    rerunPlan: options.rerunPlan ?? null,
    openPolicy: 'eager',
    abortPolicy: 'abort-on-close',
  });
  const id = session.sessionId;
  if (target !== 'mini') {
    const failure = { message: 'panelSessions.unsupportedTarget' };
    store.fail(id, failure);
    return { kind: 'error', failure };
  }
  const reply = await store.miniChannel.open({
    session: { ...session },
    cursorPosition: options.cursorPosition,
    monitorBounds: options.monitorBounds,
    dpiScale: options.dpiScale,
    surfaceInteraction: options.surfaceInteraction,
  });
  if (!reply.ok) {
    if (store.isActive(id)) store.reset();
    feedback({ message: reply.failure.message, level: 'warning' });
    return { kind: 'owner-blocked', failure: reply.failure };
  }
  const controller = new AbortController();
  const onAbort = () => controller.abort();
  if (options.signal?.aborted) controller.abort();
  else options.signal?.addEventListener('abort', onAbort);
  // Closing the panel stops the run (the session's abort policy).
  const unlinkRun = store.linkRun(id, onAbort);
  try {
    return options.streamProducer
      ? await runStream(store, id, options.streamProducer({ signal: controller.signal }), feedback)
      : await runStatic(store, id, await options.producer!({ signal: controller.signal }), feedback);
  } catch (error) {
    if (!store.isLive(id)) return { kind: 'cancelled' };
    if (controller.signal.aborted) {
      store.cancel(id);
      return { kind: 'cancelled' };
    }
    const failure = { message: error instanceof Error ? error.message : String(error), details: error instanceof Error ? error.stack : undefined };
    store.fail(id, failure);
    return { kind: 'error', failure };
  } finally {
    unlinkRun();
    options.signal?.removeEventListener('abort', onAbort);
  }
}

function endWith(store: PanelSessionStore, id: string, shown: DisplayKind, feedback: (f: FeedbackRecord) => void): PanelSessionOutcome | null {
  switch (shown.kind) {
    case 'failure':
      store.fail(id, shown.failure);
      return { kind: 'error', failure: shown.failure };
    case 'cancelled':
      if (shown.feedback) feedback(shown.feedback);
      store.cancel(id, shown.feedback);
      return { kind: 'cancelled', ...(shown.feedback ? { feedback: shown.feedback } : {}) };
    case 'feedback':
      feedback(shown.feedback);
      store.cancel(id, shown.feedback);
      return { kind: 'feedback', feedback: shown.feedback };
    case 'unsupported':
      store.fail(id, shown.failure);
      return { kind: 'unsupported', failure: shown.failure };
    default:
      return null;
  }
}

async function runStatic(store: PanelSessionStore, id: string, result: unknown, feedback: (f: FeedbackRecord) => void): Promise<PanelSessionOutcome> {
  if (!store.isLive(id)) return { kind: 'cancelled' };
  const shown = readDisplayKind(result);
  if (shown.kind === 'displayable') {
    if (shown.sourceMeta) store.apply(id, { sourceMeta: shown.sourceMeta });
    const session = store.complete(id, shown.items)!;
    return { kind: 'displayed', session, executableResult: result };
  }
  if (shown.kind === 'void') {
    store.fail(id, EMPTY);
    return { kind: 'error', failure: EMPTY };
  }
  return endWith(store, id, shown, feedback)!;
}

async function runStream(
  store: PanelSessionStore,
  id: string,
  parts: AsyncIterable<unknown>,
  feedback: (f: FeedbackRecord) => void,
): Promise<PanelSessionOutcome> {
  let collected: unknown[] = [];
  let last: unknown;
  let shownAny = false;
  for await (const part of parts) {
    if (!store.isLive(id)) return { kind: 'cancelled' };
    const shown = readDisplayKind(part);
    if (shown.kind === 'void') continue;
    if (shown.kind === 'displayable') {
      collected = [...collected, ...shown.items];
      last = part;
      shownAny = true;
      store.apply(id, { status: 'streaming', results: collected, ...(shown.sourceMeta ? { sourceMeta: shown.sourceMeta } : {}) });
      continue;
    }
    return endWith(store, id, shown, feedback)!;
  }
  if (!store.isLive(id)) return { kind: 'cancelled' };
  if (!shownAny) {
    store.fail(id, EMPTY);
    return { kind: 'error', failure: EMPTY };
  }
  const session = store.complete(id, collected)!;
  return { kind: 'displayed', session, executableResult: last };
}
