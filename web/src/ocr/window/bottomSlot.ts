// The actions the user placed in the OCR window's bottom bar: the executables
// bound to its slot, run on the recognised text like the panel's own slots.
import { useEffect, useReducer } from 'react';
import { isExtensionInstanceEnabled } from '../../extension-host/service';
import { buildPanelSlotActions } from '../../executables/panelSlotActions';
import { executableCatalog, executableMap } from '../../executables/registry';
import { normalizeBindings } from '../../executables/surfaceBindings';
import type { BarExecutable } from '../../executables/ui/ExecutableBar';
import { slotStatusText } from '../../executables/ui/slot-status';
import { storeGet, useStoreValue } from '../../shell/store';

export const OCR_BOTTOM_SLOT = 'builtin.ocr/bottom-executables';

/** The slot's executables for the text: built-in ones, then extension ones. */
export function ocrBottomActions(text: string): { builtin: BarExecutable[]; extension: BarExecutable[] } {
  const actions = buildPanelSlotActions({
    slotId: OCR_BOTTOM_SLOT,
    bindings: normalizeBindings(storeGet('surface.bindings')),
    map: executableMap,
    catalog: executableCatalog,
    panelText: text,
    isInstanceEnabled: isExtensionInstanceEnabled,
    statusText: slotStatusText,
  });
  const builtin: BarExecutable[] = [];
  const extension: BarExecutable[] = [];
  for (const action of actions) {
    const bar: BarExecutable = {
      id: action.bindingId,
      executableId: action.executableId,
      label: action.label,
      icon: action.icon,
      disabled: !action.canRun,
      unconfigured: action.disabledReason !== undefined,
      execute: (signal: AbortSignal) => action.run(signal),
    };
    (executableMap.get(action.executableId)?.category === 'extension' ? extension : builtin).push(bar);
  }
  return { builtin, extension };
}

/** Re-renders when the bindings, the executables or the catalogue change. */
export function useOcrBottomActions(text: string) {
  useStoreValue('surface.bindings');
  const [, refresh] = useReducer((n: number) => n + 1, 0);
  useEffect(() => {
    const stops = [executableMap.subscribe(refresh), executableCatalog.subscribe(refresh)];
    return () => stops.forEach((stop) => stop());
  }, []);
  return ocrBottomActions(text);
}
