// What the result area shows, as pure functions of the store, the default
// set and the known translation providers: the cards in order, whether every
// card failed, the empty state, and each card's collapsed state.
import { parseCapabilityRefKey } from '../../shell/instances/refs';
import { hasUsableResults, isResultItemVisible } from '../../translation-engine/resultItems';
import type { CapabilityProvider, DefaultSet } from '../../translation-engine/targets';
import type { DisplayMode, FilteredSource, ResultEntry, ResultItem, StaticSourceConfig } from '../panel-store';

export type RowStatus = 'ready' | 'missing-config' | 'missing-provider' | 'unavailable';

export interface DefaultSetRow {
  index: number;
  refKey: string;
  label: string;
  icon: string | null;
  status: RowStatus;
  unavailableReason?: string;
  enabled: boolean;
  effective: boolean;
  displayMode: DisplayMode;
  member: boolean;
  provider: CapabilityProvider | null;
}

export interface CardConfig {
  id: string;
  ownerRefKey: string;
  instanceId?: string;
  name: string;
  extensionId: string;
  enabled: true;
  displayMode: DisplayMode;
  order: number;
  settingsDisabled: boolean;
}

const DISPLAY_MODES: DisplayMode[] = ['expanded', 'collapsed-lazy', 'collapsed-eager'];
const asDisplayMode = (value: unknown): DisplayMode => (DISPLAY_MODES.includes(value as DisplayMode) ? (value as DisplayMode) : 'expanded');

/** The default set's members against the translation providers, then the providers that are not members. */
export function buildDefaultSetRows(set: DefaultSet, providers: CapabilityProvider[]): DefaultSetRow[] {
  const translation = providers.filter((p) => p.capability === 'translation');
  const byKey = new Map<string, CapabilityProvider>();
  for (const provider of translation) {
    byKey.set(provider.capabilityInstanceRefKey, provider);
    byKey.set(provider.refKey, provider);
  }
  const seen = new Set<string>();
  const rows: DefaultSetRow[] = [];
  set.members.forEach((member, index) => {
    if (seen.has(member.capabilityInstanceRefKey)) return;
    seen.add(member.capabilityInstanceRefKey);
    const provider = byKey.get(member.capabilityInstanceRefKey) ?? null;
    const status: RowStatus = provider ? provider.status : 'missing-provider';
    rows.push({
      index,
      refKey: member.capabilityInstanceRefKey,
      label: provider?.label ?? member.capabilityInstanceRefKey,
      icon: provider?.icon ?? null,
      status,
      ...(provider?.unavailableReason ? { unavailableReason: provider.unavailableReason } : {}),
      enabled: member.enabled !== false,
      effective: member.enabled !== false && status === 'ready',
      displayMode: asDisplayMode(member.displayMode),
      member: true,
      provider,
    });
    if (provider) seen.add(provider.capabilityInstanceRefKey);
  });
  for (const provider of translation) {
    if (seen.has(provider.capabilityInstanceRefKey)) continue;
    seen.add(provider.capabilityInstanceRefKey);
    rows.push({
      index: rows.length,
      refKey: provider.capabilityInstanceRefKey,
      label: provider.label,
      icon: provider.icon,
      status: provider.status,
      ...(provider.unavailableReason ? { unavailableReason: provider.unavailableReason } : {}),
      enabled: false,
      effective: false,
      displayMode: 'expanded',
      member: false,
      provider,
    });
  }
  return rows;
}

export interface HistoryEntryView {
  sourceId: string;
  targetLang: string;
  services: Array<{ capabilityInstanceRefKey?: string | null; providerRefKey?: string | null }>;
}

export interface CardInputs {
  staticConfigs: StaticSourceConfig[];
  rows: DefaultSetRow[];
  filtered: FilteredSource[];
  /** Keyed by the services that have an entry in this run. */
  sources: Readonly<Record<string, unknown>>;
  historyEntry: HistoryEntryView | null;
  activatedForEntry: ReadonlySet<string>;
  extensionIdOf?: (refKey: string) => string;
}

/** Static cards, then one card per effective default-set row that is not static, skipped or foreign to a shown history entry. */
export function computeCards(input: CardInputs): CardConfig[] {
  const staticCards: CardConfig[] = input.staticConfigs.map((config) => ({ ...config, ownerRefKey: config.id, enabled: true }));
  const staticIds = new Set(staticCards.map((card) => card.id));
  const skippedIds = new Set(input.filtered.map((f) => f.id));
  const entryServices = new Set(
    (input.historyEntry?.services ?? []).flatMap((s) => [s.capabilityInstanceRefKey, s.providerRefKey]).filter((k): k is string => !!k),
  );
  const cards: CardConfig[] = [];
  for (const row of input.rows) {
    if (!row.effective || !row.provider) continue;
    const id = row.provider.capabilityInstanceRefKey;
    const ownerRefKey = row.provider.refKey;
    if (staticIds.has(id) || staticIds.has(ownerRefKey) || skippedIds.has(id)) continue;
    if (input.historyEntry && !(id in input.sources) && !entryServices.has(id) && !input.activatedForEntry.has(id)) continue;
    const parsed = parseCapabilityRefKey(id);
    cards.push({
      id,
      ownerRefKey,
      ...(parsed?.ownerType === 'service' ? { instanceId: parsed.ownerId } : {}),
      name: row.label,
      extensionId: input.extensionIdOf?.(id) ?? '',
      enabled: true,
      displayMode: row.displayMode,
      order: row.index,
      settingsDisabled: false,
    });
  }
  return [...staticCards, ...cards];
}

/** The items of an entry that the renderer shows. */
export function displayableItems(entry: ResultEntry | undefined): ResultItem[] {
  return (entry?.results ?? []).filter(isResultItemVisible);
}

/** Every card's source failed with nothing to show, while a result session is active. */
export function allCardsFailed(cards: CardConfig[], sources: Record<string, ResultEntry>, sessionActive: boolean): boolean {
  if (!sessionActive || cards.length === 0) return false;
  return cards.every((card) => {
    const entry = sources[card.id];
    return entry?.status === 'error' && !hasUsableResults(displayableItems(entry));
  });
}

export type EmptyStateKind = 'notEnabledInPanel' | 'needsConfig' | 'unavailable' | 'none';

export interface EmptyState {
  kind: EmptyStateKind;
  count: number;
  rows: DefaultSetRow[];
}

/** The guiding line shown when no card can be shown. */
export function computeEmptyState(rows: DefaultSetRow[]): EmptyState | null {
  const notEnabled = rows.filter((r) => !r.enabled && r.status === 'ready');
  if (notEnabled.length > 0) return { kind: 'notEnabledInPanel', count: notEnabled.length, rows: notEnabled };
  const needsConfig = rows.filter((r) => r.status === 'missing-config');
  if (needsConfig.length > 0) return { kind: 'needsConfig', count: needsConfig.length, rows: needsConfig };
  const unavailable = rows.filter((r) => r.status === 'missing-provider' || r.status === 'unavailable');
  if (unavailable.length > 0) return { kind: 'unavailable', count: unavailable.length, rows: unavailable };
  if (rows.length === 0) return { kind: 'none', count: 0, rows: [] };
  return null;
}

/** A card is collapsed by its display mode unless the user toggled it in this session. */
export function isCardCollapsed(mode: DisplayMode, userExpanded: boolean, userCollapsed: boolean): boolean {
  return mode === 'expanded' ? userCollapsed : !userExpanded;
}

/** The members rewritten with the dragged ones first in their new order, the others after in their old order. */
export function reorderMembers<M extends { capabilityInstanceRefKey: string }>(members: M[], draggedOrder: string[]): M[] {
  const byKey = new Map(members.map((m) => [m.capabilityInstanceRefKey, m]));
  const first = draggedOrder.map((key) => byKey.get(key)).filter((m): m is M => !!m);
  const moved = new Set(first.map((m) => m.capabilityInstanceRefKey));
  return [...first, ...members.filter((m) => !moved.has(m.capabilityInstanceRefKey))];
}

export interface SkippedForHistory {
  id: string;
  name: string;
  extensionId: string;
  reason: 'history' | 'language';
}

interface IndexedCapability {
  capabilityInstanceRefKey: string;
  instanceId: string;
  extensionId: string;
  languages: unknown;
  capabilityDisplayModel: { qualifiedCapabilityDisplayName: string };
}

/**
 * The effective services a restored history entry has no record of: "language"
 * when the capability does not take the entry's language pair, "history"
 * otherwise; services whose instance no longer exists are left out.
 */
export function skippedForHistoryEntry(
  entry: { sourceLang: string | null; targetLang: string; services: Array<{ capabilityInstanceRefKey?: string | null }> },
  rows: DefaultSetRow[],
  index: IndexedCapability[],
  instanceExists: (instanceId: string) => boolean,
  supportsPair: (languages: unknown, sourceLang: string | null, targetLang: string) => boolean,
): SkippedForHistory[] {
  const recorded = new Set(entry.services.map((s) => s.capabilityInstanceRefKey).filter(Boolean));
  const skipped: SkippedForHistory[] = [];
  for (const row of rows) {
    if (!row.effective || recorded.has(row.refKey)) continue;
    const capability = index.find((c) => c.capabilityInstanceRefKey === row.refKey);
    if (!capability) {
      skipped.push({ id: row.refKey, name: row.label, extensionId: '', reason: 'history' });
      continue;
    }
    if (!instanceExists(capability.instanceId)) continue;
    const reason = supportsPair(capability.languages, entry.sourceLang, entry.targetLang) ? 'history' : 'language';
    skipped.push({ id: row.refKey, name: capability.capabilityDisplayModel.qualifiedCapabilityDisplayName, extensionId: capability.extensionId, reason });
  }
  return skipped;
}
