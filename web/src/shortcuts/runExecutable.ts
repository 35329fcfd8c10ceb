// Running an executable from a global shortcut or a mouse shortcut: read the
// cursor and the source window, capture the selection, run, and show the
// result or its feedback.
import { commandBus } from '../command-bus';
import { readCursorInfo, monitorBoundsOf, showToast, type CursorInfo, type ToastRequest } from '../executables/cursor';
import { invocationFromContext, requestSelectionCapture } from '../executables/invocation';
import { isDisplayed, isFeedbackRecord, openPanelSession, readDisplayKind } from '../executables/resultDisplay';
import { resolveReuseHistory, resolveTranslationLanguages } from '../executables/translationParams';
import type { ExecutableContext, ExecutableDefinition, Point } from '../executables/types';
import { storeGet } from '../shell/store/settings-store';

export interface RunDeps {
  readCursor(point?: Point): Promise<CursorInfo>;
  capture: typeof requestSelectionCapture;
  toast(toast: ToastRequest): Promise<void>;
  openPanelSession: typeof openPanelSession;
  /** The translation engine's one-string translation (`translate.engine.translateText` with `returnResult`). */
  translateText(args: Record<string, unknown>): Promise<unknown>;
  readSetting(key: string): unknown;
}

export const defaultRunDeps: RunDeps = {
  readCursor: readCursorInfo,
  capture: requestSelectionCapture,
  toast: showToast,
  openPanelSession,
  translateText: (args) => commandBus.execute('translate.engine.translateText', { ...args, returnResult: true }),
  readSetting: (key) => storeGet(key),
};

const isTranslationService = (definition: ExecutableDefinition) => definition.category === 'extension' && definition.capabilityKind === 'translation';

/**
 * A translation service's run: the engine with that one service, so it gets
 * the panel's languages (target, alternate target, detection), its saved
 * configuration and the history a translation from the panel gets.
 */
async function translateWithService(definition: ExecutableDefinition, text: string, deps: RunDeps) {
  const languages = resolveTranslationLanguages({}, deps.readSetting);
  const translated = await deps.translateText({
    text,
    sourceLang: languages.sourceLang,
    targetLang: languages.targetLang,
    allowSmartSwitch: languages.allowSmartSwitch,
    capabilityInstanceRefKeys: [definition.id],
    strategy: 'fallback',
    saveToHistory: true,
    reuseHistory: resolveReuseHistory(undefined, deps.readSetting),
    translationOrigin: 'keyboard',
  });
  const answer = typeof translated === 'string' ? translated : '';
  return {
    valueRole: 'output',
    valueType: 'translation-result',
    value: {
      sourceText: text,
      items: answer.trim() === '' ? [] : [{ type: 'text', text: answer }],
      sourceLang: languages.sourceLang,
      targetLang: languages.targetLang,
      sourceId: definition.id,
      provider: definition.label,
    },
  };
}

const obj = (v: unknown): Record<string, unknown> | null => (v && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : null);

/** The feedback to show for a result: a cancellation's feedback, a feedback record, or a failure. */
export function resultFeedback(result: unknown): ToastRequest | null {
  if (isFeedbackRecord(result)) return { message: result.message, level: result.level, ...(result.duration ? { duration: result.duration } : {}) };
  const r = obj(result);
  if (!r) return null;
  if (r.outcome === 'cancelled' && isFeedbackRecord(r.feedback)) return { message: r.feedback.message, level: r.feedback.level ?? 'info' };
  const shown = readDisplayKind(result);
  if (shown.kind === 'failure') return { message: shown.failure.message, level: 'error' };
  return null;
}

export async function runShortcutExecutable(definition: ExecutableDefinition, point?: Point, deps: RunDeps = defaultRunDeps): Promise<void> {
  let cursor: CursorInfo;
  try {
    cursor = await deps.readCursor(point);
  } catch (error) {
    console.error('[ShortcutManager] Failed to read cursor position:', error);
    await deps.toast({ message: 'Failed to read cursor position', level: 'error' });
    return;
  }
  const context: ExecutableContext = {
    trigger: 'keyboard',
    cursorPosition: { x: cursor.x, y: cursor.y },
    sourceProcess: (cursor.source_process ?? '').trim(),
    sourceHwnd: cursor.source_hwnd ?? null,
    sourcePid: cursor.source_pid ?? null,
  };
  let skipped = false;
  if ((definition.input ?? 'text') === 'text') {
    context.text = '';
    if (!context.sourceHwnd && !context.sourcePid) {
      skipped = true;
    } else {
      try {
        const answer = await deps.capture({
          consumer: 'shortcut',
          trigger: 'keyboard',
          target: { hwnd: context.sourceHwnd, pid: context.sourcePid, process: context.sourceProcess, cursor: context.cursorPosition },
          cursor: context.cursorPosition,
          requestedAt: Date.now(),
        });
        if (answer.status === 'resolved' && typeof answer.text === 'string') context.text = answer.text;
      } catch (error) {
        console.error('[ShortcutManager] Failed to capture text:', error);
      }
    }
  }
  context.invocation = invocationFromContext(context);
  if (skipped) context.invocation.primaryInput = { kind: 'explicit-empty', ioType: 'text' };

  if (isDisplayed(definition)) {
    const text = context.text ?? '';
    // The mini panel names its source from the session; a bare id reads as an unavailable service.
    const source = { sourceId: definition.id, label: definition.label, ...(definition.icon ? { icon: definition.icon } : {}) };
    const translation = isTranslationService(definition);
    await deps.openPanelSession({
      executableId: definition.id,
      output: definition.output ?? 'void',
      input: { text },
      ...(translation
        ? {
            sourceMeta: { sourceId: definition.id, label: definition.label, provider: definition.label },
            rerunPlan: { kind: 'translation', sourceIds: [definition.id], switchableSources: [source], strategy: 'fallback' },
          }
        : {}),
      cursorPosition: context.cursorPosition,
      monitorBounds: monitorBoundsOf(cursor),
      dpiScale: cursor.dpi_scale,
      onFeedback: (feedback) => void deps.toast({ message: feedback.message, level: feedback.level, duration: feedback.duration }),
      producer: async ({ signal }) => {
        if (translation && text.trim() !== '') return translateWithService(definition, text, deps);
        const result = await definition.execute({ ...context, signal });
        return typeof result === 'string' ? { valueRole: 'output', valueType: 'text', value: result } : result;
      },
    });
    return;
  }
  try {
    const result = await definition.execute(context);
    const feedback = resultFeedback(result);
    if (feedback) await deps.toast({ level: 'info', ...feedback });
  } catch (error) {
    console.error(`[ShortcutManager] Executable "${definition.id}" execution failed:`, error);
    await deps.toast({ message: error instanceof Error ? error.message : String(error), level: 'error' });
  }
}
