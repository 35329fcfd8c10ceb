// Runs one workflow: the start value, the conditions, the steps with the
// carried value, the control nodes, named variables, the trace and the
// outcome. Runs take place in the main window.
import type { SelectionCaptureAnswer, SelectionCaptureRequest } from '../executables/invocation';
import type { CatalogEntry, ExecutableDefinition, InvocationRecord, Point } from '../executables/types';
import { isWorkflowId } from '../executables/types';
import { buildConditionContext, evaluateCondition, type ConditionHostReads, type ConditionReason } from './conditions';
import { jsonExtractOutputKind, buildSinkInput } from './dataNodes';
import { expressionErrorText, resolveParams, resolveRepeatSource, type PromptAnswer, type ResolveEnv, type StepOutput, type VariableRecord } from './expressions';
import type { PromptService } from './prompt';
import { analyzeScope, normalizeNodes, scopeErrorText, type NormalNode } from './scope';
import { revealSecrets, secretParamNamesOf, type SecretVault } from './secrets';
import { traceMetadata, type RunTrace, type TraceStep, type TraceStore } from './traces';
import { containsExecutable, type BranchNode, type StepNode, type Workflow } from './types';
import {
  ioKindOf,
  isWorkflowValue,
  jsonValue,
  makeValue,
  summarizeValue,
  textOfValue,
  textValue,
  valueFromPlain,
  voidValue,
  type WorkflowValue,
} from './values';

export interface RunArgs {
  id: string;
  invocation?: InvocationRecord;
  startInput?: { type: string; value: unknown; metadata?: Record<string, unknown> };
  trigger?: string;
  signal?: AbortSignal;
  surfaceInteraction?: Record<string, unknown>;
  cursorPosition?: Point;
  sourceProcess?: string;
  sourceHwnd?: number | null;
  sourcePid?: number | null;
  result?: unknown;
}

export interface RunOptions {
  nested?: boolean;
  startCarry?: WorkflowValue;
  seedStepOutputs?: Map<string, StepOutput>;
  seedNamedVariableRecords?: VariableRecord[];
  seedNamedVariables?: VariableRecord[];
  skipScopeValidation?: boolean;
  /** A control child's synthetic definition (never looked up). */
  definition?: Workflow;
  workflowState?: Record<string, unknown>;
  /** The ids of the workflows running above, outermost first. */
  runningParents?: string[];
  /** The workflow whose credential scope holds the secrets of these steps. */
  secretOwnerId?: string;
  /** Set for control children: no trace of their own; the parent's control entry holds their steps. */
  traceSink?: (trace: RunTrace) => void;
}

export type Outcome =
  | { outcome: 'success'; durationMs: number; value: { kind: 'value'; type: string; value: unknown; metadata?: Record<string, unknown> } }
  | { outcome: 'failed'; failedStepIndex: number; failedStepExecutableId: string; failedStepLabel: string; error: string; durationMs: number }
  | { outcome: 'canceled'; canceledAtStep: number; canceledAtStepExecutableId: string; canceledAtStepLabel: string; durationMs: number; feedback?: unknown }
  | { outcome: 'rejected-concurrent' }
  | { outcome: 'rejected-by-conditions'; reason: ConditionReason };

export interface EngineDeps {
  findWorkflow(id: string): Workflow | undefined;
  executable(id: string): ExecutableDefinition | undefined;
  catalogEntry(id: string): CatalogEntry | undefined;
  label(key: string): string;
  track(event: string, props: Record<string, unknown>): void;
  traces: TraceStore;
  prompts: PromptService;
  captureSelection(request: SelectionCaptureRequest): Promise<SelectionCaptureAnswer>;
  readClipboard(): Promise<string>;
  conditionReads?: ConditionHostReads;
  vault: SecretVault;
}

const VARIABLE_PREFIX = 'app:workflow/variable/';
const SOURCE_PREFIX = 'app:workflow/source/';

type End =
  | { type: 'failed'; index: number; executableId: string; label: string; error: string }
  | { type: 'canceled'; index: number; executableId: string; label: string; feedback?: unknown };

interface RunState {
  runId: string;
  definition: Workflow;
  invocation: InvocationRecord;
  args: RunArgs;
  options: RunOptions;
  carry: WorkflowValue;
  workflowInput: WorkflowValue;
  workflowState: Record<string, unknown>;
  stepOutputs: Map<string, StepOutput>;
  variables: VariableRecord[];
  stepsStarted: number;
  controlChildren: number;
  trace: RunTrace;
  parents: string[];
}

const obj = (v: unknown): Record<string, unknown> | null => (v && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : null);
const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

/** Whether a record is visible from a scope: prefix either way, extra arms of the record's only branch arms. */
export function isVisible(recordScope: string[], scope: string[]): boolean {
  const prefix = (a: string[], b: string[]) => a.length <= b.length && a.every((x, i) => b[i] === x);
  if (prefix(recordScope, scope)) return true;
  return prefix(scope, recordScope) && recordScope.slice(scope.length).every((arm) => arm.endsWith(':then') || arm.endsWith(':else'));
}

function latestVisible(records: VariableRecord[], variableId: string, scope: string[]): VariableRecord | undefined {
  return records.filter((r) => r.variableId === variableId && isVisible(r.scope, scope)).sort((a, b) => a.order - b.order).at(-1);
}

/** Whether a carry of this type fits an executable input. */
export function fitsInput(input: string, carryType: string): boolean {
  if (input === 'void' || input === 'any' || carryType === 'any') return true;
  const kind = ioKindOf(carryType);
  return (input === 'text' && kind === 'translation-result') || kind === input;
}

function typedOf(value: WorkflowValue) {
  return { kind: 'value' as const, type: value.valueType, value: value.value, ...(value.metadata ? { metadata: value.metadata } : {}) };
}

/** The declared output of a step, for nodes whose kind depends on their parameters. */
function declaredOutput(definition: ExecutableDefinition, params: Record<string, unknown> | undefined): string {
  if (definition.id === 'app:workflow/json-extract') return jsonExtractOutputKind(params);
  if (definition.id === `${SOURCE_PREFIX}read-invocation-context`) return params?.slot === 'trigger' ? 'text' : 'json';
  return definition.output ?? 'void';
}

type StepResult = { ok: true; carry: WorkflowValue } | { ok: false; error: string } | { cancelled: true; feedback?: unknown };

/** The output contract: what a step's raw result makes of the carry. */
export function applyOutputContract(result: unknown, declared: string): StepResult {
  const r = obj(result);
  const typed = (type: string, value: unknown, metadata?: Record<string, unknown>): StepResult => {
    if (declared !== 'any' && ioKindOf(type) !== ioKindOf(declared)) return { ok: false, error: `workflow.error.outputContractMismatch:${declared}:${type}` };
    if (type === 'text' && typeof value !== 'string') return { ok: false, error: 'workflow.error.invalidTextOutput' };
    return { ok: true, carry: makeValue(type, value, metadata) };
  };
  if (r?.outcome === 'cancelled' || r?.kind === 'cancelled') return { cancelled: true, feedback: r.feedback };
  if (r?.kind === 'failure' || r?.outcome === 'failure') return { ok: false, error: String(obj(r.error)?.message ?? 'failed') };
  if (r?.outcome === 'success' || r?.kind === 'success') return applyOutputContract(r.value, declared);
  if (declared === 'void') return { ok: true, carry: voidValue() };
  if (r?.valueRole === 'output') return typed(String(r.valueType), r.value, obj(r.metadata) ?? undefined);
  if (r?.kind === 'value' && typeof r.type === 'string') return typed(r.type, r.value, obj(r.metadata) ?? undefined);
  if (isWorkflowValue(result)) return typed(result.valueType, result.value, result.metadata);
  if (typeof result === 'string') return declared === 'text' || declared === 'any' ? { ok: true, carry: textValue(result) } : { ok: false, error: `workflow.error.missingOutput:${declared}` };
  if (r && declared === 'json') return { ok: false, error: 'workflow.error.jsonOutputRequiresWrapper' };
  return { ok: false, error: `workflow.error.missingOutput:${declared}` };
}

export class WorkflowEngine {
  private topLevelActive = false;

  constructor(private readonly deps: EngineDeps) {}

  get isRunning(): boolean {
    return this.topLevelActive;
  }

  async run(args: RunArgs, options: RunOptions = {}): Promise<Outcome> {
    const definition = options.definition ?? this.deps.findWorkflow(args.id);
    if (!definition) throw new Error(`[workflow] "${args.id}" not found`);
    if (!options.nested) {
      if (this.topLevelActive) return { outcome: 'rejected-concurrent' };
      this.topLevelActive = true;
    }
    try {
      return await this.runDefinition(definition, args, options);
    } finally {
      if (!options.nested) this.topLevelActive = false;
    }
  }

  private async runDefinition(definition: Workflow, args: RunArgs, options: RunOptions): Promise<Outcome> {
    const started = Date.now();
    const runId = crypto.randomUUID();
    const trace: RunTrace = { workflowId: definition.id, runId, startedAt: started, steps: [] };
    const fail = (index: number, executableId: string, label: string, error: string): Outcome => ({
      outcome: 'failed',
      failedStepIndex: index,
      failedStepExecutableId: executableId,
      failedStepLabel: label,
      error,
      durationMs: Date.now() - started,
    });
    const finish = (outcome: Outcome): Outcome => {
      this.finish(definition, args, options, trace, outcome);
      return outcome;
    };
    if (!definition.nodes?.length) return finish(fail(0, '', '', 'empty workflow'));
    const normal = normalizeNodes(definition.nodes);
    if (!options.skipScopeValidation) {
      const error = analyzeScope(normal)[0];
      if (error) {
        const where = error.nodeId ?? error.controlType ?? 'scope';
        return finish(fail(0, where, where, scopeErrorText(error)));
      }
    }
    const invocationTrigger = args.invocation?.trigger ?? args.trigger;
    if (definition.when) {
      const ctx = await buildConditionContext({ text: '', trigger: invocationTrigger, sourceProcess: this.sourceProcess(args) }, [definition.when], this.deps.conditionReads);
      const pre = evaluateCondition(definition.when, ctx, 'pre-input');
      if (!pre.passed) return { outcome: 'rejected-by-conditions', reason: pre.reason };
    }
    const start = await this.startValue(definition, args, options);
    if ('error' in start) return finish(fail(0, 'start-input', 'start-input', start.error));
    const { carry: startCarry, invocation } = start;
    if (definition.when) {
      const primary = invocation.primaryInput.kind === 'value' && typeof invocation.primaryInput.value === 'string' ? invocation.primaryInput.value : '';
      const text = startCarry.valueType === 'void' ? primary : textOfValue(startCarry);
      const ctx = await buildConditionContext({ text, trigger: invocationTrigger, sourceProcess: this.sourceProcess(args) }, [definition.when], this.deps.conditionReads);
      const post = evaluateCondition(definition.when, ctx, 'post-input');
      if (!post.passed) return { outcome: 'rejected-by-conditions', reason: post.reason };
    }
    const workflowState = options.workflowState ?? {};
    workflowState.__prewarmOcrDisplay = containsExecutable(definition.nodes, 'app:ocr/display');
    workflowState.__workflowWillSetClipboard = containsExecutable(definition.nodes, 'app:core/copy');
    const state: RunState = {
      runId,
      definition,
      invocation,
      args,
      options,
      carry: startCarry,
      workflowInput: startCarry,
      workflowState,
      stepOutputs: new Map(options.seedStepOutputs ?? []),
      variables: [...(options.seedNamedVariableRecords ?? []), ...(options.seedNamedVariables ?? [])],
      stepsStarted: 0,
      controlChildren: 0,
      trace,
      parents: [...(options.runningParents ?? []), definition.id],
    };
    const end = await this.runQueue(normal, state);
    if (!end) return finish({ outcome: 'success', durationMs: Date.now() - started, value: typedOf(state.carry) });
    if (end.type === 'failed') return finish(fail(end.index, end.executableId, end.label, end.error));
    this.deps.track('workflow_canceled', { workflow_origin: origin(definition.id), canceled_at_step: end.index });
    return finish({
      outcome: 'canceled',
      canceledAtStep: end.index,
      canceledAtStepExecutableId: end.executableId,
      canceledAtStepLabel: end.label,
      durationMs: Date.now() - started,
      ...(end.feedback !== undefined ? { feedback: end.feedback } : {}),
    });
  }

  private sourceProcess(args: RunArgs): string | undefined {
    return args.invocation?.selectionTarget?.process ?? args.sourceProcess ?? undefined;
  }

  private finish(definition: Workflow, args: RunArgs, options: RunOptions, trace: RunTrace, outcome: Outcome): void {
    trace.endedAt = Date.now();
    if (options.traceSink) options.traceSink(trace);
    else this.deps.traces.save(trace).catch((error) => console.error('[workflow.trace] save failed', error));
    const id = definition.id;
    const success = outcome.outcome === 'success';
    this.deps.track('workflow_executed', {
      workflow_origin: origin(id),
      ...(id.startsWith('app:workflow/') ? { preset_slug: id.split('/').at(-1) } : {}),
      step_count: definition.nodes?.length ?? 0,
      start_mode: definition.startMode,
      trigger: args.invocation?.trigger ?? args.trigger ?? null,
      duration_ms: 'durationMs' in outcome ? outcome.durationMs : 0,
      success,
      ...(outcome.outcome === 'failed' ? { failed_step_index: outcome.failedStepIndex } : {}),
      ...(outcome.outcome === 'canceled' ? { failed_step_index: outcome.canceledAtStep } : {}),
    });
  }

  private async startValue(definition: Workflow, args: RunArgs, options: RunOptions): Promise<{ carry: WorkflowValue; invocation: InvocationRecord } | { error: string }> {
    const base = (primary: WorkflowValue | null): InvocationRecord => ({
      primaryInput: primary && primary.valueType !== 'void' ? { kind: 'value', ioType: ioKindOf(primary.valueType), value: primary.value } : { kind: 'absent' },
      ...(args.trigger ? { trigger: args.trigger } : {}),
      ...(args.cursorPosition ? { pointerHint: args.cursorPosition } : {}),
      ...(args.sourceHwnd || args.sourcePid || args.sourceProcess
        ? { selectionTarget: { hwnd: args.sourceHwnd ?? null, pid: args.sourcePid ?? null, process: args.sourceProcess ?? null, cursor: args.cursorPosition ?? null } }
        : {}),
      metadata: { invokedAt: Date.now(), depth: 0 },
    });
    if (options.startCarry) return { carry: options.startCarry, invocation: args.invocation ?? base(options.startCarry) };
    if (args.invocation) return this.startFromInvocation(definition, args.invocation);
    let carry: WorkflowValue | null = null;
    if (args.startInput) {
      carry = makeValue(args.startInput.type, args.startInput.value, args.startInput.metadata);
    } else {
      const given = await this.startModeValue(definition, null, base(null).selectionTarget, 'keyboard', args.cursorPosition);
      if ('error' in given) return given;
      carry = given.value;
    }
    const start = startCarryOf(carry);
    return { carry: start, invocation: base(start) };
  }

  /**
   * A run started as an executable: with start mode `none` the caller's value
   * reaches the steps only through a source node; any other start mode is the
   * workflow's own input, taken from the caller's primary input when that
   * fits, else read as the mode says.
   */
  private async startFromInvocation(definition: Workflow, invocation: InvocationRecord): Promise<{ carry: WorkflowValue; invocation: InvocationRecord } | { error: string }> {
    if (!definition.startMode || definition.startMode === 'none') return { carry: voidValue({ source: 'workflow-start' }), invocation };
    const primary = invocation.primaryInput;
    const given = primary.kind === 'value' ? makeValue(primary.ioType, primary.value, primary.metadata) : null;
    const value = await this.startModeValue(definition, given, invocation.selectionTarget, invocation.trigger ?? 'keyboard', invocation.selectionTarget?.cursor ?? invocation.pointerHint);
    if ('error' in value) return value;
    const carry = startCarryOf(value.value);
    const primaryInput: InvocationRecord['primaryInput'] =
      carry.valueType === 'void' ? primary : { kind: 'value', ioType: ioKindOf(carry.valueType), value: carry.value, ...(carry.metadata ? { metadata: carry.metadata } : {}) };
    return { carry, invocation: { ...invocation, primaryInput } };
  }

  /** The start value a start mode gives; `given` is what the caller handed over, if anything. */
  private async startModeValue(
    definition: Workflow,
    given: WorkflowValue | null,
    target: InvocationRecord['selectionTarget'],
    trigger: string,
    cursor: Point | null | undefined,
  ): Promise<{ value: WorkflowValue | null } | { error: string }> {
    switch (definition.startMode) {
      case 'none':
        return { value: null };
      case 'selection': {
        const givenText = given && ioKindOf(given.valueType) === 'text' ? textOfValue(given).trim() : '';
        if (givenText) return { value: textValue(givenText) };
        const answer = await this.deps
          .captureSelection({ consumer: 'workflow', trigger, maxAgeMs: 1500, target, ...(cursor ? { cursor } : {}) })
          .catch(() => null);
        if (answer?.status !== 'resolved' || !answer.text) return { error: 'workflow.error.selectionEmpty' };
        return { value: textValue(answer.text) };
      }
      case 'clipboard': {
        const text = await this.deps.readClipboard().catch(() => '');
        if (!text.trim()) return { error: 'workflow.error.clipboardEmpty' };
        return { value: textValue(text) };
      }
      case 'user-input':
        if (given && given.valueType !== 'void') return { value: given };
        return { error: 'workflow.error.userInputEmpty' };
      default:
        return { error: `Unknown startMode: ${String(definition.startMode)}` };
    }
  }

  private labelOf(executableId: string): string {
    return this.deps.catalogEntry(executableId)?.label ?? this.deps.executable(executableId)?.label ?? executableId;
  }

  private async runQueue(nodes: NormalNode[], state: RunState): Promise<End | null> {
    const queue = [...nodes];
    while (queue.length) {
      const node = queue.shift()!;
      if (state.args.signal?.aborted) {
        const id = node.kind === 'step' ? (node.node as StepNode).executableId : `workflow.control.${node.kind}`;
        return { type: 'canceled', index: state.stepsStarted, executableId: id, label: this.labelOf(id) };
      }
      if (node.kind === 'step') {
        const end = await this.runStep(node, state);
        if (end) return end;
      } else if (node.kind === 'branch') {
        const condition = (node.node as BranchNode).condition;
        const ctx = await buildConditionContext(
          { text: textOfValue(state.carry), trigger: state.invocation.trigger ?? state.args.trigger, sourceProcess: this.sourceProcess(state.args) },
          [condition],
          this.deps.conditionReads,
        );
        const arm = evaluateCondition(condition, ctx, 'all').passed ? node.children[0] : node.children[1];
        queue.unshift(...arm.nodes);
      } else if (node.kind === 'invalid') {
        const error = `workflow.error.unsupportedControlFlow:${node.invalidType}`;
        return { type: 'failed', index: state.stepsStarted, executableId: node.runtimeId, label: node.runtimeId, error };
      } else {
        const end = await this.runControl(node, state);
        if (end) return end;
      }
    }
    return null;
  }

  private traceStep(state: RunState, step: TraceStep): void {
    state.trace.steps.push(step);
  }

  private async runStep(node: NormalNode, state: RunState): Promise<End | null> {
    const step = node.node as StepNode;
    const index = state.stepsStarted++;
    const started = Date.now();
    const id = step.executableId;
    const input = summarizeValue(state.carry);
    const failed = (error: string, label = this.labelOf(id), extra: Partial<TraceStep> = {}): End => {
      this.traceStep(state, { nodeId: node.runtimeId, executableId: id, status: 'failed', durationMs: Date.now() - started, input, error, ...extra });
      return { type: 'failed', index, executableId: id, label, error };
    };
    const canceled = (feedback?: unknown, extra: Partial<TraceStep> = {}): End => {
      this.traceStep(state, { nodeId: node.runtimeId, executableId: id, status: 'canceled', durationMs: Date.now() - started, input, ...extra });
      return { type: 'canceled', index, executableId: id, label: this.labelOf(id), ...(feedback !== undefined ? { feedback } : {}) };
    };
    const succeed = (carry: WorkflowValue, extra: Partial<TraceStep> = {}) => {
      state.carry = carry;
      state.stepOutputs.set(node.runtimeId, { nodeId: node.runtimeId, executableId: id, status: 'success', value: carry });
      this.traceStep(state, {
        nodeId: node.runtimeId,
        executableId: id,
        status: 'success',
        durationMs: Date.now() - started,
        input,
        output: summarizeValue(carry),
        ...traceMetadata(carry.metadata),
        ...extra,
      });
      return null;
    };

    if (step.when) {
      const ctx = await buildConditionContext(
        { text: textOfValue(state.carry), trigger: state.invocation.trigger, sourceProcess: this.sourceProcess(state.args) },
        [step.when],
        this.deps.conditionReads,
      );
      const result = evaluateCondition(step.when, ctx, 'all');
      if (!result.passed) {
        console.debug(`[workflow] step "${id}" skipped (when: ${result.reason.field})`);
        state.stepOutputs.set(node.runtimeId, { nodeId: node.runtimeId, executableId: id, status: 'skipped', value: state.carry });
        this.traceStep(state, { nodeId: node.runtimeId, executableId: id, status: 'skipped', durationMs: 0, input, output: input });
        return null;
      }
    }

    if (isWorkflowId(id)) {
      if (state.parents.includes(id)) return failed(`Workflow "${id}" calls itself`);
      if (!this.deps.findWorkflow(id)) return failed(`Workflow "${id}" not found`);
      const outcome = await this.run(
        {
          id,
          invocation: {
            ...state.invocation,
            primaryInput:
              state.carry.valueType === 'void' ? { kind: 'absent' } : { kind: 'value', ioType: ioKindOf(state.carry.valueType), value: state.carry.value },
            metadata: { ...state.invocation.metadata, depth: state.invocation.metadata.depth + 1, parentRunId: state.runId, parentWorkflowId: state.definition.id },
          },
          signal: state.args.signal,
          surfaceInteraction: state.args.surfaceInteraction,
          cursorPosition: state.invocation.pointerHint ?? state.args.cursorPosition,
          sourceProcess: state.invocation.selectionTarget?.process ?? state.args.sourceProcess,
        },
        { nested: true, runningParents: state.parents },
      );
      if (outcome.outcome === 'success') return succeed(makeValue(outcome.value.type, outcome.value.value, outcome.value.metadata));
      if (outcome.outcome === 'canceled') return canceled(outcome.feedback);
      if (outcome.outcome === 'failed') return failed(outcome.error);
      return failed(outcome.outcome);
    }

    const definition = this.deps.executable(id);
    if (!definition) {
      const entry = this.deps.catalogEntry(id);
      const detail = !entry || entry.status === 'ready' ? 'not registered' : `${entry.status}${entry.statusReason ? `: ${entry.statusReason}` : ''}`;
      return failed(`Executable "${id}" ${detail}`, 'workflow.validation.orphanStep');
    }

    if (id.startsWith(VARIABLE_PREFIX)) return this.runVariableStep(node, state, step, succeed, failed);

    if (!id.startsWith(SOURCE_PREFIX) && !fitsInput(definition.input ?? 'text', state.carry.valueType)) {
      return failed(`workflow.error.inputContractMismatch:${definition.input ?? 'text'}:${state.carry.valueType}`);
    }

    const scope = node.arms;
    const secretOwner = state.options.secretOwnerId ?? state.definition.id;
    const rawParams = revealSecrets(step.params, step.nodeId, this.deps.vault.scope(secretOwner), this.deps.vault);
    let params: Record<string, unknown> | undefined;
    let resolutions: TraceStep['paramResolutions'];
    if (rawParams) {
      const env: ResolveEnv = {
        stepOutputs: state.stepOutputs,
        currentInput: state.carry,
        workflowInput: state.workflowInput,
        variable: (variableId) => latestVisible(state.variables, variableId, scope),
        prompt: (expression, paramPath) => this.ask(state, node, id, expression, paramPath),
        secretParams: new Set(secretParamNamesOf(step.params)),
      };
      const resolved = await resolveParams(rawParams, env);
      resolutions = resolved.resolutions.length ? resolved.resolutions : undefined;
      if (!resolved.ok) {
        const text = expressionErrorText(resolved.error);
        if (resolved.error.code === 'workflow.error.promptCancelled' || resolved.error.code === 'workflow.error.promptExpired') {
          return canceled(undefined, { error: resolved.error.code, ...(resolutions ? { paramResolutions: resolutions } : {}) });
        }
        return failed(text, undefined, resolutions ? { paramResolutions: resolutions } : {});
      }
      params = resolved.params;
    }

    let sinkInput: unknown;
    if (definition.sink) {
      try {
        sinkInput = buildSinkInput(id, state.carry, params ?? {}, definition.sink);
      } catch (error) {
        return failed(errorText(error));
      }
    }
    const { __workflowSink: _sink, ...visibleParams } = params ?? {};
    const target = state.invocation.selectionTarget;
    let result: unknown;
    try {
      result = await definition.execute({
        invocation: state.invocation,
        text: textOfValue(state.carry),
        trigger: state.invocation.trigger,
        surfaceInteraction: state.args.surfaceInteraction,
        cursorPosition: state.invocation.pointerHint ?? state.args.cursorPosition ?? { x: 0, y: 0 },
        sourceProcess: target?.process ?? state.args.sourceProcess,
        sourceHwnd: target?.hwnd ?? state.args.sourceHwnd,
        sourcePid: target?.pid ?? state.args.sourcePid,
        ...(params ? { params: visibleParams } : {}),
        signal: state.args.signal,
        workflowState: state.workflowState,
        workflowCarry: state.carry,
        workflowSinkInput: sinkInput,
        result: state.args.result,
      });
    } catch (error) {
      return failed(errorText(error), undefined, resolutions ? { paramResolutions: resolutions } : {});
    }
    const applied = applyOutputContract(result, declaredOutput(definition, params));
    if ('cancelled' in applied) return canceled(applied.feedback);
    if (!applied.ok) return failed(applied.error, undefined, resolutions ? { paramResolutions: resolutions } : {});
    return succeed(applied.carry, resolutions ? { paramResolutions: resolutions } : {});
  }

  private runVariableStep(
    node: NormalNode,
    state: RunState,
    step: StepNode,
    succeed: (carry: WorkflowValue, extra?: Partial<TraceStep>) => null,
    failed: (error: string) => End,
  ): End | null {
    const operation = step.executableId.slice(VARIABLE_PREFIX.length) as 'set' | 'add' | 'get';
    const variableId = step.params?.variableId;
    if (typeof variableId !== 'string' || !variableId.trim()) return failed('workflow.error.namedVariableInvalid');
    const name = typeof step.params?.name === 'string' ? step.params.name : undefined;
    const scope = node.arms;
    const latest = latestVisible(state.variables, variableId, scope);
    const access = (status: string, value?: WorkflowValue) => ({
      variableAccesses: [{ operation, variableId, ...(name ? { variableName: name } : {}), status, ...(value ? { type: value.valueType } : {}), preview: value ? summarizeValue(value).preview : '' }],
    });
    if (operation === 'get') {
      if (!latest) return failed(`workflow.error.namedVariableMissing:${variableId}`);
      return succeed(latest.value, access('read', latest.value));
    }
    let value: WorkflowValue;
    if (operation === 'set') {
      value = state.carry;
    } else {
      const item = state.carry.value;
      const list = !latest ? [item] : Array.isArray(latest.value.value) ? [...latest.value.value, item] : [latest.value.value, item];
      value = jsonValue(list);
    }
    const declared = typeof step.params?.valueType === 'string' ? step.params.valueType : undefined;
    state.variables.push({ variableId, ...(name ? { name } : {}), value, valueType: declared ?? value.valueType, scope, order: node.order });
    return succeed(operation === 'set' ? state.carry : value, access('written', value));
  }

  private ask(state: RunState, node: NormalNode, executableId: string, expression: Record<string, unknown>, paramPath: string): Promise<PromptAnswer> {
    return this.deps.prompts.request({
      expression: expression as never,
      paramPath,
      workflowId: state.definition.id,
      runId: state.runId,
      stepNodeId: node.runtimeId,
      stepExecutableId: executableId,
      triggerPoint: state.invocation.pointerHint ?? state.args.cursorPosition,
      signal: state.args.signal,
    });
  }

  /** Runs control-node children as full nested runs of a synthetic workflow. */
  private async runChild(state: RunState, key: string, nodes: NormalNode['children'][number]['nodes'], carry: WorkflowValue, seeds: VariableRecord[], traces: RunTrace[]): Promise<Outcome> {
    const childId = `user:workflow/__control-${state.runId}-${state.controlChildren++}`;
    const definition: Workflow = {
      id: childId,
      label: key,
      icon: 'Workflow',
      startMode: carry.valueType === 'void' ? 'none' : 'selection',
      nodes: nodes.map((n) => n.node),
    };
    return this.run(
      { ...state.args, id: childId, invocation: state.invocation },
      {
        nested: true,
        definition,
        startCarry: carry,
        seedStepOutputs: new Map(state.stepOutputs),
        seedNamedVariableRecords: [...state.variables],
        seedNamedVariables: seeds,
        skipScopeValidation: true,
        workflowState: state.workflowState,
        runningParents: state.parents,
        secretOwnerId: state.options.secretOwnerId ?? state.definition.id,
        traceSink: (trace) => traces.push({ ...trace, workflowId: key }),
      },
    );
  }

  private async runControl(node: NormalNode, state: RunState): Promise<End | null> {
    const started = Date.now();
    const controlType = node.kind as 'repeat' | 'menu' | 'parallel';
    const executableId = `workflow.control.${controlType}`;
    const index = state.stepsStarted;
    const input = summarizeValue(state.carry);
    const children: RunTrace[] = [];
    const entry = (status: TraceStep['status'], control: Record<string, unknown>, extra: Partial<TraceStep> = {}) =>
      this.traceStep(state, {
        nodeId: node.runtimeId,
        executableId,
        status,
        durationMs: Date.now() - started,
        input,
        ...(status === 'success' ? { output: summarizeValue(state.carry) } : {}),
        control: { controlType, ...control, children: children.map((c) => ({ key: c.workflowId, steps: c.steps })) },
        ...extra,
      });
    const fail = (error: string, control: Record<string, unknown>): End => {
      entry('failed', control, { error });
      return { type: 'failed', index, executableId, label: executableId, error };
    };
    const cancel = (control: Record<string, unknown>, feedback?: unknown, error?: string): End => {
      entry('canceled', control, error ? { error } : {});
      return { type: 'canceled', index, executableId, label: executableId, ...(feedback !== undefined ? { feedback } : {}) };
    };
    const raw = node.node as unknown as Record<string, unknown>;
    const before = state.carry;

    if (controlType === 'repeat') {
      const outputMode = raw.outputMode === 'last' || raw.outputMode === 'void' ? raw.outputMode : 'list';
      const scope = node.arms;
      const source = resolveRepeatSource(raw.source, {
        stepOutputs: state.stepOutputs,
        currentInput: state.carry,
        workflowInput: state.workflowInput,
        variable: (id) => latestVisible(state.variables, id, scope),
      });
      if (!source.ok) return fail(expressionErrorText(source.error), { outputMode });
      if (!Array.isArray(source.value)) return fail('workflow.error.repeatSourceType', { outputMode });
      const values: unknown[] = [];
      let last: WorkflowValue | null = null;
      for (let i = 0; i < source.value.length; i++) {
        if (state.args.signal?.aborted) return cancel({ iterations: i, outputMode });
        const item = source.value[i];
        const seeds: VariableRecord[] = [
          { variableId: `__workflow.repeat.${node.runtimeId}.item`, name: raw.itemName as string | undefined, value: valueFromPlain(item), valueType: 'json', scope: [], order: -1 },
          { variableId: `__workflow.repeat.${node.runtimeId}.index`, name: raw.indexName as string | undefined, value: makeValue('number', i), valueType: 'number', scope: [], order: -1 },
        ];
        const outcome = await this.runChild(state, `${node.runtimeId}:${i}`, node.children[0].nodes, valueFromPlain(item, { source: 'workflow-control' }), seeds, children);
        if (outcome.outcome === 'canceled') return cancel({ iterations: i, outputMode }, outcome.feedback);
        if (outcome.outcome !== 'success') return fail(outcome.outcome === 'failed' ? outcome.error : outcome.outcome, { iterations: i, outputMode });
        last = makeValue(outcome.value.type, outcome.value.value, outcome.value.metadata);
        values.push(outcome.value.value);
      }
      state.carry = outputMode === 'void' ? before : outputMode === 'last' ? (last ?? before) : jsonValue(values);
      entry('success', { iterations: source.value.length, outputMode });
      return null;
    }

    if (controlType === 'menu') {
      const options = raw.options as Array<{ optionId: string; label: string }>;
      const question = { promptId: node.runtimeId, label: String(raw.prompt ?? ''), expectedType: 'text', validation: { options: options.map((o) => ({ value: o.optionId, label: o.label })) } };
      const answer = await this.ask(state, node, executableId, question, '$.menu');
      if (answer.status !== 'submitted') {
        return cancel({ status: answer.status }, undefined, answer.status === 'expired' ? 'workflow.error.promptExpired' : 'workflow.error.promptCancelled');
      }
      const chosen = options.findIndex((o) => o.optionId === answer.value);
      if (chosen < 0) return fail('workflow.error.menuInvalidSelection', { status: 'submitted' });
      const option = options[chosen];
      const control = { status: 'submitted', selectedOptionId: option.optionId, selectedOptionLabel: option.label };
      const outcome = await this.runChild(state, `${node.runtimeId}:${option.optionId}`, node.children[chosen].nodes, state.carry, [], children);
      if (outcome.outcome === 'canceled') return cancel(control, outcome.feedback);
      if (outcome.outcome !== 'success') return fail(outcome.outcome === 'failed' ? outcome.error : outcome.outcome, control);
      state.carry = raw.outputMode === 'void' ? before : makeValue(outcome.value.type, outcome.value.value, outcome.value.metadata);
      entry('success', control);
      return null;
    }

    const branches = raw.branches as Array<{ branchId: string; label: string }>;
    const outcomes = await Promise.all(
      branches.map((b, i) => this.runChild(state, `${node.runtimeId}:${b.branchId}`, node.children[i].nodes, structuredClone(state.carry), [], children)),
    );
    const report = branches.map((b, i) => {
      const o = outcomes[i];
      return { branchId: b.branchId, label: b.label, status: o.outcome, ...(o.outcome === 'failed' ? { error: o.error } : {}) };
    });
    const bad = outcomes.findIndex((o) => o.outcome !== 'success');
    if (bad >= 0) {
      const o = outcomes[bad];
      return fail(`workflow.error.parallelBranchFailed:${node.runtimeId}:${branches[bad].branchId}:${o.outcome === 'failed' ? o.error : o.outcome}`, { branches: report });
    }
    state.carry = raw.outputMode === 'void' ? before : jsonValue(outcomes.map((o) => (o.outcome === 'success' ? o.value.value : null)));
    entry('success', { branches: report });
    return null;
  }
}

/** A start value as the carry: text and json stay, other kinds become plain values, none is void. */
function startCarryOf(carry: WorkflowValue | null): WorkflowValue {
  if (!carry) return voidValue();
  return carry.valueType === 'text' || carry.valueType === 'json' || carry.valueType === 'void' ? carry : valueFromPlain(carry.value);
}

function origin(id: string): 'preset' | 'user' {
  return id.startsWith('app:workflow/') ? 'preset' : 'user';
}
