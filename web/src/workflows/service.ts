// The main window's workflow services: the store, the engine, prompts and
// traces, the workflow executables, and the command-bus `workflow.*` handlers.
import { commandBus } from '../command-bus';
import type { AreaService } from '../command-bus/registrations/services';
import { isEligibleForSlot } from '../executables/eligibility';
import { requestSelectionCapture } from '../executables/invocation';
import { executableCatalog, executableMap, type ExecutableMap } from '../executables/registry';
import type { InvocationRecord } from '../executables/types';
import { invoke } from '../host';
import { credentialClearScoped, credentialGetAllScoped, credentialGetScoped, credentialSetAllScoped, workflowCredentialScope } from '../shell/instances/credentialStore';
import { buildWorkflowProviderRefKey } from '../shell/instances/refs';
import { i18n } from '../shell/i18n';
import { localGet, localSet } from '../shell/store/local-store';
import { storeGet, storeSet } from '../shell/store/settings-store';
import {
  executeWorkflowCapabilityProvider,
  getWorkflowIdFromProviderRefKey,
  listWorkflowCapabilityProviders,
  resolveWorkflowCapabilityConfigHash,
} from './asExecutable';
import { cachedHostReads } from './conditions';
import { buildJson, buildSinkInput, debugPreview, runJsonBuild, runJsonExtract, runTextRender } from './dataNodes';
import { WorkflowEngine, type RunArgs } from './engine';
import { resolveValueRef } from './expressions';
import { queryJsonPath } from './jsonPath';
import { activePresets } from './presets';
import { PromptService } from './prompt';
import type { SecretVault } from './secrets';
import { WorkflowStore } from './store';
import { TRACE_KEY, TraceStore } from './traces';
import type { Workflow } from './types';
import { isWorkflowValue, valueFromPlain } from './values';

const t = (key: string, options?: Record<string, unknown>) => (i18n.isInitialized ? i18n.t(key, { defaultValue: key, ...options }) : String(options?.defaultValue ?? key));

function track(event: string, props: Record<string, unknown>): void {
  commandBus.execute('analytics.track', { event, props }).catch(() => {});
}

export const credentialVault: SecretVault = {
  get: credentialGetScoped,
  getAll: credentialGetAllScoped,
  setAll: credentialSetAllScoped,
  clear: credentialClearScoped,
  scope: workflowCredentialScope,
};

/** The secret parameter names an executable declares. */
export function secretParamNames(map: ExecutableMap = executableMap) {
  return (executableId: string) => (map.get(executableId)?.paramsSchema ?? []).filter((p) => p.secret === true).map((p) => p.name);
}

const obj = (v: unknown): Record<string, unknown> | null => (v && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : null);

function withoutIds(items: unknown, ids: Set<string>): unknown[] {
  if (!Array.isArray(items)) return [];
  return items
    .filter((item) => !ids.has(String(obj(item)?.executableId ?? '')))
    .map((item) => (obj(item)?.type === 'group' ? { ...obj(item), children: withoutIds(obj(item)!.children, ids) } : item));
}

/** Removes deleted workflows from the surface layouts, surface bindings and the translation default set. */
async function removeSettingReferences(removed: string[]): Promise<void> {
  const ids = new Set(removed);
  const refKeys = new Set(removed.map((id) => buildWorkflowProviderRefKey(id)));
  for (const key of ['capsule.layout', 'ocr.panelLayout.bottom']) {
    const current = storeGet(key);
    const next = withoutIds(current, ids);
    if (JSON.stringify(next) !== JSON.stringify(current)) await storeSet(key, next);
  }
  const bindings = storeGet<unknown[]>('surface.bindings') ?? [];
  const keptBindings = bindings.filter((b) => {
    const ref = obj(obj(b)?.executableRef);
    return !ids.has(String(ref?.executableId ?? ref?.workflowId ?? ''));
  });
  if (keptBindings.length !== bindings.length) await storeSet('surface.bindings', keptBindings);
  const set = obj(storeGet('translation.defaultSet'));
  const members = Array.isArray(set?.members) ? set!.members : [];
  const keptMembers = members.filter((m) => !refKeys.has(String(obj(m)?.capabilityInstanceRefKey ?? '')));
  if (keptMembers.length !== members.length) await storeSet('translation.defaultSet', { ...set, members: keptMembers });
}

export const workflowStore = new WorkflowStore({
  read: () => storeGet('workflows.definitions'),
  write: (workflows) => storeSet('workflows.definitions', workflows),
  track,
  removeReferences: async (ids) => {
    const shortcuts = await import('../shortcuts');
    for (const id of ids) {
      const error = await shortcuts.clearKeybinding(id);
      if (error) throw new Error(t(error));
    }
    await removeSettingReferences(ids);
  },
  vault: credentialVault,
  secretNames: secretParamNames(),
  toast: (key) => {
    void import('../executables/cursor').then(({ showToast }) => showToast({ message: t(key), level: 'error' }));
  },
});

/** Presets first, then the stored workflows. */
export function findWorkflow(id: string): Workflow | undefined {
  return activePresets(storeGet('ocr.enabled')).find((wf) => wf.id === id) ?? workflowStore.get(id);
}

export const traceStore = new TraceStore({ read: () => localGet(TRACE_KEY), write: (traces) => localSet(TRACE_KEY, traces) });

export const promptService = new PromptService({
  open: (sessionId, triggerPoint) => commandBus.execute('workflow.openPromptSurface', { sessionId, ...(triggerPoint ? { triggerPoint } : {}) }),
  close: (sessionId) => commandBus.execute('workflow.closePromptSurface', { sessionId }),
});

export const workflowEngine = new WorkflowEngine({
  findWorkflow,
  executable: (id) => executableMap.get(id),
  catalogEntry: (id) => executableCatalog.get(id),
  label: (key) => t(key),
  track,
  traces: traceStore,
  prompts: promptService,
  captureSelection: requestSelectionCapture,
  readClipboard: async () => String((await commandBus.execute('clipboard.read')) ?? ''),
  conditionReads: cachedHostReads({
    readClipboard: async () => String((await invoke('read_clipboard')) ?? ''),
    browserContext: () => invoke('get_browser_context'),
  }),
  vault: credentialVault,
});

function summarizeInvocation(invocation: InvocationRecord | undefined) {
  const primary = invocation?.primaryInput ?? { kind: 'absent' };
  const value = primary.kind === 'value' ? primary.value : undefined;
  return {
    primaryInput: {
      kind: primary.kind,
      ioType: primary.kind === 'absent' ? null : primary.ioType,
      valueShape: value === undefined ? null : Array.isArray(value) ? 'list' : value === null ? 'null' : typeof value,
      textLength: typeof value === 'string' ? value.length : null,
    },
    slots: {
      trigger: !!invocation?.trigger,
      selectionTarget: !!invocation?.selectionTarget,
      resultCardRef: !!invocation?.resultCardRef,
      pointerHint: !!invocation?.pointerHint,
    },
    metadata: invocation?.metadata ?? null,
  };
}

async function resolveText(args: { invocation?: InvocationRecord; consumer?: string; intent?: string; maxAgeMs?: number }) {
  const primary = args.invocation?.primaryInput;
  if (!primary) return { ok: false, code: 'SOURCE_PRIMARY_ABSENT' };
  if (primary.kind === 'explicit-empty') return { ok: false, code: 'SOURCE_PRIMARY_EMPTY' };
  if (primary.kind === 'value') {
    if (primary.ioType !== 'text' || typeof primary.value !== 'string') return { ok: false, code: 'SOURCE_PRIMARY_TYPE_MISMATCH' };
    return { ok: true, source: 'primary-input', textLength: primary.value.length };
  }
  const target = args.invocation?.selectionTarget;
  if (!target) return { ok: false, code: 'SOURCE_SELECTION_EMPTY' };
  const answer = await requestSelectionCapture({
    consumer: (args.consumer ?? 'workflow') as 'workflow',
    ...(args.intent ? { intent: args.intent } : {}),
    trigger: args.invocation?.trigger,
    target,
    maxAgeMs: args.maxAgeMs ?? 1500,
  }).catch(() => null);
  if (answer?.status !== 'resolved' || !answer.text) return { ok: false, code: 'SOURCE_SELECTION_EMPTY' };
  return { ok: true, source: 'selection-capture', textLength: answer.text.length };
}

const carryOf = (carry: unknown) => (isWorkflowValue(carry) ? carry : valueFromPlain(carry));

/** The `workflow` area of the command bus (main window). */
export function workflowCommandServices(): AreaService {
  return {
    // A run asked from another window arrives as JSON: its abort signal cannot come along.
    run: (args: RunArgs) => workflowEngine.run(args?.signal instanceof AbortSignal ? args : { ...args, signal: undefined }),
    lastRunTrace: (args: { workflowId?: string }) => traceStore.get(String(args?.workflowId ?? '')),
    clearLastRunTrace: (args: { workflowId?: string }) => traceStore.clear(String(args?.workflowId ?? '')),
    previewInvocation: (args: { invocation?: InvocationRecord }) => summarizeInvocation(args?.invocation),
    previewRequirements: (args: { workflowId?: string; slotId?: string }) => {
      const id = String(args?.workflowId ?? '');
      if (!findWorkflow(id)) throw new Error(`Workflow not found: ${id}`);
      const entry = executableCatalog.get(id);
      const slotId = args?.slotId;
      return {
        workflowId: id,
        entryInput: entry?.input ?? 'void',
        requiredCapabilities: entry?.requiresCapabilities ?? [],
        canRunInSurfaceSlot: slotId && entry ? isEligibleForSlot(entry, slotId) : null,
      };
    },
    resolveText,
    getActivePrompt: () => promptService.active(),
    submitPrompt: (args: { sessionId: string; revision: number; value: unknown }) => promptService.submit(args.sessionId, args.revision, args.value),
    cancelPrompt: (args: { sessionId: string; revision: number }) => promptService.cancel(args.sessionId, args.revision),
    evalJsonPath: (args: { value: unknown; path: string; allowShorthand?: boolean }) => queryJsonPath(args.value, args.path, { allowShorthand: args.allowShorthand }),
    resolveValueRef: (args: { carry: unknown; path?: string; expected?: string; expression?: unknown }) => resolveValueRef(args.carry, args),
    buildJson: (args: { carry: unknown; params: Record<string, unknown> }) => buildJson(carryOf(args.carry), args.params ?? {}),
    previewDataNode: (args: { executableId: string; carry: unknown; params: Record<string, unknown> }) => {
      const carry = carryOf(args.carry);
      const params = args.params ?? {};
      switch (args.executableId) {
        case 'app:workflow/json-build':
          return runJsonBuild(carry, params);
        case 'app:workflow/json-extract':
          return runJsonExtract(carry, params);
        case 'app:workflow/text-render':
          return runTextRender(carry, params);
        case 'app:workflow/debug-preview':
          return debugPreview(carry, '');
        default:
          throw new Error(`Not a data node: ${args.executableId}`);
      }
    },
    previewSinkInput: (args: { executableId: string; carry: unknown; params: Record<string, unknown>; sink: never }) =>
      buildSinkInput(args.executableId, carryOf(args.carry), args.params ?? {}, args.sink),
  };
}

/** What the translation engine runs of the workflows that declare a capability. */
export function workflowProviderServices() {
  return {
    listWorkflowCapabilityProviders: async () =>
      listWorkflowCapabilityProviders(workflowStore.list()).map((p) => {
        const workflow = workflowStore.get(p.ref.workflowId)!;
        return {
          id: p.ref.workflowId,
          label: t(p.label, { defaultValue: p.label }),
          icon: p.icon,
          capability: { capabilityInstanceId: workflow.capability?.capabilityInstanceId ?? p.refKey, capability: p.capability, input: p.input, output: p.output },
        };
      }),
    executeWorkflowCapabilityProvider: async (
      ref: { source: 'workflow'; workflowId: string },
      options: { startInput: { type: 'text'; value: string }; signal: AbortSignal; sourceProcess?: string },
    ) => {
      const value = await executeWorkflowCapabilityProvider((args) => workflowEngine.run(args), ref.workflowId, options.startInput.value, options.signal, options.sourceProcess);
      return { type: value.type, value: value.value };
    },
    resolveWorkflowCapabilityConfigHash: async (providerRefKey: string) => {
      const id = getWorkflowIdFromProviderRefKey(providerRefKey);
      return id ? resolveWorkflowCapabilityConfigHash(findWorkflow(id)) : null;
    },
  };
}
