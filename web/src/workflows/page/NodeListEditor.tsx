// A list of workflow nodes and everything inside it: steps with their
// parameters and conditions, and the control nodes (branch, repeat, menu,
// parallel) with their nested lists, edited the same way at every depth.
import type { PointerEvent as ReactPointerEvent } from 'react';

import type { CatalogEntry } from '../../executables/types';
import { AppButton, SettingRow, StatusMessage } from '../../shell/components';
import { useAppTranslation } from '../../shell/i18n';
import { addArm, armId, armList, CONTROL_KINDS, newControlNode, removeArm, updateArm, type ArmNode, type ControlKind } from '../controlNodes';
import { referenceCandidates, type ReferenceCandidate } from '../paramModes';
import { isStep, newNodeId, type BranchNode, type RepeatNode, type StartMode, type StepNode, type WorkflowNode } from '../types';
import { pickerGroups, type EditorIssue } from '../validation';
import { ConditionEditor } from './ConditionEditor';
import { DATA_NODES, DataNodePreview } from './DataNodeEditors';
import { SinkMappings } from './SinkMappings';
import { SINK_PARAM } from './sinkRows';
import { conditionOrNone, defaultParams, moveNode, outputBefore, replaceExecutable, withParam } from './editing';
import { useEditorEnv } from './editorEnv';
import { ParamField, ReferencePicker } from './ParamEditors';

interface ListProps {
  nodes: WorkflowNode[];
  /** Path of the list: "" at the top, else the owner's path and key, for example "2.then". */
  listPath: string;
  onChange(nodes: WorkflowNode[]): void;
  testId?: string;
}

const nodePathOf = (listPath: string, index: number) => (listPath ? `${listPath}.${index}` : String(index));

export function NodeList({ nodes, listPath, onChange, testId }: ListProps) {
  const { t } = useAppTranslation();
  const env = useEditorEnv();
  const prefix = testId ?? 'workflow';
  const insert = (at: number, node: WorkflowNode) => onChange([...nodes.slice(0, at), node, ...nodes.slice(at)]);
  const newStep = (entry: CatalogEntry): StepNode => ({ nodeType: 'step', executableId: entry.id, nodeId: newNodeId(), ...defaultParams(entry) });
  return (
    <div className="vl-workflow-list" data-testid={`${prefix}-list`} data-list-path={listPath}>
      {nodes.map((node, index) => (
        <NodeCard
          key={(node as { nodeId?: string }).nodeId ?? `at-${index}`}
          node={node}
          index={index}
          count={nodes.length}
          listPath={listPath}
          onChange={(next) => onChange(nodes.map((n, i) => (i === index ? next : n)))}
          onMove={(to) => onChange(moveNode(nodes, index, to))}
          onDelete={() => onChange(nodes.filter((_, i) => i !== index))}
          onInsertAfter={(entry) => insert(index + 1, newStep(entry))}
          previousOutput={outputBefore(nodes, index + 1, env.lookup)}
        />
      ))}
      <div className="vl-row-actions vl-row-actions--wrap">
        <StepPicker
          testId={`${prefix}-add-step`}
          previousOutput={outputBefore(nodes, nodes.length, env.lookup)}
          startMode={listPath ? 'user-input' : env.workflow.startMode}
          onPick={(entry) => onChange([...nodes, newStep(entry)])}
        />
        {env.features.controlNodes &&
          CONTROL_KINDS.map((kind) => (
            <AppButton key={kind} variant="outline" data-testid={`${prefix}-add-${kind}`} onClick={() => onChange([...nodes, newControlNode(kind)])}>
              + {t(`workflow.control.${kind}`)}
            </AppButton>
          ))}
      </div>
    </div>
  );
}

interface PickerProps {
  testId?: string;
  previousOutput: string | null;
  startMode: StartMode;
  value?: string;
  placeholder?: string;
  onPick(entry: CatalogEntry): void;
}

export function StepPicker(props: PickerProps) {
  const { t } = useAppTranslation();
  const { entries } = useEditorEnv();
  const groups = pickerGroups(entries, { previousOutput: props.previousOutput, startMode: props.startMode });
  return (
    <select
      className="vl-native-select"
      data-testid={props.testId}
      value={props.value ?? ''}
      onChange={(e) => {
        const entry = entries.find((x) => x.id === e.target.value);
        if (entry) props.onPick(entry);
      }}
    >
      <option value="" disabled={!!props.value}>
        {t(props.placeholder ?? 'workflow.editor.addStep')}
      </option>
      {groups.map((group) => (
        <optgroup key={group.title} label={t(group.title, { defaultValue: group.title })}>
          {group.options.map(({ entry, disabledReason }) => (
            <option key={entry.id} value={entry.id} disabled={!!disabledReason && entry.id !== props.value}>
              {t(entry.label, { defaultValue: entry.label })}
              {disabledReason ? ` — ${t(disabledReason.key, Object.fromEntries(Object.entries(disabledReason.params ?? {}).map(([k, v]) => [k, t(v)])))}` : ''}
            </option>
          ))}
        </optgroup>
      ))}
    </select>
  );
}

interface CardProps {
  node: WorkflowNode;
  index: number;
  count: number;
  listPath: string;
  previousOutput: string | null;
  onChange(node: WorkflowNode): void;
  onMove(to: number): void;
  onDelete(): void;
  onInsertAfter(entry: CatalogEntry): void;
}

/** Issues of a sink's mappings, which its row editor shows on their rows. */
const isMappingIssue = (i: EditorIssue) => i.paramName === SINK_PARAM && i.code !== 'sink-reserved-param';

function Issues({ issues, filter }: { issues: EditorIssue[]; filter?: (i: EditorIssue) => boolean }) {
  const env = useEditorEnv();
  return (
    <>
      {issues.filter(filter ?? (() => true)).map((i) => (
        <StatusMessage key={`${i.code}-${i.paramName ?? ''}`} level={env.isError(i) ? 'error' : 'warning'} message={env.issueText(i)} />
      ))}
    </>
  );
}

function NodeCard({ node, index, count, listPath, previousOutput, onChange, onMove, onDelete, onInsertAfter }: CardProps) {
  const { t } = useAppTranslation();
  const env = useEditorEnv();
  const path = nodePathOf(listPath, index);
  const issues = env.issuesAt(path);
  const step = isStep(node) ? node : null;
  const entry = step ? env.lookup(step.executableId) : undefined;
  const params = entry?.paramsSchema ?? [];
  const dragStart = (event: ReactPointerEvent) => env.startDrag(listPath, index, event, (from, to) => from === index && onMove(to));
  return (
    <div className="vl-workflow-step" data-testid={step ? 'workflow-step' : `workflow-control-${node.nodeType}`} data-step-index={index} data-list-path={listPath} data-node-path={path}>
      <div className="vl-workflow-row">
        <span className="vl-workflow-step__handle" onPointerDown={dragStart} aria-label={t('workflow.editor.dragToReorder')} role="button">
          ⋮⋮
        </span>
        <strong>{index + 1}.</strong>
        {step ? (
          <StepPicker previousOutput={null} startMode="user-input" value={step.executableId} onPick={(picked) => onChange(replaceExecutable(step, picked))} />
        ) : (
          <span>{t(`workflow.control.${node.nodeType}`, { defaultValue: String(node.nodeType) })}</span>
        )}
        <div className="vl-row-actions">
          <AppButton variant="ghost" disabled={index === 0} onClick={() => onMove(index - 1)} aria-label={t('workflow.editor.moveUp')}>
            ↑
          </AppButton>
          <AppButton variant="ghost" disabled={index === count - 1} onClick={() => onMove(index + 1)} aria-label={t('workflow.editor.moveDown')}>
            ↓
          </AppButton>
          <AppButton variant="ghost" data-testid="workflow-remove-node" onClick={onDelete}>
            {t('workflow.editor.removeStep')}
          </AppButton>
        </div>
      </div>
      {step &&
        params.map((param) => (
          <div key={param.name}>
            <ParamField param={param} value={step.params?.[param.name]} step={step} onChange={(value) => onChange(withParam(step, param.name, value))} />
            <Issues issues={issues} filter={(i) => i.paramName === param.name} />
          </div>
        ))}
      {step && env.features.stepConditions && (
        <SettingRow
          label={t('workflow.editor.stepConditions')}
          control={
            <ConditionEditor
              testId={`workflow-step-when-${path}`}
              value={step.when}
              onChange={(when) => {
                const { when: _old, ...rest } = step;
                const next = conditionOrNone(when);
                onChange(next ? { ...rest, when: next } : rest);
              }}
            />
          }
        />
      )}
      {step && DATA_NODES.includes(step.executableId) && <DataNodePreview step={step} workflowId={env.workflow.id} />}
      {step && entry?.sink && <SinkMappings step={step} sink={entry.sink} onChange={onChange} />}
      {!step && <ControlBody node={node} path={path} onChange={onChange} />}
      <Issues issues={issues} filter={(i) => !step || !(params.some((p) => p.name === i.paramName) || (entry?.sink && isMappingIssue(i)))} />
      <StepPicker testId={`workflow-insert-after-${path}`} placeholder="workflow.editor.insertAfter" previousOutput={previousOutput} startMode="user-input" onPick={onInsertAfter} />
    </div>
  );
}

function ControlBody({ node, path, onChange }: { node: WorkflowNode; path: string; onChange(node: WorkflowNode): void }) {
  switch (node.nodeType) {
    case 'branch':
      return <BranchBody node={node} path={path} onChange={onChange} />;
    case 'repeat':
      return <RepeatBody node={node} path={path} onChange={onChange} />;
    case 'menu':
    case 'parallel':
      return <ArmsBody node={node} path={path} onChange={onChange} />;
    default:
      return null;
  }
}

function BranchBody({ node, path, onChange }: { node: BranchNode; path: string; onChange(node: WorkflowNode): void }) {
  const { t } = useAppTranslation();
  return (
    <div className="vl-workflow-nested">
      <SettingRow label={t('workflow.editor.branchCondition')} control={<ConditionEditor testId={`workflow-branch-condition-${path}`} value={node.condition} onChange={(condition) => onChange({ ...node, condition })} />} />
      {(['then', 'else'] as const).map((arm) => (
        <div key={arm} className="vl-workflow-arm">
          <strong>{t(`workflow.editor.${arm}`)}</strong>
          <NodeList nodes={Array.isArray(node[arm]) ? node[arm] : []} listPath={`${path}.${arm}`} testId={`workflow-${path}-${arm}`} onChange={(nodes) => onChange({ ...node, [arm]: nodes })} />
        </div>
      ))}
    </div>
  );
}

const LITERAL_LIST = 'literal';

function RepeatBody({ node, path, onChange }: { node: RepeatNode; path: string; onChange(node: WorkflowNode): void }) {
  const { t } = useAppTranslation();
  const env = useEditorEnv();
  const source = (node.source && typeof node.source === 'object' ? node.source : {}) as Record<string, unknown>;
  const isLiteral = source.expressionType === 'literal';
  // A repeat walks any list: every fitting reference is offered as a JSON source.
  const candidates: ReferenceCandidate[] = referenceCandidates(env.workflow.nodes, node, 'json', env.workflow.startMode, env.lookup);
  const id = (part: string) => `workflow-repeat-${path}-${part}`;
  const setText = (key: 'itemName' | 'indexName', value: string) => {
    const { [key]: _old, ...rest } = node;
    onChange(value.trim() ? { ...rest, [key]: value } : rest);
  };
  return (
    <div className="vl-workflow-nested">
      <SettingRow
        label={t('workflow.editor.repeatSource')}
        control={
          <div className="vl-workflow-preview">
            <select
              className="vl-native-select"
              data-testid={id('source-kind')}
              value={isLiteral ? LITERAL_LIST : 'reference'}
              onChange={(e) =>
                onChange({
                  ...node,
                  source: e.target.value === LITERAL_LIST ? { version: source.version ?? 'workflow-expression/v1', expressionType: 'literal', value: [] } : { version: 'workflow-expression/v1', expressionType: 'current-input' },
                })
              }
            >
              <option value="reference">{t('workflow.expression.modes.variable')}</option>
              <option value={LITERAL_LIST}>{t('workflow.editor.repeatLiteralList')}</option>
            </select>
            {isLiteral ? (
              <RepeatLiteral testId={id('source-list')} value={source.value} onChange={(value) => onChange({ ...node, source: { ...source, value } })} />
            ) : (
              <ReferencePicker testId={id('source')} candidates={candidates} expression={source} wanted="json" onChange={(expression) => onChange({ ...node, source: expression })} />
            )}
          </div>
        }
      />
      <SettingRow label={t('workflow.param.repeatItem')} control={<input className="vl-textarea" data-testid={id('item')} value={node.itemName ?? ''} onChange={(e) => setText('itemName', e.target.value)} />} />
      <SettingRow label={t('workflow.param.repeatIndex')} control={<input className="vl-textarea" data-testid={id('index')} value={node.indexName ?? ''} onChange={(e) => setText('indexName', e.target.value)} />} />
      <OutputModeSelect testId={id('output')} modes={['list', 'last', 'void']} value={node.outputMode ?? 'list'} onChange={(outputMode) => onChange({ ...node, outputMode: outputMode as RepeatNode['outputMode'] })} />
      <div className="vl-workflow-arm">
        <strong>{t('workflow.editor.body')}</strong>
        <NodeList nodes={Array.isArray(node.body) ? node.body : []} listPath={`${path}.body`} testId={`workflow-${path}-body`} onChange={(body) => onChange({ ...node, body })} />
      </div>
    </div>
  );
}

/** A literal repeat source typed as JSON; kept as typed, committed when it parses. */
function RepeatLiteral({ testId, value, onChange }: { testId: string; value: unknown; onChange(value: unknown): void }) {
  const { t } = useAppTranslation();
  return (
    <textarea
      className="vl-textarea"
      rows={2}
      data-testid={testId}
      aria-label={t('workflow.editor.repeatLiteralList')}
      defaultValue={JSON.stringify(value ?? [])}
      onChange={(e) => {
        try {
          onChange(JSON.parse(e.target.value));
        } catch {
          onChange(e.target.value);
        }
      }}
    />
  );
}

function OutputModeSelect({ testId, modes, value, onChange }: { testId: string; modes: string[]; value: string; onChange(mode: string): void }) {
  const { t } = useAppTranslation();
  return (
    <SettingRow
      label={t('workflow.param.outputMode')}
      control={
        <select className="vl-native-select" data-testid={testId} value={value} onChange={(e) => onChange(e.target.value)}>
          {modes.map((mode) => (
            <option key={mode} value={mode}>
              {t(`workflow.editor.outputMode.${mode}`)}
            </option>
          ))}
        </select>
      }
    />
  );
}

function ArmsBody({ node, path, onChange }: { node: ArmNode; path: string; onChange(node: WorkflowNode): void }) {
  const { t } = useAppTranslation();
  const kind: ControlKind = node.nodeType;
  const arms = armList(node);
  const armKey = kind === 'menu' ? 'options' : 'branches';
  const id = (part: string) => `workflow-${kind}-${path}-${part}`;
  // Stored labels, like the defaults of a new menu ("Option 1") or parallel node.
  const armLabel = (n: number) => (kind === 'menu' ? `Option ${n}` : `Branch ${n}`);
  return (
    <div className="vl-workflow-nested">
      {node.nodeType === 'menu' && (
        <SettingRow label={t('workflow.editor.menuPrompt')} control={<input className="vl-textarea" data-testid={id('prompt')} value={node.prompt ?? ''} onChange={(e) => onChange({ ...node, prompt: e.target.value })} />} />
      )}
      <OutputModeSelect
        testId={id('output')}
        modes={kind === 'menu' ? ['selected-output', 'void'] : ['list', 'void']}
        value={node.outputMode ?? (kind === 'menu' ? 'selected-output' : 'list')}
        onChange={(outputMode) => onChange({ ...node, outputMode } as ArmNode)}
      />
      {arms.map((arm, index) => (
        <div className="vl-workflow-arm" key={index} data-testid={id(`arm-${index}`)}>
          <div className="vl-row-actions">
            <input
              className="vl-textarea"
              data-testid={id(`arm-${index}-label`)}
              aria-label={t('workflow.editor.armLabel')}
              value={arm.label}
              onChange={(e) => onChange(updateArm(node, index, { label: e.target.value }))}
            />
            <input
              className="vl-textarea"
              data-testid={id(`arm-${index}-id`)}
              aria-label={t('workflow.editor.armId')}
              value={armId(arm)}
              onChange={(e) => onChange(updateArm(node, index, kind === 'menu' ? { optionId: e.target.value } : { branchId: e.target.value }))}
            />
            <AppButton variant="ghost" data-testid={id(`arm-${index}-remove`)} onClick={() => onChange(removeArm(node, index))}>
              {t(kind === 'menu' ? 'workflow.editor.removeOption' : 'workflow.editor.removeBranch')}
            </AppButton>
          </div>
          <NodeList
            nodes={Array.isArray(arm.nodes) ? arm.nodes : []}
            listPath={`${path}.${armKey}.${armId(arm)}`}
            testId={id(`arm-${index}`)}
            onChange={(nodes) => onChange(updateArm(node, index, { nodes }))}
          />
        </div>
      ))}
      <AppButton variant="outline" data-testid={id('add-arm')} onClick={() => onChange(addArm(node, armLabel))}>
        {t(kind === 'menu' ? 'workflow.editor.addOption' : 'workflow.editor.addBranch')}
      </AppButton>
    </div>
  );
}

