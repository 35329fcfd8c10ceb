// The executables bound to the translation panel's input and result slots, as
// the panel shows and runs them.
import { isListedInSlot, surfaceSlot } from './eligibility';
import { invocationFromContext } from './invocation';
import type { ExecutableCatalog, ExecutableMap } from './registry';
import type { SurfaceBinding } from './surfaceBindings';
import type { CatalogEntry, ExecutableDefinition, ExecutableResult } from './types';

export interface PanelSlotAction {
  bindingId: string;
  executableId: string;
  label: string;
  icon?: string;
  /** Set when the binding has an entry but nothing can run it. */
  disabledReason?: string;
  canRun: boolean;
  run(signal?: AbortSignal): Promise<ExecutableResult>;
}

export interface PanelSlotInput {
  slotId: string;
  bindings: SurfaceBinding[];
  map: ExecutableMap;
  catalog: ExecutableCatalog;
  panelText: string;
  /** The result item the action was started on (result slots). */
  result?: { cardId?: string; items?: unknown[]; primaryItem?: unknown; extensionId?: string };
  isInstanceEnabled(instanceId: string): boolean;
  statusText(entry: CatalogEntry): string;
}

function executableIdOf(binding: SurfaceBinding): string {
  const ref = binding.executableRef;
  return ref.type === 'catalog-executable' ? ref.executableId : ref.type === 'capability-instance' ? ref.capabilityRef : ref.workflowId;
}

function inputAvailable(input: string, text: string, hasResult: boolean): boolean {
  if (input === 'void') return true;
  if (input === 'text') return text.trim() !== '';
  if (input === 'json' || input === 'translation-result') return hasResult;
  if (input === 'any') return text.trim() !== '' || hasResult;
  return false;
}

export function buildPanelSlotActions(input: PanelSlotInput): PanelSlotAction[] {
  const slot = surfaceSlot(input.slotId);
  const actions: PanelSlotAction[] = [];
  for (const binding of input.bindings) {
    if (binding.slotId !== input.slotId || binding.enabled === false) continue;
    const id = executableIdOf(binding);
    const definition = input.map.get(id);
    const entry = input.catalog.get(id);
    if (!definition && !entry) continue;
    if (entry && !isListedInSlot(entry, input.slotId)) continue;
    if (definition?.category === 'extension' && definition.source?.instanceId && !input.isInstanceEnabled(definition.source.instanceId)) continue;
    const label = entry?.label ?? definition!.label;
    if (!definition) {
      const status = input.statusText(entry!);
      actions.push({
        bindingId: binding.id,
        executableId: id,
        label: status ? `${label} · ${status}` : label,
        icon: entry!.icon,
        disabledReason: status || label,
        canRun: false,
        run: async () => ({ kind: 'failure', error: { message: status || label } }),
      });
      continue;
    }
    const required = definition.requiresCapabilities ?? [];
    const hasResult = input.result !== undefined;
    const slotsProvided = required.every((s) => slot.provides.includes(s) && (s !== 'resultCardRef' || hasResult));
    const kind = definition.input ?? 'text';
    actions.push({
      bindingId: binding.id,
      executableId: id,
      label,
      icon: entry?.icon ?? definition.icon,
      canRun: slotsProvided && inputAvailable(kind, input.panelText, hasResult),
      run: (signal) => runAction(definition, input, signal),
    });
  }
  return actions;
}

async function runAction(definition: ExecutableDefinition, input: PanelSlotInput, signal?: AbortSignal): Promise<ExecutableResult> {
  const slot = surfaceSlot(input.slotId);
  const items = input.result?.items ?? [];
  const context = { text: input.panelText, trigger: 'text-selection', cursorPosition: { x: 0, y: 0 }, sourceProcess: '', signal, result: input.result };
  const invocation = invocationFromContext(context);
  if (slot.provides.includes('resultCardRef') && input.result) {
    invocation.resultCardRef = {
      cardId: input.result.cardId ?? input.slotId,
      primaryItem: input.result.primaryItem ?? items[0],
      allItems: items,
      ...(input.result.extensionId ? { extensionId: input.result.extensionId } : {}),
    };
  }
  const kind = definition.input ?? 'text';
  let workflowCarry: unknown;
  if (kind === 'json' && input.result) workflowCarry = { valueType: 'json', shape: 'list', value: items };
  else if ((kind === 'translation-result' || kind === 'any') && input.result && slot.accepts.includes('translation-result')) {
    workflowCarry = { valueType: 'translation-result', shape: 'object', value: { items } };
  }
  try {
    return await definition.execute({ ...context, invocation, ...(workflowCarry ? { workflowCarry } : {}) });
  } catch (error) {
    const message = error instanceof Error ? error.message : String(error);
    console.error(`[executable:${definition.id}] capability: ${message}`);
    return { kind: 'failure', error: { message } };
  }
}
