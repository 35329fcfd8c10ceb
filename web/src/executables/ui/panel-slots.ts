// The translation panel's input and result slots, filled with the executables
// bound to them in `surface.bindings`: a card's Copy, the input's Copy, and
// whatever the user placed there. A result action runs on its card's text and
// items, an input action on the input text.
import { icons, Zap, type LucideIcon } from 'lucide-react';
import { i18n } from '../../shell/i18n';
import { instanceGetAll } from '../../shell/instances';
import { storeGet } from '../../shell/store';
import type { Executable } from '../../translation-panel/results/executable-runner';
import { fillTranslationSlot, type SlotContext, type TranslationSlotId } from '../../translation-panel/slots';
import { buildPanelSlotActions, type PanelSlotAction } from '../panelSlotActions';
import { executableCatalog, executableMap, type ExecutableCatalog, type ExecutableMap } from '../registry';
import { normalizeBindings } from '../surfaceBindings';
import type { CatalogEntry } from '../types';
import { namedIcon } from './ExecutableIcon';

export const PANEL_ACTION_SLOTS: readonly TranslationSlotId[] = ['builtin.translation/input-executables', 'builtin.translation/result-executables'];

export interface PanelSlotSources {
  bindings: () => unknown;
  map: ExecutableMap;
  catalog: ExecutableCatalog;
  isInstanceEnabled: (instanceId: string) => boolean;
  translate: (key: string) => string;
}

const realSources: PanelSlotSources = {
  bindings: () => storeGet('surface.bindings'),
  map: executableMap,
  catalog: executableCatalog,
  isInstanceEnabled: (instanceId) => instanceGetAll().find((i) => i.instanceId === instanceId)?.enabled !== false,
  translate: (key) => i18n.t(key, { defaultValue: key }),
};

function iconOf(name: string | undefined): LucideIcon {
  const known = name ? namedIcon(name) : null;
  return known ? (icons[known as keyof typeof icons] as LucideIcon) : Zap;
}

function statusText(entry: CatalogEntry, translate: (key: string) => string): string {
  return entry.status && entry.status !== 'ready' ? translate(`settings.shortcut.status.${entry.status}`) : '';
}

function asExecutable(action: PanelSlotAction, translate: (key: string) => string): Executable {
  return {
    id: action.executableId,
    label: translate(action.label),
    icon: iconOf(action.icon),
    disabled: !action.canRun,
    ...(action.disabledReason ? { unconfigured: true } : {}),
    execute: (signal) => action.run(signal),
  };
}

/** The executables of one slot for a card (result slot) or the input text (input slot). */
export function panelSlotExecutables(slotId: TranslationSlotId, context: SlotContext, sources: PanelSlotSources = realSources): Executable[] {
  const card = context.card;
  const items = Array.isArray(card?.result) ? (card.result as unknown[]) : [];
  const actions = buildPanelSlotActions({
    slotId,
    bindings: normalizeBindings(sources.bindings()),
    map: sources.map,
    catalog: sources.catalog,
    panelText: card ? card.text : (context.text ?? ''),
    ...(card ? { result: { cardId: card.resultCardId, items, primaryItem: items[0], extensionId: card.extensionId } } : {}),
    isInstanceEnabled: sources.isInstanceEnabled,
    statusText: (entry) => statusText(entry, sources.translate),
  });
  return actions.map((action) => asExecutable(action, sources.translate));
}

/** Fills the panel's input and result slots in this window. */
export function fillPanelActionSlots(sources: PanelSlotSources = realSources): void {
  for (const slotId of PANEL_ACTION_SLOTS) {
    fillTranslationSlot(slotId, { executables: (context) => panelSlotExecutables(slotId, context, sources) });
  }
}
