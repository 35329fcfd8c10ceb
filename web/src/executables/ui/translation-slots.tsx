// Fills the translation panel's three executable slots: the executables the
// user bound to each (run by the panel), and the slot editor its management
// mode shows.
import type { LucideIcon } from 'lucide-react';
import type { ReactElement } from 'react';

import { storeGet } from '../../shell/store/settings-store';
import { fillTranslationSlot, type SlotContext, type TranslationSlotId } from '../../translation-panel/slots';
import type { Executable } from '../../translation-panel/results/executable-runner';
import { buildPanelSlotActions } from '../panelSlotActions';
import { executableCatalog, executableMap } from '../registry';
import { normalizeBindings } from '../surfaceBindings';
import { ExecutableIcon } from './ExecutableIcon';
import { MISSING_EXECUTABLE_ICON } from './icon-text';
import { slotStatusText, slotText as tr } from './slot-status';
import { SurfaceSlotEditor } from './SurfaceSlotEditor';

const SLOTS: Array<[TranslationSlotId, 'left' | 'right']> = [
  ['builtin.translation/header', 'right'],
  ['builtin.translation/input-executables', 'left'],
  ['builtin.translation/result-executables', 'left'],
];

const icons = new Map<string, LucideIcon>();

/** The panel draws slot icons as components; one per icon text. */
export function slotIcon(text: string | undefined): LucideIcon {
  const key = text || MISSING_EXECUTABLE_ICON;
  let icon = icons.get(key);
  if (!icon) {
    const Drawn = ({ size }: { size?: number | string }): ReactElement | null => <ExecutableIcon icon={key} size={typeof size === 'number' ? size : 16} />;
    icon = Drawn as unknown as LucideIcon;
    icons.set(key, icon);
  }
  return icon;
}


export interface TranslationSlotDeps {
  isInstanceEnabled(instanceId: string): boolean;
  onDirty?: () => void;
}

/** The executables of one slot for a panel context. */
export function slotExecutables(slotId: TranslationSlotId, context: SlotContext, deps: TranslationSlotDeps): Executable[] {
  const card = context.card;
  const items = Array.isArray(card?.result) ? card.result : card?.result !== undefined ? [card.result] : [];
  const actions = buildPanelSlotActions({
    slotId,
    bindings: normalizeBindings(storeGet('surface.bindings')),
    map: executableMap,
    catalog: executableCatalog,
    panelText: context.text ?? card?.text ?? '',
    ...(card ? { result: { cardId: card.resultCardId, items, primaryItem: items[0], extensionId: card.extensionId } } : {}),
    isInstanceEnabled: deps.isInstanceEnabled,
    statusText: slotStatusText,
  });
  return actions.map((action) => ({
    id: action.executableId,
    label: tr(action.label),
    icon: slotIcon(action.icon),
    disabled: !action.canRun,
    ...(action.disabledReason ? { unconfigured: true } : {}),
    execute: (signal: AbortSignal) => action.run(signal),
  }));
}

export function fillTranslationSlotsFromBindings(deps: TranslationSlotDeps): void {
  for (const [slotId, align] of SLOTS) {
    fillTranslationSlot(slotId, {
      executables: (context) => slotExecutables(slotId, context, deps),
      Editor: () => <SurfaceSlotEditor slotId={slotId} align={align} onDirty={deps.onDirty} />,
    });
  }
}
