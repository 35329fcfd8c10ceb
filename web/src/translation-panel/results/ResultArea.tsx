// The panel body below the input: one card per service of the run in the
// order of the default set, the all-failed notice, the empty state and the
// services skipped for this text.
import { ChevronUp, ListChevronsDownUp, RefreshCw, Repeat, Settings } from 'lucide-react';
import { AnimatePresence, Reorder, useDragControls } from 'motion/react';
import { useEffect, useMemo, useRef, useState } from 'react';
import { FailureView } from '../../shell/components/FailureView';
import { ProductNotice } from '../../shell/components/ProductNotice';
import { useAppTranslation } from '../../shell/i18n';
import { primaryText } from '../../translation-engine/resultItems';
import { panelStore, usePanelStore, type DisplayMode, type ResultEntry } from '../panel-store';
import { useTranslationSlot } from '../slots';
import type { ActionButton } from './ActionRow';
import { writeOrder } from './default-set-rows';
import { ResultCard, type CardHandlers, type CardModel } from './ResultCard';
import { useExecutableRunner } from './use-executable-runner';
import {
  allCardsFailed,
  computeCards,
  computeEmptyState,
  displayableItems,
  isCardCollapsed,
  type CardConfig,
  type DefaultSetRow,
  type HistoryEntryView,
} from './result-area-model';

export interface ResultAreaProps {
  rows: DefaultSetRow[];
  /** The extension of a capability instance ("" when unknown). */
  extensionIdOf: (refKey: string) => string;
  historyEntry: HistoryEntryView | null;
  onOpenSettings: (refKey: string) => void;
  onOpenExtensions: () => void;
  onDisplayModeChange: (refKey: string, mode: DisplayMode) => void;
  onSearchText: (text: string) => void;
}

const DISPLAY_MODES: Array<{ id: DisplayMode; label: string; description: string }> = [
  { id: 'expanded', label: 'translation.cardPref.expanded', description: 'translation.cardPref.expandedDesc' },
  { id: 'collapsed-lazy', label: 'translation.cardPref.collapsedLazy', description: 'translation.cardPref.collapsedLazyDesc' },
  { id: 'collapsed-eager', label: 'translation.cardPref.collapsedEager', description: 'translation.cardPref.collapsedEagerDesc' },
];

function Loader() {
  return (
    <div className="vl-dots-loader" aria-busy="true" role="progressbar">
      <span />
      <span />
      <span />
    </div>
  );
}

export function ResultArea({ rows, extensionIdOf, historyEntry, onOpenSettings, onOpenExtensions, onDisplayModeChange, onSearchText }: ResultAreaProps) {
  const { t } = useAppTranslation();
  const inputText = usePanelStore((s) => s.inputText);
  const sourceLang = usePanelStore((s) => s.sourceLang);
  const targetLang = usePanelStore((s) => s.targetLang);
  const detectedLang = usePanelStore((s) => s.detectedLang);
  const sources = usePanelStore((s) => s.sources);
  const staticConfigs = usePanelStore((s) => s.staticSourceConfigs);
  const filtered = usePanelStore((s) => s.filteredServices);
  const isTranslating = usePanelStore((s) => s.isTranslating);
  const correlationId = usePanelStore((s) => s.correlationId);
  const requestCapabilityInstanceRef = usePanelStore((s) => s.requestCapabilityInstanceRef);
  const activateFiltered = usePanelStore((s) => s.activateFiltered);
  const enterManageMode = usePanelStore((s) => s.enterManageMode);
  const resultSlot = useTranslationSlot('builtin.translation/result-executables');
  const runner = useExecutableRunner('translation-result-area', '[translation-result-area] executable failed');

  const [activated, setActivated] = useState<Set<string>>(new Set());
  const [dragOrder, setDragOrderState] = useState<string[] | null>(null);
  const dragOrderRef = useRef<string[] | null>(null);
  const setDragOrder = (order: string[] | null) => {
    dragOrderRef.current = order;
    setDragOrderState(order);
  };
  const orderTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => void (orderTimer.current && clearTimeout(orderTimer.current)), []);
  const sessionKey = correlationId ?? (historyEntry ? `${historyEntry.sourceId}|${historyEntry.targetLang}` : null);
  const [view, setView] = useState<{ key: string | null; expanded: Set<string>; collapsed: Set<string> }>({ key: sessionKey, expanded: new Set(), collapsed: new Set() });
  const current = view.key === sessionKey ? view : { key: sessionKey, expanded: new Set<string>(), collapsed: new Set<string>() };
  const entryKey = historyEntry ? `${historyEntry.sourceId}|${historyEntry.targetLang}` : null;
  const lastEntryKey = useRef(entryKey);
  useEffect(() => {
    if (lastEntryKey.current !== entryKey) {
      lastEntryKey.current = entryKey;
      setActivated(new Set());
    }
  }, [entryKey]);

  const cards = useMemo(
    () =>
      computeCards({
        staticConfigs,
        rows,
        filtered,
        sources,
        historyEntry,
        activatedForEntry: activated,
        extensionIdOf,
      }),
    [staticConfigs, rows, filtered, sources, historyEntry, activated, extensionIdOf],
  );
  const sessionActive = historyEntry !== null || isTranslating || Object.keys(sources).length > 0;
  const blank = inputText.trim() === '';

  const retry = (card: CardConfig) => requestCapabilityInstanceRef(card.id, { forceRefresh: true });
  const retryAll = () => cards.forEach(retry);

  /** Reverse translation: the text becomes the input and the languages swap. */
  const reverse = (text: string) => {
    const actions = () => panelStore().getState();
    actions().setInput(text);
    if (sourceLang) actions().setLanguages(targetLang, sourceLang);
    else if (detectedLang) actions().setLanguages(targetLang, detectedLang);
    actions().requestTranslate({ translationOrigin: 'manual' });
  };

  if (cards.length > 0 && allCardsFailed(cards, sources, sessionActive)) {
    const withSettings = cards.find((card) => !card.settingsDisabled);
    return (
      <ProductNotice
        notice={{
          id: 'translation-result-all-failed',
          title: t('translation.allFailed'),
          severity: 'error',
          placement: 'page-block',
          lifecycle: 'persistent',
          primaryAction: { id: 'retry-all', label: t('translation.retryAll'), icon: RefreshCw, disabled: blank },
          ...(withSettings ? { secondaryAction: { id: 'open-settings', label: t('common.action.openSettings'), icon: Settings } } : {}),
        }}
        onAction={(id) => (id === 'retry-all' ? retryAll() : withSettings && onOpenSettings(withSettings.ownerRefKey))}
      />
    );
  }

  const toggle = (card: CardConfig, collapsed: boolean, entry: ResultEntry | undefined) => {
    const expanded = new Set(current.expanded);
    const collapsedSet = new Set(current.collapsed);
    if (card.displayMode === 'expanded') {
      if (collapsed) collapsedSet.delete(card.id);
      else collapsedSet.add(card.id);
    } else if (collapsed) {
      if (card.displayMode === 'collapsed-lazy' && (!entry || entry.status === 'idle')) requestCapabilityInstanceRef(card.id);
      expanded.add(card.id);
    } else expanded.delete(card.id);
    setView({ key: sessionKey, expanded, collapsed: collapsedSet });
  };

  const cardModel = (card: CardConfig): CardModel => {
    const entry = sources[card.id];
    const collapsed = isCardCollapsed(card.displayMode, current.expanded.has(card.id), current.collapsed.has(card.id));
    const items = displayableItems(entry);
    const text = primaryText(items) ?? '';
    const status = entry?.status ?? 'idle';
    const slotContext = { card: { id: card.id, extensionId: card.extensionId, ...(items.length ? { result: items } : {}), resultCardId: card.id, text } };
    const actions: ActionButton[] = sessionActive
      ? [
          { id: 'retry', label: t(status === 'error' ? 'translation.retry' : 'translation.retranslate'), icon: RefreshCw, disabled: blank },
          { id: 'reverse', label: t('translation.reverseTranslate'), icon: Repeat, disabled: text === '' },
          ...runner.toSurfaceExecutableButtons(resultSlot?.executables(slotContext) ?? [], card.id),
        ]
      : [];
    return {
      id: card.id,
      sourceName: t(card.name, { defaultValue: card.name }),
      sourceNameSlot: card.settingsDisabled ? undefined : (
        <button type="button" className="vl-link-button" onClick={() => onOpenSettings(card.ownerRefKey)}>
          {t(card.name, { defaultValue: card.name })}
        </button>
      ),
      status,
      collapsed,
      collapseControl: { collapsed, collapseLabel: t('translation.collapse'), expandLabel: t('translation.expand'), onToggle: () => toggle(card, collapsed, entry) },
      onHeaderClick: () => toggle(card, collapsed, entry),
      fromHistory: entry?.fromHistory === true,
      ...(entry?.fromHistory ? { cachedBadge: { label: 'cached', tooltip: t('translation.fromHistory.tooltip'), onRefresh: () => retry(card) } } : {}),
      content:
        sessionActive && !collapsed ? (
          status === 'loading' && items.length === 0 ? (
            <Loader />
          ) : status === 'error' && entry?.failure ? (
            <FailureView failure={entry.failure} onRetry={() => retry(card)} onOpenSettings={() => onOpenSettings(card.ownerRefKey)} />
          ) : status === 'done' && items.length === 0 ? (
            <div className="vl-no-result">{t('translation.noResult')}</div>
          ) : null
        ) : null,
      resultContent:
        sessionActive && !collapsed && items.length > 0
          ? { items, isLoading: status === 'loading', onSearchText, onSearchWord: onSearchText, onActionError: () => {} }
          : null,
      actions,
      preferenceMenu: {
        icon: ListChevronsDownUp,
        label: t('translation.cardPref.expand'),
        items: DISPLAY_MODES.map((mode) => ({ id: mode.id, label: t(mode.label), description: t(mode.description), checked: card.displayMode === mode.id })),
        onSelect: (id) => {
          setView({ key: sessionKey, expanded: new Set([...current.expanded].filter((c) => c !== card.id)), collapsed: new Set([...current.collapsed].filter((c) => c !== card.id)) });
          onDisplayModeChange(card.ownerRefKey, id as DisplayMode);
        },
      },
    };
  };

  const commitOrder = () => {
    if (orderTimer.current) clearTimeout(orderTimer.current);
    orderTimer.current = setTimeout(() => {
      const order = dragOrderRef.current;
      setDragOrder(null);
      if (order) writeOrder(order, '[translation-panel] save result order failed:');
    }, ORDER_COMMIT_MS);
  };

  const onAction = (cardId: string, actionId: string) => {
    const card = cards.find((c) => c.id === cardId);
    if (!card) return;
    if (actionId === 'retry') retry(card);
    else if (actionId === 'reverse') {
      const text = primaryText(displayableItems(sources[cardId]));
      if (text) reverse(text);
    } else {
      const items = displayableItems(sources[cardId]);
      const context = { card: { id: card.id, extensionId: card.extensionId, ...(items.length ? { result: items } : {}), resultCardId: card.id, text: primaryText(items) ?? '' } };
      const executable = resultSlot?.executables(context).find((e) => e.id === actionId);
      if (executable) void runner.runExecutable(card.id, executable);
    }
  };

  const cardHandlers: CardHandlers = {
    onActionSelect: onAction,
    onActionContextMenu: (_cardId, actionId, point) => resultSlot?.contextMenu?.(actionId, point, 'result:executable-context-menu'),
  };

  const skipped = (
    <SkippedServices
      onActivate={(id) => {
        if (entryKey) setActivated(new Set([...activated, id]));
        activateFiltered(id);
      }}
      onOpenSettings={onOpenSettings}
    />
  );

  if (cards.length === 0) {
    const empty = historyEntry || filtered.length > 0 ? null : computeEmptyState(rows);
    const act = () => {
      if (!empty) return;
      if (empty.kind === 'needsConfig') onOpenSettings(empty.rows[0].refKey);
      else if (empty.kind === 'none') onOpenExtensions();
      else enterManageMode();
    };
    const actionLabel = empty?.kind === 'needsConfig' ? 'translation.empty.configure' : empty?.kind === 'none' ? 'translation.empty.add' : 'translation.empty.manage';
    return (
      <div className="vl-result-area vl-result-area--empty">
        {empty ? (
          <button type="button" className="vl-empty-state" onClick={act}>
            <span>{t(`translation.empty.${empty.kind}`, { count: empty.count })}</span>{' '}
            <span className="vl-accent">{t(actionLabel)}</span>
          </button>
        ) : null}
        {skipped}
      </div>
    );
  }

  const ordered = dragOrder ? (dragOrder.map((id) => cards.find((c) => c.id === id)).filter(Boolean) as CardConfig[]) : cards;
  return (
    <div className="vl-result-area" style={{ paddingBottom: filtered.length > 0 ? '3.5rem' : undefined }}>
      <Reorder.Group
        axis="y"
        values={ordered.map((c) => c.id)}
        onReorder={(ids: string[]) => setDragOrder(ids)}
        style={{ display: 'flex', flexDirection: 'column', gap: 8, listStyle: 'none', margin: 0, padding: 0 }}
      >
        <AnimatePresence initial={false}>
          {ordered.map((card) => (
            <DraggableCard key={card.id} card={cardModel(card)} reorderable={!card.settingsDisabled} dragLabel={t('workflow.editor.dragHandle')} handlers={cardHandlers} onDragEnd={commitOrder} />
          ))}
        </AnimatePresence>
      </Reorder.Group>
      {filtered.length > 0 ? <SkippedPopover>{skipped}</SkippedPopover> : null}
    </div>
  );
}

const ORDER_COMMIT_MS = 180;

function DraggableCard({ card, reorderable, dragLabel, handlers, onDragEnd }: { card: CardModel; reorderable: boolean; dragLabel: string; handlers: CardHandlers; onDragEnd: () => void }) {
  const controls = useDragControls();
  return (
    <Reorder.Item
      value={card.id}
      dragListener={false}
      dragControls={controls}
      onDragEnd={onDragEnd}
      layout="position"
      transition={{ duration: 0.15, ease: 'easeOut' }}
      initial={{ opacity: 0 }}
      animate={{ opacity: 1 }}
      exit={{ opacity: 0, y: -10 }}
    >
      <ResultCard card={reorderable ? { ...card, dragHandle: { label: dragLabel, onPointerDown: (event) => controls.start(event) } } : card} handlers={handlers} />
    </Reorder.Item>
  );
}

function SkippedPopover({ children }: { children: React.ReactNode }) {
  const { t } = useAppTranslation();
  const count = usePanelStore((s) => s.filteredServices.length);
  const [open, setOpen] = useState(false);
  useEffect(() => {
    if (count === 0) setOpen(false);
  }, [count]);
  return (
    <div className="vl-skipped-pill" style={{ position: 'sticky', bottom: 8, alignSelf: 'center' }}>
      {open ? <div className="vl-skipped-popover" style={{ width: 360, maxWidth: 'calc(100vw - 24px)', maxHeight: 320, overflowY: 'auto' }}>{children}</div> : null}
      <button type="button" className="vl-pill-button" aria-expanded={open} onClick={() => setOpen(!open)}>
        {t('translation.filtered.inactiveCount', { count })} <ChevronUp size={12} aria-hidden />
      </button>
    </div>
  );
}

function SkippedServices({ onActivate, onOpenSettings }: { onActivate: (id: string) => void; onOpenSettings: (refKey: string) => void }) {
  const { t } = useAppTranslation();
  const filtered = usePanelStore((s) => s.filteredServices);
  if (filtered.length === 0) return null;
  const reasonLabel = (reason: string, field?: string) => {
    if (reason === 'language') return t('translation.filtered.languageNotSupported');
    if (reason === 'history') return t('translation.filtered.notInRecord');
    if (reason === 'condition') return field ? t('translation.filtered.conditionNotMetDetail', { condition: field }) : t('translation.filtered.conditionNotMet');
    return null;
  };
  return (
    <ul className="vl-skipped-list">
      {filtered.map((service) => (
        <li key={service.id} style={{ display: 'flex', gap: 6, alignItems: 'center' }}>
          <button type="button" className="vl-link-button" onClick={() => onOpenSettings(service.ownerRefKey ?? service.id)}>
            {t(service.name, { defaultValue: service.name })}
          </button>
          <span className="vl-muted">{reasonLabel(service.reason, service.conditionField)}</span>
          {service.reason !== 'language' ? (
            <button type="button" className="vl-pill-button" onClick={() => onActivate(service.id)}>
              {t('translation.filtered.activateOnce')}
            </button>
          ) : null}
        </li>
      ))}
    </ul>
  );
}
