// The panel below the title bar: the input area, the word token strip and
// the result area (the default-set editor in management mode), wired to the
// panel state store.
import { useCallback, useEffect, useRef, useState, type FocusEvent } from 'react';
import { useShallow } from 'zustand/react/shallow';
import { capabilityInstanceIndex } from '../extension-host/service';
import { ScrollArea } from '../shell/components/ScrollArea';
import { instanceGetAll } from '../shell/instances';
import { isLanguagePairSupported, type LanguageDeclaration } from '../translation-engine/stages';
import { storeGet, useStoreValue } from '../shell/store';
import { registerSubmitHandler } from './commands/apply-handlers';
import { ClipboardMonitor } from './clipboard/clipboard-monitor';
import { InputArea } from './input/InputArea';
import { swappedLanguages } from './input/swap';
import { entryKey, type AggregatedEntry, type HistoryNavigation } from './input/history-navigation';
import { WordTokenStrip } from './input/WordTokenStrip';
import { openExtensionsPage, openProviderSettings } from './open-settings';
import { panelStore, usePanelStore, type FilteredSource, type ResultEntry } from './panel-store';
import { reportInteraction } from './placement/signals';
import { useDefaultSetRows, useTranslationProviders, writeDisplayMode } from './results/default-set-rows';
import { DefaultSetEditor } from './results/DefaultSetEditor';
import { ResultArea } from './results/ResultArea';
import { skippedForHistoryEntry } from './results/result-area-model';
import { startLagReport } from './results/lag-report';
import type { AutoResizeController } from './window/auto-resize-controller';

const actions = () => panelStore().getState();

function sourcesOfEntry(entry: AggregatedEntry): Record<string, ResultEntry> {
  const sources: Record<string, ResultEntry> = {};
  for (const service of entry.services) {
    const key = service.capabilityInstanceRefKey ?? service.providerRefKey;
    if (!key) continue;
    sources[key] =
      service.status === 'error'
        ? { status: 'error', results: service.resultItems ?? [], failure: service.failure ?? { message: 'translation.error.unknown' }, fromHistory: true }
        : {
            status: 'done',
            results: service.resultItems ?? (service.resultText ? [{ type: 'text', text: service.resultText }] : []),
            failure: null,
            fromHistory: true,
          };
  }
  return sources;
}

export function PanelBody({ history, controller }: { history: HistoryNavigation; controller: AutoResizeController }) {
  // Only what the body itself shows: streamed results re-render the result
  // area, not the input area above it.
  const s = usePanelStore(
    useShallow((state) => ({
      inputText: state.inputText,
      sourceLang: state.sourceLang,
      targetLang: state.targetLang,
      detectedLang: state.detectedLang,
      detectedBy: state.detectedBy,
      targetLangJustSwitched: state.targetLangJustSwitched,
      isTranslating: state.isTranslating,
      correlationId: state.correlationId,
      isManageMode: state.isManageMode,
      showTokenMode: state.showTokenMode,
      activeWords: state.activeWords,
    })),
  );
  const providers = useTranslationProviders();
  const rows = useDefaultSetRows(providers);
  const scroller = useRef<HTMLDivElement | null>(null);
  const scrollTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const translate = useCallback(
    (options: { forceRefresh?: boolean } = {}) => {
      if (actions().isTranslating) actions().requestCancel();
      if (history.current) void history.resetToLatest();
      actions().requestTranslate({ ...(options.forceRefresh ? { forceRefresh: true } : {}), translationOrigin: 'manual' });
    },
    [history],
  );
  useEffect(() => registerSubmitHandler(translate), [translate]);

  useEffect(() => {
    const monitor = new ClipboardMonitor();
    monitor.mount();
    return () => monitor.unmount();
  }, []);

  useEffect(() => {
    controller.registerMeasure(() => {
      const el = scroller.current;
      if (!el) return 0;
      const children = Array.from(el.children).reduce((sum, child) => sum + (child as HTMLElement).offsetHeight, 0);
      return window.innerHeight - el.clientHeight + children + 2;
    });
    return () => controller.registerMeasure(null);
  }, [controller]);

  useEffect(() => {
    if (!s.isTranslating || !s.correlationId) return;
    return startLagReport(s.correlationId);
  }, [s.isTranslating, s.correlationId]);

  // A history entry chosen in the input area fills the panel from its stored records.
  const shown = history.current;
  useEffect(() => {
    if (!shown) return;
    const state = actions();
    const alreadyShown =
      state.inputText === shown.sourceText &&
      state.targetLang === shown.targetLang &&
      shown.services.every((svc) => (svc.capabilityInstanceRefKey ?? svc.providerRefKey ?? '') in state.sources);
    if (alreadyShown) return;
    state.requestCancel();
    state.setInput(shown.sourceText);
    actions().setLanguages(shown.sourceLang, shown.targetLang, { persist: false });
    const skipped = skippedForHistoryEntry(
      shown,
      rows,
      capabilityInstanceIndex.all,
      (instanceId) => instanceGetAll().some((i) => i.instanceId === instanceId),
      (languages, source, target) => isLanguagePairSupported(languages as LanguageDeclaration, source, target),
    );
    // A restored entry also lists services it has no record of as skipped for "history".
    const filteredServices = skipped as unknown as FilteredSource[];
    panelStore().setState({ sources: sourcesOfEntry(shown), staticSourceConfigs: [], correlationId: null, filteredServices, pendingActivationIds: new Set() });
    // Only a newly shown entry refills the panel.
  }, [shown ? entryKey(shown) : null]);

  const emptied = useRef(history.emptyVersion);
  useEffect(() => {
    if (emptied.current === history.emptyVersion) return;
    emptied.current = history.emptyVersion;
    actions().requestCancel();
    actions().setInput('');
    panelStore().setState({ sources: {}, staticSourceConfigs: [], correlationId: null, filteredServices: [], pendingActivationIds: new Set() });
  }, [history.emptyVersion]);

  const sessionKey = s.correlationId ?? (shown ? entryKey(shown) : null);
  useEffect(() => {
    scroller.current?.scrollTo?.({ top: 0 });
  }, [sessionKey]);

  const leaveHistory = () => {
    if (history.current) void history.resetToLatest();
  };
  const alternateTargetLang = useStoreValue<string>('translation.alternateTargetLang');
  const canSwap = swappedLanguages({ ...s, alternateTargetLang }) !== null;
  const swap = () => {
    const st = actions();
    const next = swappedLanguages({ ...st, alternateTargetLang: storeGet<string>('translation.alternateTargetLang') });
    if (!next) return;
    st.setLanguages(next.source, next.target);
    leaveHistory();
    actions().requestTranslate({ translationOrigin: 'manual' });
  };

  // Focus counts as the user's only while the window itself has it: the text
  // box takes the focus on mount, also in a hidden window.
  useEffect(() => {
    const blur = () => {
      for (const kind of ['focus', 'input', 'selection']) reportInteraction(kind, false, `panel:${kind}`);
      reportInteraction('focus', false, 'titlebar:focus');
    };
    window.addEventListener('blur', blur);
    return () => window.removeEventListener('blur', blur);
  }, []);

  const focusIn = (event: FocusEvent) => {
    if (!document.hasFocus()) return;
    const target = event.target as HTMLElement;
    reportInteraction('focus', true, 'panel:focus');
    reportInteraction('input', target.tagName === 'INPUT' || target.tagName === 'TEXTAREA' || target.isContentEditable, 'panel:input');
  };
  const focusOut = (event: FocusEvent) => {
    if (event.currentTarget.contains(event.relatedTarget as Node | null)) return;
    for (const kind of ['focus', 'input', 'selection']) reportInteraction(kind, false, `panel:${kind}`);
  };
  const onScroll = () => {
    reportInteraction('scroll', true, 'panel:scroll');
    if (scrollTimer.current) clearTimeout(scrollTimer.current);
    scrollTimer.current = setTimeout(() => reportInteraction('scroll', false, 'panel:scroll'), 400);
  };
  const openSettings = (refKey: string) => void openProviderSettings(refKey, providers).catch((error) => console.warn('[translation-panel] open settings failed', error));
  const showTokens = !s.isManageMode && s.showTokenMode && /\s/.test(s.inputText.trim());
  const [pillHost, setPillHost] = useState<HTMLDivElement | null>(null);

  return (
    <div
      className="vl-panel-body"
      style={{ display: 'flex', flexDirection: 'column', minHeight: 0, flex: 1 }}
      onFocus={focusIn}
      onBlur={focusOut}
      onPointerEnter={() => reportInteraction('pointer', true, 'panel:pointer')}
      onPointerLeave={() => reportInteraction('pointer', false, 'panel:pointer')}
    >
      <InputArea
        inputText={s.inputText}
        sourceLang={s.sourceLang}
        targetLang={s.targetLang}
        detectedLang={s.detectedLang}
        detectedBy={s.detectedBy}
        detecting={s.isTranslating && s.sourceLang === null && s.detectedLang === null && s.inputText.trim() !== ''}
        targetJustSwitched={s.targetLangJustSwitched}
        history={history}
        readOnly={s.isManageMode}
        hideLanguagePair={s.isManageMode}
        onInputChange={(text) => {
          if (text.trim() === '' && history.current) void history.resetToLatest();
          actions().setInput(text);
        }}
        onTranslate={translate}
        onSwap={swap}
        canSwap={canSwap}
        onSourceChange={(code) => {
          const st = actions();
          if (code !== null && code === st.targetLang) return swap();
          st.setLanguages(code, st.targetLang);
          leaveHistory();
          actions().requestTranslate({ translationOrigin: 'manual' });
        }}
        onTargetChange={(code) => {
          const st = actions();
          if (code === (st.sourceLang ?? st.detectedLang)) return swap();
          st.setLanguages(st.sourceLang, code);
          leaveHistory();
          actions().requestTranslate({ translationOrigin: 'manual' });
        }}
        onDismissWord={() => {
          if (actions().activeWords.length === 0) return false;
          actions().dismissWord();
          return true;
        }}
      />
      {showTokens ? (
        <WordTokenStrip
          text={s.inputText}
          activeWords={s.activeWords}
          onLookup={(words) => actions().requestLookupWords(words, { translationOrigin: 'manual' })}
          onDismiss={() => actions().dismissWord()}
        />
      ) : null}
      <ScrollArea className="vl-panel-results" viewportRef={(el) => void (scroller.current = el)} onScroll={onScroll}>
        {s.isManageMode ? (
          <DefaultSetEditor rows={rows} onOpenSettings={openSettings} />
        ) : (
          <ResultArea
            rows={rows}
            extensionIdOf={capabilityExtension}
            historyEntry={shown}
            onOpenSettings={openSettings}
            onOpenExtensions={() => void openExtensionsPage().catch(() => {})}
            onDisplayModeChange={(refKey, mode) => writeDisplayMode(refKey, mode, true)}
            onSearchText={(text) => {
              leaveHistory();
              actions().setInput(text);
              actions().requestTranslate({ translationOrigin: 'manual' });
            }}
            pillHost={pillHost}
          />
        )}
      </ScrollArea>
      <div ref={setPillHost} className="vl-skipped-strip" />
    </div>
  );
}

function capabilityExtension(refKey: string): string {
  return capabilityInstanceIndex.all.find((entry) => entry.capabilityInstanceRefKey === refKey)?.extensionId ?? '';
}
