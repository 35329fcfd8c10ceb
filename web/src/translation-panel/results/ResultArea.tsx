// The panel body below the input: one card per service of the run in the
// order of the default set, the all-failed notice, the empty state and the
// services skipped for this text.
import { ChevronUp, ListChevronsDownUp, RefreshCw, Repeat, Settings } from 'lucide-react';
import { AnimatePresence, LayoutGroup, Reorder, useDragControls } from 'motion/react';
import { createPortal } from 'react-dom';
import { memo, useEffect, useLayoutEffect, useMemo, useRef, useState, type MutableRefObject } from 'react';
import { FailureView } from '../../shell/components/FailureView';
import { ProductNotice } from '../../shell/components/ProductNotice';
import { useAppTranslation } from '../../shell/i18n';
import { primaryText } from '../../translation-engine/resultItems';
import { panelStore, usePanelStore, type DisplayMode, type ResultEntry } from '../panel-store';
import { useTranslationSlot, type SlotImplementation } from '../slots';
import type { ActionButton } from './ActionRow';
import type { ExecutableRunner } from './executable-runner';
import { writeOrder } from './default-set-rows';
import { cardPaintStamps } from './paint-stamps';
import { cardAudioController, notifyCardActionError } from './card-audio';
import { ResultCard, type CardHandlers, type CardModel } from './ResultCard';
import { useExecutableRunner, useRunnerChanges } from './use-executable-runner';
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
  /**
   * Where the "capabilities not used" pill goes: a strip below the scrolled
   * results, so that it never lies over a card's text. Inline when absent.
   */
  pillHost?: HTMLElement | null;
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

export function ResultArea({ rows, extensionIdOf, historyEntry, onOpenSettings, onOpenExtensions, onDisplayModeChange, onSearchText, pillHost }: ResultAreaProps) {
  const { t } = useAppTranslation();
  const inputText = usePanelStore((s) => s.inputText);
  const sourceLang = usePanelStore((s) => s.sourceLang);
  const targetLang = usePanelStore((s) => s.targetLang);
  const detectedLang = usePanelStore((s) => s.detectedLang);
  // Which services have an entry, not the entries themselves: a streamed
  // chunk re-renders its own card, not this area and every card beside it.
  const sourceIdList = usePanelStore((s) => Object.keys(s.sources).join('\u0000'));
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

  const sources = useMemo(() => (sourceIdList === '' ? {} : Object.fromEntries(sourceIdList.split('\u0000').map((id) => [id, true]))), [sourceIdList]);
  const sessionActive = historyEntry !== null || isTranslating || sourceIdList !== '';
  // Without a run, a history entry or a shown session there is nothing a
  // card could end with: the panel shows no empty card shells.
  const cards = useMemo(
    () =>
      !sessionActive
        ? []
        : computeCards({
        staticConfigs,
        rows,
        filtered,
        sources,
        historyEntry,
        activatedForEntry: activated,
        extensionIdOf,
      }),
    [sessionActive, staticConfigs, rows, filtered, sources, historyEntry, activated, extensionIdOf],
  );
  const blank = inputText.trim() === '';
  const dragLabel = t('workflow.editor.dragHandle');
  // What every card shows alike: a card re-renders when these, its own
  // configuration, its results or its collapsed state change, not when
  // another service's results stream in.
  const shared = useMemo<SharedCardInputs>(
    () => ({ t, sessionActive, settled: sessionActive && !isTranslating, blank, resultSlot, runner, dragLabel }),
    [t, sessionActive, isTranslating, blank, resultSlot, runner, dragLabel],
  );
  const live = useRef<LiveCardActions | null>(null);
  const allFailed = usePanelStore((s) => cards.length > 0 && allCardsFailed(cards, s.sources, sessionActive));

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

  if (allFailed) {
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

  const collapsedOf = (card: CardConfig) => isCardCollapsed(card.displayMode, current.expanded.has(card.id), current.collapsed.has(card.id));
  const cardById = (id: string) => cards.find((c) => c.id === id);

  // A card that did not re-render keeps the handlers of its last render; they
  // act on this render's view and results through `live`, never on stale ones.
  live.current = {
    toggle: (id) => {
      const card = cardById(id);
      if (card) toggle(card, collapsedOf(card), panelStore().getState().sources[id]);
    },
    retry: (id) => {
      const card = cardById(id);
      if (card) retry(card);
    },
    openSettings: (refKey) => onOpenSettings(refKey),
    searchText: (text) => onSearchText(text),
    selectDisplayMode: (id, mode) => {
      const card = cardById(id);
      if (!card) return;
      setView({ key: sessionKey, expanded: new Set([...current.expanded].filter((c) => c !== id)), collapsed: new Set([...current.collapsed].filter((c) => c !== id)) });
      onDisplayModeChange(card.ownerRefKey, mode);
    },
    action: (cardId, actionId) => onAction(cardId, actionId),
    contextMenu: (actionId, point) => resultSlot?.contextMenu?.(actionId, point, 'result:executable-context-menu'),
    commitOrder: () => commitOrder(),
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
      const text = primaryText(displayableItems(panelStore().getState().sources[cardId]));
      if (text) reverse(text);
    } else {
      const items = displayableItems(panelStore().getState().sources[cardId]);
      const context = { card: { id: card.id, extensionId: card.extensionId, ...(items.length ? { result: items } : {}), resultCardId: card.id, text: primaryText(items) ?? '' } };
      const executable = resultSlot?.executables(context).find((e) => e.id === actionId);
      if (executable) void runner.runExecutable(card.id, executable);
    }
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
    <div className="vl-result-area" style={{ paddingBottom: filtered.length > 0 && !pillHost ? '3.5rem' : undefined }}>
      {/* A card that re-renders has the other cards measured too, so those it pushes still slide into place. */}
      <LayoutGroup>
        <Reorder.Group
          axis="y"
          values={ordered.map((c) => c.id)}
          onReorder={(ids: string[]) => setDragOrder(ids)}
          style={{ display: 'flex', flexDirection: 'column', gap: 8, listStyle: 'none', margin: 0, padding: 0 }}
        >
          <AnimatePresence initial={false}>
            {ordered.map((card) => (
              <DraggableCard key={card.id} card={card} collapsed={collapsedOf(card)} shared={shared} live={live} />
            ))}
          </AnimatePresence>
        </Reorder.Group>
      </LayoutGroup>
      {filtered.length > 0 ? (pillHost ? createPortal(<SkippedPopover>{skipped}</SkippedPopover>, pillHost) : <SkippedPopover>{skipped}</SkippedPopover>) : null}
    </div>
  );
}

const ORDER_COMMIT_MS = 180;

interface SharedCardInputs {
  t: ReturnType<typeof useAppTranslation>['t'];
  sessionActive: boolean;
  /** The run has ended (or a stored result is shown): no more answers are coming unless asked for. */
  settled: boolean;
  blank: boolean;
  resultSlot: SlotImplementation | undefined;
  runner: ExecutableRunner;
  dragLabel: string;
}

/** The result area's handlers as of its latest render, by card id. */
interface LiveCardActions {
  toggle: (cardId: string) => void;
  retry: (cardId: string) => void;
  openSettings: (refKey: string) => void;
  searchText: (text: string) => void;
  selectDisplayMode: (cardId: string, mode: DisplayMode) => void;
  action: (cardId: string, actionId: string) => void;
  contextMenu: (actionId: string, point: { x: number; y: number }) => void;
  commitOrder: () => void;
}

type LiveRef = MutableRefObject<LiveCardActions | null>;

function cardModel(card: CardConfig, entry: ResultEntry | undefined, collapsed: boolean, shared: SharedCardInputs, live: LiveRef): CardModel {
  const { t, sessionActive, blank, resultSlot, runner } = shared;
  const items = displayableItems(entry);
  const text = primaryText(items) ?? '';
  const status = entry?.status ?? 'idle';
  // A service the ended run never started (a fallback that was not needed, a
  // member outside the run's services) ends as "No results", not as a blank
  // card; a card that starts only when expanded waits for the user.
  const neverStarted = shared.settled && status === 'idle' && items.length === 0 && !entry?.failure && card.displayMode !== 'collapsed-lazy';
  const retry = () => live.current?.retry(card.id);
  const openSettings = () => live.current?.openSettings(card.ownerRefKey);
  const toggle = () => live.current?.toggle(card.id);
  const searchText = (value: string) => live.current?.searchText(value);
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
    ...(card.extensionId ? { sourceIcon: { icon: `${card.extensionId}#icon`, fallbackText: '' } } : {}),
    sourceNameSlot: card.settingsDisabled ? undefined : (
      <button type="button" className="vl-link-button" onClick={openSettings}>
        {t(card.name, { defaultValue: card.name })}
      </button>
    ),
    status,
    collapsed,
    collapseControl: { collapsed, collapseLabel: t('translation.collapse'), expandLabel: t('translation.expand'), onToggle: toggle },
    onHeaderClick: toggle,
    fromHistory: entry?.fromHistory === true,
    ...(entry?.fromHistory ? { cachedBadge: { label: 'cached', tooltip: t('translation.fromHistory.tooltip'), onRefresh: retry } } : {}),
    content:
      sessionActive && !collapsed ? (
        status === 'loading' && items.length === 0 ? (
          <Loader />
        ) : status === 'error' && entry?.failure ? (
          <FailureView failure={entry.failure} onRetry={retry} onOpenSettings={openSettings} />
        ) : (status === 'done' || neverStarted) && items.length === 0 ? (
          <div className="vl-no-result">{t('translation.noResult')}</div>
        ) : null
      ) : null,
    resultContent:
      sessionActive && !collapsed && items.length > 0
        ? {
            items,
            isLoading: status === 'loading',
            audio: cardAudioController(card.extensionId),
            onSearchText: searchText,
            onSearchWord: searchText,
            onActionError: (error, context) => notifyCardActionError(error, context, shared.t),
          }
        : null,
    actions,
    preferenceMenu: {
      icon: ListChevronsDownUp,
      label: t('translation.cardPref.expand'),
      items: DISPLAY_MODES.map((mode) => ({ id: mode.id, label: t(mode.label), description: t(mode.description), checked: card.displayMode === mode.id })),
      onSelect: (id) => live.current?.selectDisplayMode(card.id, id as DisplayMode),
    },
  };
}

interface DraggableCardProps {
  card: CardConfig;
  collapsed: boolean;
  shared: SharedCardInputs;
  live: LiveRef;
}

const sameCardConfig = (a: CardConfig, b: CardConfig) =>
  a === b || (Object.keys(a).length === Object.keys(b).length && (Object.keys(a) as Array<keyof CardConfig>).every((key) => a[key] === b[key]));

// Memoised, and reading its own entry: while services stream, each result
// re-renders only its own card.
const DraggableCard = memo(
  function DraggableCard({ card, collapsed, shared, live }: DraggableCardProps) {
    const entry = usePanelStore((s) => s.sources[card.id]);
    const controls = useDragControls();
    useRunnerChanges(shared.runner);
    const handlers = useMemo<CardHandlers>(
      () => ({
        onActionSelect: (cardId, actionId) => live.current?.action(cardId, actionId),
        onActionContextMenu: (_cardId, actionId, point) => live.current?.contextMenu(actionId, point),
      }),
      [live],
    );
    const model = cardModel(card, entry, collapsed, shared, live);
    useLayoutEffect(() => stampFirstPaint(card.id), [card.id, entry, collapsed, shared]);
    const reorderable = !card.settingsDisabled;
    return (
      <Reorder.Item
        value={card.id}
        dragListener={false}
        dragControls={controls}
        onDragEnd={() => live.current?.commitOrder()}
        layout="position"
        transition={{ duration: 0.15, ease: 'easeOut' }}
        initial={{ opacity: 0 }}
        animate={{ opacity: 1 }}
        exit={{ opacity: 0, y: -10 }}
      >
        <ResultCard card={reorderable ? { ...model, dragHandle: { label: shared.dragLabel, onPointerDown: (event) => controls.start(event) } } : model} handlers={handlers} />
      </Reorder.Item>
    );
  },
  (before, after) =>
    before.collapsed === after.collapsed &&
    before.shared === after.shared &&
    before.live === after.live &&
    sameCardConfig(before.card, after.card),
);

/** Notes the card's result text as this commit left it on the page, for the paint stamp of the run. */
function stampFirstPaint(cardId: string): void {
  const correlationId = panelStore().getState().correlationId;
  if (!cardPaintStamps.wants(correlationId, cardId)) return;
  const node = document.querySelector(`[data-card-id="${cardId.replace(/["\\]/g, '\\$&')}"] .vl-result-content`);
  const text = node?.textContent?.trim() ?? '';
  if (text !== '') cardPaintStamps.note(correlationId, cardId, text);
}

function SkippedPopover({ children }: { children: React.ReactNode }) {
  const { t } = useAppTranslation();
  const count = usePanelStore((s) => s.filteredServices.length);
  const [open, setOpen] = useState(false);
  useEffect(() => {
    if (count === 0) setOpen(false);
  }, [count]);
  return (
    <div className="vl-skipped-pill">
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
