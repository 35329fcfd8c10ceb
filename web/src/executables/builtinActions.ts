// What the built-in executables do.
import { commandBus } from '../command-bus';
import { callService } from '../command-bus/registrations/services';
import { currentWindowLabel, emitTo, invoke } from '../host';
import { clipboardWrite } from '../shell/components/clipboard';
import { storeGet } from '../shell/store/settings-store';
import { debugPreview, runJsonBuild, runJsonExtract, runTextRender } from '../workflows/dataNodes';
import { monitorBoundsOf, readCursorInfo } from './cursor';
import { cursorCapture } from './cursorCapture';
import { executableCatalog } from './registry';
import { hasTargetWindow, requestSelectionCapture, SELECTED_ALL_TEXT, targetFromContext } from './invocation';
import { openPanelSession, type PanelSessionOutcome } from './resultDisplay';
import { changeCase, cleanText, replaceText } from './textTransforms';
import { parseInputTargetCommand, resolveReuseHistory, resolveTranslationLanguages } from './translationParams';
import type { ExecutableContext, ExecutableResult } from './types';

type Action = (context: ExecutableContext) => Promise<ExecutableResult> | ExecutableResult;

const text = (context: ExecutableContext) => (typeof context.text === 'string' ? context.text : '');
const params = (context: ExecutableContext) => context.params ?? {};
const obj = (v: unknown): Record<string, unknown> | null => (v && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : null);
const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/** The carried translation result, when the carry is one. */
function carriedTranslation(context: ExecutableContext): Record<string, unknown> | null {
  const carry = obj(context.workflowCarry);
  return carry?.valueType === 'translation-result' ? (obj(carry.value) ?? null) : null;
}

function sourceTextOf(result: Record<string, unknown>): string {
  return typeof result.sourceText === 'string' ? result.sourceText.trim() : '';
}

async function showCapsule(context: ExecutableContext) {
  const cursor = context.cursorPosition ?? { x: 0, y: 0 };
  const info = await readCursorInfo(cursor);
  const trimmed = text(context).trim();
  await commandBus.execute('capsule.show', {
    text: trimmed || null,
    cursor: { x: info.x, y: info.y },
    monitor: monitorBoundsOf(info),
    dpi_scale: info.dpi_scale,
    trigger: 'keyboard',
    keyboard_mode: true,
    source_process: context.sourceProcess ?? '',
    source_hwnd: context.sourceHwnd ?? null,
    source_pid: context.sourcePid ?? null,
    window_title: '',
    emitted_at_ms: Date.now(),
    capture_path: 'selection-capture/snapshot',
    host_total_ms: 0,
  });
}

async function copy(context: ExecutableContext) {
  if (context.text === null || context.text === undefined) {
    await invoke('hide_and_simulate_shortcut', { label: 'capsule', key: 'c' });
    return '';
  }
  await clipboardWrite(context.text);
  return context.text;
}

const viaExecutableCommand = (command: string): Action => (context) =>
  commandBus.execute(command, {
    text: text(context),
    trigger: 'keyboard',
    translationOrigin: 'manual',
    cursorPosition: context.cursorPosition,
    sourceProcess: context.sourceProcess,
  });

async function saveToLibrary(context: ExecutableContext) {
  const trimmed = text(context).trim();
  if (!trimmed) return;
  await commandBus.execute('library.upsertEntry', {
    text: trimmed,
    sourceLang: null,
    targetLang: storeGet('translation.defaultTargetLang'),
    mode: 'translate',
    snapshot: null,
    addedBy: 'manual',
  });
}

// How long a workflow's select-all waits for the target to publish its new
// selection: a busy desktop can take longer than a blink.
const SELECT_ALL_WAIT_MS = 1500;
const SELECT_ALL_POLL_MS = 30;

async function selectAll(context: ExecutableContext) {
  // Taken before the keys go out: only a selection published after them is the field's own text.
  const sentAt = Date.now();
  await invoke('hide_and_simulate_shortcut', { label: 'capsule', key: 'a' });
  if (!context.workflowState) return;
  const target = context.invocation?.selectionTarget ?? targetFromContext(context);
  if (!hasTargetWindow(target)) return;
  const withCursor = { ...target, cursor: target?.cursor ?? context.cursorPosition ?? null };
  const state = context.workflowState;
  state[SELECTED_ALL_TEXT] = null;
  const deadline = sentAt + SELECT_ALL_WAIT_MS;
  while (Date.now() < deadline) {
    try {
      const answer = await requestSelectionCapture({
        consumer: 'workflow',
        trigger: context.invocation?.trigger ?? context.trigger,
        target: withCursor,
        maxAgeMs: 0,
        publishedAfter: sentAt,
      });
      if (answer.status === 'resolved' && answer.text) {
        state[SELECTED_ALL_TEXT] = answer.text;
        return;
      }
    } catch {
      // A failed poll counts as no text yet.
    }
    await sleep(SELECT_ALL_POLL_MS);
  }
}

// Selection translate keeps one running run and one stored follow-up per window.
let selectionRun: Promise<void> | null = null;
let nextSelectionRequest: ExecutableContext | null = null;

function selectionTranslate(context: ExecutableContext): Promise<void> {
  if (selectionRun) {
    nextSelectionRequest = context;
    return selectionRun;
  }
  const run = async (first: ExecutableContext) => {
    let current: ExecutableContext | null = first;
    while (current) {
      await selectionTranslateOnce(current).catch((error) => console.error('[selection-translate] failed:', error));
      current = nextSelectionRequest;
      nextSelectionRequest = null;
    }
  };
  selectionRun = run(context).finally(() => {
    selectionRun = null;
  });
  return selectionRun;
}

async function lifecycle(): Promise<unknown> {
  return invoke('get_window_lifecycle_state', { label: 'translation' }).catch(() => null);
}

/** The panel takes the selection over: a capsule still up beside it would offer the same text again. */
async function hideCapsuleBesidePanel(): Promise<void> {
  const state = obj(await commandBus.execute('capsule.getState', {}).catch(() => null));
  if (state?.visible !== true) return;
  await commandBus.execute('capsule.hide', {}).catch((error) => console.warn('[selection-translate] hiding the capsule failed:', error));
}

async function selectionTranslateOnce(context: ExecutableContext): Promise<void> {
  let input = text(context).trim() || null;
  const before = JSON.stringify(await lifecycle());
  const position = storeGet('translation.windowPosition');
  const windowPosition = position === 'smart-follow' || position === 'near-cursor' ? position : undefined;
  const unchanged = async () => JSON.stringify(await lifecycle()) === before;
  const target = targetFromContext(context);
  if (!input && hasTargetWindow(target)) {
    const answer = await requestSelectionCapture({
      consumer: 'translation',
      trigger: context.trigger ?? 'keyboard',
      target: { ...target, cursor: context.cursorPosition ?? null },
      requestedAt: context.invocation?.metadata.invokedAt,
      maxAgeMs: 1500,
    }).catch(() => null);
    if (answer?.status === 'resolved' && answer.text) input = answer.text;
  }
  if (!(await unchanged())) return;
  await hideCapsuleBesidePanel();
  if (input) {
    await commandBus.execute('translate.panel.translateText', {
      text: input,
      sourceLang: null,
      targetLang: storeGet('translation.defaultTargetLang'),
      trigger: context.trigger,
      translationOrigin: 'selection',
      ...(windowPosition ? { windowPosition } : {}),
      cursorPosition: context.cursorPosition,
      openIntent: 'explicitOpen',
    });
    return;
  }
  await emitTo('translation', 'translation:show', { panelMode: 'full' }).catch(() => {});
  await commandBus.execute('window.showTranslation', {
    ...(windowPosition ? { windowPosition } : {}),
    cursorPosition: context.cursorPosition,
    openIntent: 'explicitOpen',
  });
}

async function silentTranslate(context: ExecutableContext) {
  const p = params(context);
  const selectedWord = typeof context.workflowState?.selectedWord === 'string' ? context.workflowState.selectedWord.trim() : '';
  let input = selectedWord || text(context);
  let languages = resolveTranslationLanguages(p, storeGet);
  if (p.parseInputTargetCommand === true && !selectedWord) {
    const command = parseInputTargetCommand(input);
    if (command) {
      input = command.text;
      languages = { ...languages, targetLang: command.targetLang, allowSmartSwitch: false };
    }
  }
  if (context.signal?.aborted) return '';
  const translationContext = typeof context.workflowState?.translationContext === 'string' ? context.workflowState.translationContext.trim() : '';
  const refKeys = Array.isArray(p.capabilityInstanceRefKeys) ? p.capabilityInstanceRefKeys : [];
  const answer = await commandBus.execute('translate.engine.translateText', {
    text: input,
    allowSmartSwitch: languages.allowSmartSwitch,
    sourceLang: languages.sourceLang,
    targetLang: languages.targetLang,
    capabilityInstanceRefKeys: refKeys,
    strategy: typeof p.strategy === 'string' ? p.strategy : 'fallback',
    saveToHistory: p.saveHistory !== false,
    reuseHistory: resolveReuseHistory(p.reuseHistory, storeGet),
    translationOrigin: 'workflow',
    ...(translationContext ? { context: translationContext } : {}),
    // The engine runs in the main window; a signal cannot travel to it from another window.
    ...(context.signal && currentWindowLabel() === 'main' ? { signal: context.signal } : {}),
    returnResult: true,
  });
  if (context.signal?.aborted) return '';
  return typeof answer === 'string' ? answer : String(obj(answer)?.text ?? '');
}

/**
 * How a run asks for the panel: shown where the settings place it, as an
 * explicit open. Without it a panel shown while the source program keeps the
 * focus counts as already left and drops the text it was opened for.
 */
function panelShowOf(context: ExecutableContext): Record<string, unknown> {
  const position = storeGet('translation.windowPosition');
  const windowPosition = position === 'smart-follow' || position === 'near-cursor' ? position : undefined;
  return {
    ...(windowPosition ? { windowPosition } : {}),
    ...(context.cursorPosition ? { cursorPosition: context.cursorPosition } : {}),
    ...(context.trigger ? { trigger: context.trigger } : {}),
    openIntent: 'explicitOpen',
  };
}

async function translateAndDisplay(context: ExecutableContext) {
  const p = params(context);
  const carried = carriedTranslation(context);
  let input = carried ? sourceTextOf(carried) : text(context).trim();
  const fallback = p.fallbackSource ?? 'selection';
  if (!input && !carried && fallback === 'selection') {
    const target = context.invocation?.selectionTarget ?? targetFromContext(context);
    if (!(context.trigger === 'keyboard' && !hasTargetWindow(target))) {
      const answer = await requestSelectionCapture({ consumer: 'executable', trigger: context.trigger, target }).catch(() => null);
      if (answer?.status === 'resolved' && answer.text) input = answer.text;
    }
  } else if (!input && !carried && fallback === 'clipboard') {
    try {
      input = String((await commandBus.execute('clipboard.read')) ?? '').trim();
    } catch (error) {
      console.error('[translation] clipboard fallback failed', error);
      const { notifyUserError } = await import('../shell/notify');
      notifyUserError('translation.clipboardReadFailed', { dedupeKey: 'translation.clipboardFallbackFailed' });
    }
  }
  const limit = storeGet<number>('translation.safetyMaxChars');
  if (typeof limit === 'number' && Number.isFinite(limit) && limit > 0 && input.length > limit) {
    const { notifyUserError } = await import('../shell/notify');
    notifyUserError('translation.inputLimit.safety', { dedupeKey: 'translation.inputLimit.safety.active-input', level: 'warning' });
    return;
  }
  if (!input && !carried) {
    await emitTo('translation', 'translation:show', { panelMode: 'full' }).catch(() => {});
    await commandBus.execute('window.showTranslation', {});
    return;
  }
  const languages = resolveTranslationLanguages(p, storeGet);
  const reuseHistory = resolveReuseHistory(p.reuseHistory, storeGet);
  const translationContext = typeof context.workflowState?.translationContext === 'string' ? context.workflowState.translationContext : undefined;
  const show = panelShowOf(context);
  if (carried) {
    await commandBus.execute('translate.panel.translateText', {
      ...show,
      text: input,
      sourceLang: carried.sourceLang ?? languages.sourceLang,
      targetLang: carried.targetLang ?? languages.targetLang,
      context: translationContext,
      results: carried.items,
      resultSourceId: carried.sourceId,
      resultSourceMeta: {
        sourceId: carried.sourceId,
        sourceLang: carried.sourceLang,
        targetLang: carried.targetLang,
        detectedLang: carried.detectedLang,
        provider: carried.provider,
      },
    });
    return;
  }
  const selectedWord = typeof context.workflowState?.selectedWord === 'string' ? context.workflowState.selectedWord : '';
  if (selectedWord) {
    try {
      await commandBus.execute('translate.panel.lookupWord', {
        sentence: translationContext?.trim() || input,
        word: selectedWord,
        sourceLang: languages.sourceLang,
        targetLang: languages.targetLang,
        translationOrigin: 'cursor_lookup',
        reuseHistory,
      });
    } catch (error) {
      console.error('[translate.panel.lookupWord]', error);
      const { notifyUserError } = await import('../shell/notify');
      notifyUserError('translation.lookupFailed', { dedupeKey: 'activateWordLookup' });
      throw error;
    }
    return;
  }
  await commandBus.execute('translate.panel.translateText', {
    ...show,
    text: input,
    allowSmartSwitch: languages.allowSmartSwitch,
    sourceLang: languages.sourceLang,
    targetLang: languages.targetLang,
    context: translationContext,
    translationOrigin: 'workflow',
    reuseHistory,
  });
}

function outcomeResult(outcome: PanelSessionOutcome): ExecutableResult {
  switch (outcome.kind) {
    case 'displayed':
      return outcome.executableResult;
    case 'cancelled':
      return { outcome: 'cancelled', ...(outcome.feedback ? { feedback: outcome.feedback } : {}) };
    case 'feedback':
      return outcome.feedback;
    default:
      return { kind: 'failure', error: { message: outcome.failure.message } };
  }
}

async function cursorDisplay(context: ExecutableContext) {
  const info = await readCursorInfo(context.cursorPosition ?? { x: 0, y: 0 }).catch(() => null);
  return info ? { monitorBounds: monitorBoundsOf(info), dpiScale: info.dpi_scale } : {};
}

function translationDefaultSources(): string[] {
  const members = obj(storeGet('translation.defaultSet'))?.members;
  return (Array.isArray(members) ? members : [])
    .map((m) => obj(m))
    .filter((m) => m && m.enabled !== false && typeof m.capabilityInstanceRefKey === 'string')
    .map((m) => m!.capabilityInstanceRefKey as string);
}

// The mini panel names its sources from the session; a bare id reads as an unavailable service.
function namedSource(id: string) {
  const entry = executableCatalog.get(id);
  return { sourceId: id, ...(entry?.label ? { label: entry.label } : {}), ...(entry?.icon ? { icon: entry.icon } : {}) };
}

async function translateToMini(context: ExecutableContext) {
  const p = params(context);
  const carried = carriedTranslation(context);
  const input = carried ? sourceTextOf(carried) : text(context).trim();
  if (!input && !carried) return;
  const languages = resolveTranslationLanguages(p, storeGet);
  const sources = translationDefaultSources();
  const translationContext = typeof context.workflowState?.translationContext === 'string' ? context.workflowState.translationContext.trim() : '';
  const switchable = [...new Set([...sources, ...(typeof carried?.sourceId === 'string' ? [carried.sourceId] : [])])];
  const outcome = await openPanelSession({
    executableId: 'app:translation/translate-to-mini',
    output: 'translation-result',
    input: { text: input, ...(context.workflowState?.cursorWord ? { cursorWord: context.workflowState.cursorWord } : {}) },
    sourceMeta: carried ? { sourceId: carried.sourceId, sourceLang: carried.sourceLang, targetLang: carried.targetLang } : null,
    rerunPlan: {
      kind: 'translation',
      sourceIds: switchable,
      switchableSources: switchable.map(namedSource),
      strategy: 'fallback',
      ...(translationContext ? { context: translationContext } : {}),
    },
    cursorPosition: context.cursorPosition,
    ...(await cursorDisplay(context)),
    surfaceInteraction: context.surfaceInteraction,
    signal: context.signal,
    producer: async () => {
      if (carried) return { valueRole: 'output', valueType: 'translation-result', value: carried };
      const results = obj(
        await commandBus.execute('translate.engine.translateText', {
          text: input,
          allowSmartSwitch: languages.allowSmartSwitch,
          sourceLang: languages.sourceLang,
          targetLang: languages.targetLang,
          strategy: 'fallback',
          saveToHistory: true,
          reuseHistory: resolveReuseHistory(p.reuseHistory, storeGet),
          skipShowTranslationWindow: true,
          correlationId: crypto.randomUUID(),
          ...(translationContext ? { context: translationContext } : {}),
        }),
      );
      const bySource = obj(results?.results) ?? results ?? {};
      const entries = Object.entries(bySource).filter(([, items]) => Array.isArray(items) && items.length > 0);
      const items = entries.flatMap(([, list]) => list as unknown[]);
      const first = entries[0]?.[0];
      return {
        valueRole: 'output',
        valueType: 'translation-result',
        value: { sourceText: input, items, sourceLang: languages.sourceLang, targetLang: languages.targetLang, ...(first ? { sourceId: first, provider: namedSource(first).label ?? first } : {}) },
      };
    },
  });
  return outcomeResult(outcome);
}

async function openMini(context: ExecutableContext) {
  if (context.signal?.aborted) return { outcome: 'cancelled' };
  const carry = obj(context.workflowCarry);
  const type = carry?.valueType;
  let output: 'text' | 'translation-result';
  let value: unknown;
  if (carry && type !== 'void') {
    if (type !== 'text' && type !== 'translation-result') throw new Error(`panelSessions.unsupportedWorkflowCarry:${String(type)}`);
    output = type;
    value = carry.value;
  } else {
    value = text(context).trim();
    if (!value) throw new Error('panelSessions.unsupportedWorkflowCarry:none');
    output = 'text';
  }
  const outcome = await openPanelSession({
    executableId: 'app:panel/open-mini',
    output,
    input: { text: output === 'text' ? value : sourceTextOf(obj(value) ?? {}) },
    cursorPosition: context.cursorPosition,
    ...(await cursorDisplay(context)),
    signal: context.signal,
    producer: async () => ({ valueRole: 'output', valueType: output, value }),
  });
  return outcomeResult(outcome);
}

async function ocrCapture(context: ExecutableContext) {
  const p = params(context);
  const result = obj(
    await callService('app:ocr/capture', 'ocr', 'captureText', {
      serviceId: p.service,
      lang: p.language,
      prewarmDisplay: context.workflowState?.__prewarmOcrDisplay === true,
      suppressAutoCopy: context.workflowState?.__workflowWillSetClipboard === true,
    }),
  );
  if (result?.kind === 'cancelled') return { outcome: 'cancelled' };
  return typeof result?.text === 'string' ? result.text : '';
}

async function ocrDisplay() {
  await invoke('ensure_ocr_window').catch((error) => console.error('[ocr-display] ensureOcrWindow failed:', error));
  await invoke('show_ocr_window');
  await emitTo('ocr', 'ocr:store:hydrate', {}).catch((error) => console.error('[ocr-display] emit hydrate failed:', error));
}

async function getClipboard() {
  const value = await commandBus.execute('clipboard.read');
  return typeof value === 'string' ? value : '';
}

export const BUILTIN_ACTIONS: Record<string, Action> = {
  'app:capsule/show': showCapsule,
  'app:core/copy': copy,
  'app:core/cut': viaExecutableCommand('executable.cut'),
  'app:core/paste': viaExecutableCommand('executable.paste'),
  'app:core/open-in-browser': viaExecutableCommand('executable.openInBrowser'),
  'app:library/save': saveToLibrary,
  'app:translation/selection-translate': selectionTranslate,
  'app:translation/translate-and-display': translateAndDisplay,
  'app:translation/translate-to-mini': translateToMini,
  'app:panel/open-mini': openMini,
  'app:ocr/capture': ocrCapture,
  'app:ocr/display': ocrDisplay,
  'app:ocr/cursor-capture': cursorCapture,
  'app:translation/translate': silentTranslate,
  'app:keyboard/select-all': selectAll,
  'app:clipboard/get': getClipboard,
  'app:workflow/debug-preview': (context) => debugPreview(context.workflowCarry, text(context)),
  'app:workflow/json-build': (context) => runJsonBuild(context.workflowCarry, params(context)),
  'app:workflow/json-extract': (context) => runJsonExtract(context.workflowCarry, params(context)),
  'app:workflow/text-render': (context) => runTextRender(context.workflowCarry, params(context)),
  'app:text/change-case': (context) => changeCase(text(context), params(context).type ?? 'uppercase'),
  'app:text/clean': (context) => cleanText(text(context), params(context).type ?? 'trim'),
  'app:text/replace': (context) => replaceText(text(context), params(context)),
};

