// The mini panel's input actions: the executables bound to the translation
// panel's input slot, run on the panel's source text; copy copies that text.
import { isExtensionInstanceEnabled } from '../../extension-host/service';
import { buildPanelSlotActions, type PanelSlotAction } from '../../executables/panelSlotActions';
import { executableCatalog, executableMap } from '../../executables/registry';
import { normalizeBindings } from '../../executables/surfaceBindings';
import type { BarExecutable } from '../../executables/ui/ExecutableBar';
import { slotStatusText } from '../../executables/ui/slot-status';
import { clipboardWrite } from '../../shell/components/clipboard';
import { storeGet } from '../../shell/store/settings-store';
import { text } from '../text';
import { showMiniErrorNotice } from './mini-notice';

export const MINI_INPUT_SLOT = 'builtin.translation/input-executables';
const COPY_ID = 'app:core/copy';

/** Copies the source text; a failure shows "Copy failed" in the panel and fails the button. */
export async function copyMiniSourceText(sourceText: string, showKey: number): Promise<unknown> {
  try {
    await clipboardWrite(sourceText);
    return { kind: 'success' };
  } catch (error) {
    const message = error instanceof Error ? error.message : String(error);
    showMiniErrorNotice({ title: text('common.feedback.copyFailed', 'Copy failed'), description: message, error, showKey });
    return { kind: 'failure', error: { message } };
  }
}

function asBarExecutable(action: PanelSlotAction, sourceText: string, showKey: number): BarExecutable {
  return {
    id: action.bindingId,
    executableId: action.executableId,
    label: text(action.label, action.label),
    icon: action.icon,
    disabled: !action.canRun,
    unconfigured: action.disabledReason !== undefined,
    execute: (signal: AbortSignal) => (action.executableId === COPY_ID ? copyMiniSourceText(sourceText, showKey) : action.run(signal)),
  };
}

/** The slot's executables for the shown text: built-in ones, then extension ones. */
export function miniInputActions(sourceText: string, showKey: number): { builtin: BarExecutable[]; extension: BarExecutable[] } {
  const actions = buildPanelSlotActions({
    slotId: MINI_INPUT_SLOT,
    bindings: normalizeBindings(storeGet('surface.bindings')),
    map: executableMap,
    catalog: executableCatalog,
    panelText: sourceText,
    isInstanceEnabled: isExtensionInstanceEnabled,
    statusText: slotStatusText,
  });
  const builtin: BarExecutable[] = [];
  const extension: BarExecutable[] = [];
  for (const action of actions) {
    const bar = asBarExecutable(action, sourceText, showKey);
    (executableMap.get(action.executableId)?.category === 'extension' ? extension : builtin).push(bar);
  }
  return { builtin, extension };
}
