// The top of the panel: the text box, the toolbar with the history buttons
// and the input executables, and the language pair.
import { ArrowLeftRight, ChevronLeft, ChevronRight, X } from 'lucide-react';
import { useEffect, useRef, useState, type KeyboardEvent, type PointerEvent } from 'react';
import { commandBus } from '../../command-bus/command-bus';
import { currentWindow } from '../../host';
import { useAppTranslation } from '../../shell/i18n';
import { localGet, localSet, useLocalValue, useStoreValue } from '../../shell/store';
import { reportInteraction } from '../placement/signals';
import { useTranslationSlot } from '../slots';
import { ActionRow, type ActionButton } from '../results/ActionRow';
import { useExecutableRunner } from '../results/use-executable-runner';
import type { HistoryNavigation } from './history-navigation';
import { buildLanguageSections, languageLabel, recordChoice } from './language-sections';
import { LanguageSelector } from './LanguageSelector';

export const AUTO_TRANSLATE_DELAY_MS = 600;
const FIXED_CAP_PX = 400;

export interface InputAreaProps {
  inputText: string;
  sourceLang: string | null;
  targetLang: string;
  detectedLang: string | null;
  detectedBy: string | null;
  detecting: boolean;
  targetJustSwitched: boolean;
  history: HistoryNavigation;
  readOnly: boolean;
  hideLanguagePair: boolean;
  onInputChange: (text: string) => void;
  onTranslate: (options?: { forceRefresh?: boolean }) => void;
  onSwap: () => void;
  /** Whether the swap button has anything to swap (by default: a chosen or detected source language). */
  canSwap?: boolean;
  onSourceChange: (code: string | null) => void;
  onTargetChange: (code: string) => void;
  onDismissWord: () => boolean;
}

/** "Previous (↑)" with "  p / n" while an entry is shown. */
export function historyLabels(t: (key: string) => string, history: Pick<HistoryNavigation, 'entries' | 'currentIndex' | 'current'>) {
  const n = history.entries.length;
  const counter = history.current ? `  ${n - history.currentIndex} / ${n}` : '';
  return {
    back: `${t('translation.prevHistory')}${counter}`,
    forward: history.currentIndex === 0 ? t('translation.backToCurrent') : `${t('translation.nextHistory')}${counter}`,
  };
}

export function InputArea(props: InputAreaProps) {
  const { t, i18n } = useAppTranslation();
  const { history, readOnly } = props;
  const hideInput = useStoreValue<boolean>('translation.hideInputArea') === true;
  const autoTranslate = useStoreValue<boolean>('translation.autoTranslate') === true;
  const heightMode = useStoreValue<string>('translation.inputHeightMode') === 'dynamic' ? 'dynamic' : 'fixed';
  const minRows = useStoreValue<number>('translation.inputMinRows') || 2;
  const maxRows = useStoreValue<number>('translation.inputMaxRows') || 4;
  const rememberSize = useStoreValue<boolean>('translation.rememberInputSize') === true;
  const usage = (useLocalValue<Record<string, number>>('local.translation.langUsage') ?? {}) as Record<string, number>;
  const recentSource = (useLocalValue<string[]>('local.translation.recentSourceLangs') ?? []) as string[];
  const recentTarget = (useLocalValue<string[]>('local.translation.recentTargetLangs') ?? []) as string[];
  const inputSlot = useTranslationSlot('builtin.translation/input-executables');
  const runner = useExecutableRunner('translation-input-area', '[translation-input-area] executable failed');
  const box = useRef<HTMLTextAreaElement>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const [height, setHeight] = useState<number | null>(() =>
    heightMode === 'fixed' && rememberSize ? (localGet<number | null>('local.translation.inputHeight') ?? null) : null,
  );
  const [flash, setFlash] = useState(false);

  const cancelTimer = () => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
  };
  useEffect(() => cancelTimer, []);
  useEffect(() => {
    if (heightMode === 'dynamic') setHeight(null);
  }, [heightMode]);
  useEffect(() => {
    if (heightMode === 'dynamic' && props.inputText === '') setHeight(null);
  }, [heightMode, props.inputText]);
  useEffect(() => {
    if (readOnly) return;
    box.current?.focus();
    let stop: (() => void) | null = null;
    currentWindow()
      .onFocusChanged((focused) => focused && box.current?.focus())
      .then((s) => (stop = s))
      .catch(() => {});
    return () => stop?.();
  }, [readOnly]);
  useEffect(() => {
    if (!props.targetJustSwitched) return;
    setFlash(true);
    const id = setTimeout(() => setFlash(false), 600);
    return () => clearTimeout(id);
  }, [props.targetJustSwitched]);

  const change = (text: string) => {
    props.onInputChange(text);
    cancelTimer();
    if (autoTranslate && text.trim().length >= 1) timer.current = setTimeout(() => props.onTranslate(), AUTO_TRANSLATE_DELAY_MS);
  };

  const keyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (readOnly) return;
    const el = event.currentTarget;
    const noSelection = el.selectionStart === el.selectionEnd;
    if (event.key === 'Enter' && !event.shiftKey) {
      event.preventDefault();
      cancelTimer();
      commandBus
        .execute('translate.panel.submit', { forceRefresh: event.ctrlKey || event.metaKey })
        .catch((error) => console.warn('[translate.panel.submit]', error));
    } else if (event.key === 'ArrowUp' && !event.altKey && !event.ctrlKey && !event.metaKey && noSelection && el.selectionStart === 0 && history.canGoBack) {
      event.preventDefault();
      void history.goBack();
    } else if (event.key === 'ArrowDown' && !event.altKey && !event.ctrlKey && !event.metaKey && noSelection && el.selectionEnd === el.value.length && history.canGoForward) {
      event.preventDefault();
      void history.goForward();
    } else if (event.key === 'Escape') {
      event.preventDefault();
      if (props.onDismissWord()) return;
      if (props.inputText !== '') change('');
      else void currentWindow().hide().catch(() => {});
    }
  };

  const startDrag = (event: PointerEvent<HTMLDivElement>) => {
    const el = box.current;
    if (!el) return;
    const style = getComputedStyle(el);
    const lineHeight = parseFloat(style.lineHeight) || 20;
    const chrome = parseFloat(style.paddingTop) + parseFloat(style.paddingBottom) + parseFloat(style.borderTopWidth) + parseFloat(style.borderBottomWidth) || 0;
    const before = height;
    const startHeight = height ?? el.offsetHeight;
    const startY = event.clientY;
    let latest = startHeight;
    const target = event.currentTarget;
    target.setPointerCapture?.(event.pointerId);
    const move = (e: Event) => {
      const { clientY } = e as globalThis.PointerEvent;
      const raw = startHeight + (clientY - startY);
      const rows = Math.max(1, Math.round((raw - chrome) / lineHeight));
      latest = rows * lineHeight + chrome;
      if (heightMode === 'fixed') latest = Math.min(FIXED_CAP_PX, latest);
      setHeight(latest);
    };
    const end = (commit: boolean) => {
      target.removeEventListener('pointermove', move);
      if (!commit) {
        setHeight(before);
        return;
      }
      if (heightMode === 'fixed' && rememberSize) void localSet('local.translation.inputHeight', latest).catch(() => {});
    };
    target.addEventListener('pointermove', move);
    target.addEventListener('pointerup', () => end(true), { once: true });
    target.addEventListener('pointercancel', () => end(false), { once: true });
  };

  const labels = historyLabels(t, history);
  const historyButtons: ActionButton[] = [
    { id: 'history-back', label: labels.back, icon: ChevronLeft, disabled: readOnly || !history.canGoBack },
    { id: 'history-forward', label: labels.forward, icon: ChevronRight, disabled: readOnly || !history.canGoForward },
    ...runner.toSurfaceExecutableButtons(inputSlot?.executables({ text: props.inputText }) ?? [], null).map((b) => ({ ...b, disabled: readOnly || b.disabled })),
  ];
  const selectToolbar = (id: string) => {
    if (id === 'history-back') void history.goBack();
    else if (id === 'history-forward') void history.goForward();
    else {
      const executable = inputSlot?.executables({ text: props.inputText }).find((e) => e.id === id);
      if (executable && !readOnly) void runner.runExecutable(null, executable);
    }
  };

  const choose = (side: 'source' | 'target', code: string) => {
    if (readOnly) return;
    if (code !== 'auto') {
      const key = side === 'source' ? 'local.translation.recentSourceLangs' : 'local.translation.recentTargetLangs';
      const next = recordChoice(usage, side === 'source' ? recentSource : recentTarget, code);
      void localSet('local.translation.langUsage', next.usage).catch(() => {});
      void localSet(key, next.recent).catch(() => {});
    }
    if (side === 'source') props.onSourceChange(code === 'auto' ? null : code);
    else props.onTargetChange(code);
  };

  const ui = i18n.language ?? 'en';
  const detectorName = props.detectedBy === 'builtin' ? t('translation.detectedByBuiltin') : (props.detectedBy ?? undefined);
  const autoOption = { value: 'auto', label: t('translation.auto'), ...(detectorName ? { subLabel: detectorName } : {}), keywords: ['auto'] };
  const sourceLabel = props.sourceLang ? languageLabel(props.sourceLang) : props.detectedLang ? languageLabel(props.detectedLang) : t('translation.auto');
  const rowHeight = (n: number) => `calc(${n} * 1.625em + 0.75rem + 2px)`;
  const boxStyle =
    height !== null
      ? { height }
      : heightMode === 'fixed'
        ? { height: rowHeight(2) }
        : { minHeight: rowHeight(minRows), maxHeight: rowHeight(maxRows), fieldSizing: 'content' as const };

  return (
    <div className="vl-input-area">
      {!hideInput ? (
        <div className="vl-input-area__box" style={{ position: 'relative' }}>
          <textarea
            ref={box}
            className="vl-textarea"
            // Only an empty box carries the hint: WebKitGTK kept painting it beside short text in a box sized to its content.
            placeholder={props.inputText === '' ? t('translation.inputPlaceholder') : undefined}
            value={props.inputText}
            readOnly={readOnly}
            onChange={(e) => change(e.target.value)}
            onKeyDown={keyDown}
            style={{ width: '100%', resize: 'none', lineHeight: 1.625, ...boxStyle }}
          />
          {props.inputText !== '' && !readOnly ? (
            <button type="button" aria-label={t('translation.clearInput')} style={{ position: 'absolute', top: 4, right: 4 }} onClick={() => (change(''), box.current?.focus())}>
              <X size={12} aria-hidden />
            </button>
          ) : null}
          {!readOnly ? <div role="separator" aria-label={t('translation.resizeInput')} className="vl-input-area__handle" onPointerDown={startDrag} style={{ height: 6, cursor: 'ns-resize' }} /> : null}
        </div>
      ) : null}
      <div className="vl-input-area__toolbar" style={{ display: 'flex', alignItems: 'center', gap: 4 }}>
        <div style={{ flex: 1, minWidth: 0 }}>
          <ActionRow
            actions={historyButtons}
            onSelect={selectToolbar}
            onContextMenu={(id, point) => inputSlot?.contextMenu?.(id, point, 'input:executable-context-menu')}
            interactionToken="input:input-actions"
            onInteraction={(token, open) => reportInteraction('pointer', open, token)}
          />
        </div>
        {!props.hideLanguagePair ? (
          <div className="vl-language-pair" style={{ display: 'flex', alignItems: 'center' }}>
            <LanguageSelector
              label={sourceLabel}
              ariaLabel={t('terms.sourceLanguage')}
              value={props.sourceLang}
              sections={buildLanguageSections({ usage, recent: recentSource, uiLanguage: ui, autoOption })}
              detecting={props.detecting && props.sourceLang === null}
              detected={props.sourceLang === null && props.detectedLang !== null}
              disabled={readOnly}
              onChange={(code) => choose('source', code)}
              onOpenChange={(open) => reportInteraction('pointer', open, 'input:language-source')}
            />
            <button
              type="button"
              aria-label={t('translation.swap')}
              title={t('translation.swap')}
              disabled={readOnly || !(props.canSwap ?? (props.sourceLang !== null || props.detectedLang !== null))}
              onClick={props.onSwap}
            >
              <ArrowLeftRight size={12} aria-hidden />
            </button>
            <LanguageSelector
              label={languageLabel(props.targetLang)}
              ariaLabel={t('terms.targetLanguage')}
              value={props.targetLang}
              sections={buildLanguageSections({ usage, recent: recentTarget, uiLanguage: ui })}
              disabled={readOnly}
              flash={flash}
              onChange={(code) => choose('target', code)}
              onOpenChange={(open) => reportInteraction('pointer', open, 'input:language-target')}
            />
          </div>
        ) : null}
      </div>
    </div>
  );
}
