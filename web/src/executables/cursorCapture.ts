// The cursor word capture step: reads the word or sentence under the pointer
// through the host's OCR, outlines it, and leaves both readings in the run's
// state for the translation steps and the mini panel's scope switch.
import { commandBus } from '../command-bus';
import { invoke } from '../host';
import { storeGet } from '../shell/store/settings-store';
import { durationBucket } from '../translation-engine/analytics';
import { guessTextLanguage, lightClean, wordAtIndex } from '../translation-engine/textCleanup';
import { buildCursorWordPackage, isCursorWordScope, projectionFromHost, type CursorWordEntry, type CursorWordScope, type Rect } from './cursorWordScope';
import type { ExecutableContext } from './types';

const DEFAULT_COLOR = '#B6F000';
const COLOR = /^#[0-9a-fA-F]{6}$/;
const SEGMENTED = ['zh', 'ja', 'ko', 'th'];
const HOST_LANG: Record<string, string> = { 'zh-Hans': 'zh-CN', 'zh-Hant': 'zh-TW' };

// Show and hide requests reach the host in the order they were made; a failure never breaks the chain.
let highlightQueue: Promise<void> = Promise.resolve();

function queueHighlight(rect: (Rect & { color: string }) | null): void {
  highlightQueue = highlightQueue.then(async () => {
    if (!rect) {
      await invoke('hide_ocr_word_highlight').catch((error) => console.warn('[ocr-cursor] hide highlight failed:', error));
      return;
    }
    try {
      await invoke('show_ocr_word_highlight', { rect });
    } catch (error) {
      console.warn('[ocr-cursor] show highlight failed:', error);
      await invoke('hide_ocr_word_highlight').catch((e) => console.warn('[ocr-cursor] hide highlight after failed show failed:', e));
    }
  });
}

/** Lets tests wait until every queued highlight request was sent. */
export const highlightRequestsSettled = (): Promise<void> => highlightQueue;

function track(event: string, props: Record<string, unknown>): void {
  commandBus.execute('analytics.track', { event, props }).catch(() => {});
}

const isNoText = (error: unknown) => (error instanceof Error ? error.message : String(error)) === 'ocr-no-text';

interface Settings {
  scope: CursorWordScope;
  language: string;
  hostLang: string;
  cjkLatinSpace: boolean;
  showHighlight: boolean;
  color: string;
}

function settingsOf(params: Record<string, unknown>): Settings {
  const language = typeof params.language === 'string' && params.language ? params.language : 'auto';
  return {
    scope: isCursorWordScope(params.scope) ? params.scope : 'word',
    language,
    hostLang: HOST_LANG[language] ?? language,
    cjkLatinSpace: storeGet('ocr.cjkLatinSpace') !== false,
    showHighlight: params.showHighlight !== false,
    color: typeof params.highlightColor === 'string' && COLOR.test(params.highlightColor) ? params.highlightColor.toUpperCase() : DEFAULT_COLOR,
  };
}

/** The word at the cursor, segmented again for languages written without spaces. */
function wordOf(text: string, index: number | null, language: string): string {
  const lang = language === 'auto' ? guessTextLanguage(text, index ?? undefined) : language;
  if (index === null || !SEGMENTED.includes(lang.split('-')[0].toLowerCase())) return text;
  return wordAtIndex(text, index, lang);
}

/** An OCR service of this window's registry, as the step needs it. */
export interface CursorOcrService {
  run(imagePath: string, lang: string): Promise<{ text?: string } | null | undefined>;
}

// The OCR area hands in its registry lookup when it starts; until then every service is unknown.
let lookupService: (id: string) => CursorOcrService | undefined = () => undefined;

export function setCursorOcrServiceLookup(lookup: (id: string) => CursorOcrService | undefined): void {
  lookupService = lookup;
}

const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));

/** A sentence read by an OCR service from a screenshot around the pointer; the screenshot is always deleted. */
async function captureWithService(service: CursorOcrService, cursor: { x: number; y: number }, s: Settings): Promise<string | { outcome: 'cancelled' }> {
  let path: string;
  try {
    const reply = await invoke<{ path: string }>('screenshot_cursor_region', { x: cursor.x, y: cursor.y, scope: s.scope });
    path = reply.path;
  } catch (error) {
    throw new Error(`Screenshot failed: ${messageOf(error)}`);
  }
  try {
    const result = await service.run(path, s.hostLang);
    const text = lightClean(typeof result?.text === 'string' ? result.text : '');
    return text ? text : { outcome: 'cancelled' };
  } finally {
    await invoke('delete_temp_file', { path }).catch(() => {});
  }
}

async function capture(context: ExecutableContext): Promise<string | { outcome: 'cancelled' }> {
  const s = settingsOf((context.params ?? {}) as Record<string, unknown>);
  const cursor = context.cursorPosition ?? { x: 0, y: 0 };
  const state = context.workflowState;
  const serviceId = context.params?.service;
  if (s.scope === 'sentence' && !s.showHighlight && typeof serviceId === 'string' && serviceId) {
    queueHighlight(null);
    const service = lookupService(serviceId);
    if (service) return captureWithService(service, cursor, s);
  }
  let reply: Record<string, unknown> | null;
  try {
    reply = (await invoke('ocr_cursor_capture', { x: cursor.x, y: cursor.y, scope: s.scope, lang: s.hostLang, cjkLatinSpace: s.cjkLatinSpace })) as Record<string, unknown> | null;
  } catch (error) {
    if (!isNoText(error)) throw error;
    reply = null;
  }
  if (!reply || typeof reply.text !== 'string' || reply.text === '') {
    queueHighlight(null);
    return { outcome: 'cancelled' };
  }
  const pkg = buildCursorWordPackage(reply, s.scope);
  let p = pkg.projections[s.scope] ?? projectionFromHost(s.scope, reply);
  if (s.showHighlight && p.highlightRect) {
    queueHighlight({ ...p.highlightRect, color: s.color });
    if (state) state.ocrHighlightActive = true;
  } else queueHighlight(null);
  if (s.scope === 'word') {
    const word = wordOf(p.text, p.cursorCharIndex, s.language);
    if (word !== p.text) {
      p = { ...p, text: word };
      pkg.projections.word = p;
    }
    if (state && p.context && p.context !== word) {
      state.selectedWord = word;
      state.translationContext = p.context;
    }
  } else if (state && p.context) state.translationContext = p.context;
  if (state) {
    const entry: CursorWordEntry = {
      activeScope: s.scope,
      package: { ...pkg, activeScope: s.scope },
      showHighlight: s.showHighlight,
      highlightColor: s.color,
      capturePosition: { x: cursor.x, y: cursor.y },
      captureLang: s.hostLang,
      captureCjkLatinSpace: s.cjkLatinSpace,
    };
    state.cursorWord = entry;
  }
  return p.text;
}

export async function cursorCapture(context: ExecutableContext): Promise<string | { outcome: 'cancelled' }> {
  const started = performance.now();
  track('ocr_triggered', { ocr_mode: 'cursor_lookup' });
  const finish = (bucket: string, extra: Record<string, unknown> = {}) => {
    const duration = Math.max(0, Math.round(performance.now() - started));
    track('ocr_completed', {
      ocr_mode: 'cursor_lookup',
      duration_ms: duration,
      duration_bucket: durationBucket(duration),
      result_bucket: bucket,
      has_usable_result: bucket === 'success',
      terminal_reason: bucket === 'canceled' ? 'canceled' : 'completed',
      ...extra,
    });
  };
  try {
    const result = await capture(context);
    finish(typeof result !== 'string' ? 'canceled' : result.trim() ? 'success' : 'no_result');
    return result;
  } catch (error) {
    finish('failed', { error_type: 'cursor_capture_failed' });
    throw error;
  }
}
