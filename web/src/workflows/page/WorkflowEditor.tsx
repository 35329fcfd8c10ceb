// Editing one workflow: name, icon, start mode, shortcut, steps with their
// parameters, data-node previews; validated on every change, written on save.
import { useMemo, useState, type KeyboardEvent, type PointerEvent as ReactPointerEvent } from 'react';

import type { CatalogEntry, ParamDescriptor, SinkField } from '../../executables/types';
import { clearKeybinding, convertToShortcut, getKeybinding, setKeybinding } from '../../shortcuts';
import { AppButton, AppSwitch, PageHeader, SettingRow, SettingsCard, StatusMessage } from '../../shell/components';
import { useAppTranslation } from '../../shell/i18n';
import { ConfirmDialog } from '../../shell/main-window/ConfirmDialog';
import { showToast } from '../../executables/cursor';
import { runJsonBuild, runJsonExtract, runTextRender } from '../dataNodes';
import { traceStore, workflowStore } from '../service';
import { START_MODES, isStep, newNodeId, type StartMode, type StepNode, type Workflow, type WorkflowNode } from '../types';
import { pickerGroups, validateWorkflow, type EditorIssue } from '../validation';
import { jsonValue, makeValue, textValue, type WorkflowValue } from '../values';

const DATA_NODES = ['app:workflow/json-build', 'app:workflow/json-extract', 'app:workflow/text-render'];
const SHOWN_AT_ONCE = new Set(['io-mismatch', 'missing-source-node', 'html-escape-disabled']);

interface Props {
  initial: Workflow;
  isNew: boolean;
  entries: CatalogEntry[];
  onClose(): void;
}

/** Sets a parameter; null, absent and empty text remove it, and a step without parameters has no `params`. */
export function withParam(step: StepNode, name: string, value: unknown): StepNode {
  const params = { ...(step.params ?? {}) };
  if (value === null || value === undefined || value === '') delete params[name];
  else params[name] = value;
  const { params: _old, ...rest } = step;
  return Object.keys(params).length ? { ...rest, params } : rest;
}

/** Replaces a step's executable, keeping the parameters the new one also declares. */
export function replaceExecutable(step: StepNode, entry: CatalogEntry): StepNode {
  const names = new Set((entry.paramsSchema ?? []).map((p) => p.name));
  const kept = Object.fromEntries(Object.entries(step.params ?? {}).filter(([name]) => names.has(name)));
  const { params: _old, ...rest } = step;
  return { ...rest, executableId: entry.id, ...(Object.keys(kept).length ? { params: kept } : {}) };
}

/** The list with the node at `from` moved to `to`. */
export function moveNode<T>(nodes: T[], from: number, to: number): T[] {
  const next = [...nodes];
  const [moved] = next.splice(from, 1);
  next.splice(to, 0, moved);
  return next;
}

const DRAG_THRESHOLD_PX = 5;

/** Reordering by dragging a step's handle: the drag starts after 5 px of movement. */
function useStepDrag(onMove: (from: number, to: number) => void) {
  return (from: number, event: ReactPointerEvent) => {
    const startX = event.clientX;
    const startY = event.clientY;
    let dragging = false;
    const move = (e: PointerEvent) => {
      if (!dragging && Math.hypot(e.clientX - startX, e.clientY - startY) >= DRAG_THRESHOLD_PX) dragging = true;
    };
    const up = (e: PointerEvent) => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
      if (!dragging) return;
      const target = document.elementFromPoint(e.clientX, e.clientY)?.closest('[data-step-index]');
      const to = target ? Number((target as HTMLElement).dataset.stepIndex) : NaN;
      if (Number.isInteger(to) && to !== from) onMove(from, to);
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
  };
}

export function WorkflowEditor({ initial, isNew, entries, onClose }: Props) {
  const { t } = useAppTranslation();
  const [draft, setDraft] = useState<Workflow>(initial);
  const [shortcut, setShortcut] = useState<string>(() => getKeybinding(initial.id) ?? '');
  const [attempted, setAttempted] = useState(false);
  const [confirmLeave, setConfirmLeave] = useState(false);
  const [confirmDelete, setConfirmDelete] = useState(false);
  const dirty = JSON.stringify(draft) !== JSON.stringify(initial) || shortcut !== (getKeybinding(initial.id) ?? '');
  const lookup = (id: string) => entries.find((e) => e.id === id);
  const validation = useMemo(() => validateWorkflow(draft, (id) => entries.find((e) => e.id === id)), [draft, entries]);
  const update = (patch: Partial<Workflow>) => setDraft((current) => ({ ...current, ...patch }));
  const setNodes = (nodes: WorkflowNode[]) => update({ nodes });
  const notify = (message: string, level: 'info' | 'error' = 'info') => void showToast({ message, level });
  const startDrag = useStepDrag((from, to) => setDraft((current) => ({ ...current, nodes: moveNode(current.nodes, from, to) })));

  const save = async () => {
    if (validation.errors.length) {
      setAttempted(true);
      return;
    }
    try {
      if (isNew) await workflowStore.add(draft);
      else await workflowStore.update(draft);
      const previous = getKeybinding(draft.id) ?? '';
      if (shortcut !== previous) {
        const error = shortcut ? await setKeybinding(draft.id, shortcut) : await clearKeybinding(draft.id);
        if (error) {
          notify(t(error), 'error');
          return;
        }
      }
      notify(t('workflow.toast.saveSuccess'));
      onClose();
    } catch (error) {
      console.error('[workflow-editor] save failed', error);
      notify(error instanceof Error ? error.message : String(error), 'error');
    }
  };

  const remove = async () => {
    try {
      await workflowStore.delete(draft.id);
      notify(t('workflow.toast.deleted'));
      onClose();
    } catch (error) {
      console.error('[workflow-editor] delete failed', error);
      notify(error instanceof Error ? error.message : String(error), 'error');
    }
  };

  const issueText = (i: EditorIssue) => t(i.message, { defaultValue: i.code });
  const stepIssues = (index: number) =>
    [...validation.errors, ...validation.warnings].filter((i) => i.nodeIndex === index && (attempted || SHOWN_AT_ONCE.has(i.code)));
  const generalIssues = attempted ? [...validation.errors, ...validation.warnings].filter((i) => i.nodeIndex === undefined) : [];

  const recordShortcut = (event: KeyboardEvent<HTMLInputElement>) => {
    event.preventDefault();
    if (event.key === 'Backspace' || event.key === 'Delete') {
      setShortcut('');
      return;
    }
    const recorded = convertToShortcut(event);
    if (recorded && !recorded.endsWith('+') && !['Ctrl', 'Alt', 'Shift', 'Cmd'].includes(recorded.split('+').pop()!)) setShortcut(recorded);
  };

  return (
    <div className="vl-page">
      <PageHeader
        title={draft.label || t('workflow.editor.untitled')}
        action={
          <div className="vl-row-actions">
            <AppButton variant="ghost" data-testid="workflow-back" onClick={() => (dirty ? setConfirmLeave(true) : onClose())}>
              {t('workflow.editor.back')}
            </AppButton>
            {!isNew && (
              <AppButton variant="destructive" onClick={() => setConfirmDelete(true)}>
                {t('workflow.editor.delete')}
              </AppButton>
            )}
            <AppButton data-testid="workflow-save" onClick={() => void save()}>
              {t('workflow.editor.save')}
            </AppButton>
          </div>
        }
      />
      {generalIssues.map((i) => (
        <StatusMessage key={i.code} level={validation.errors.includes(i) ? 'error' : 'warning'} message={issueText(i)} />
      ))}
      <SettingsCard title={t('workflow.editor.details')}>
        <SettingRow
          label={t('workflow.editor.name')}
          control={
            <input
              className="vl-textarea"
              data-testid="workflow-name"
              value={draft.label}
              placeholder={t('workflow.editor.untitled')}
              onChange={(e) => {
                const { i18nKey: _renamed, ...rest } = draft;
                setDraft({ ...rest, label: e.target.value });
              }}
            />
          }
        />
        <SettingRow label={t('workflow.editor.icon')} control={<input className="vl-textarea" value={draft.icon ?? ''} onChange={(e) => update({ icon: e.target.value })} />} />
        <SettingRow
          label={t('workflow.editor.startModeLabel')}
          description={t(`workflow.startModeDesc.${draft.startMode}`)}
          control={
            <select className="vl-native-select" data-testid="workflow-start-mode" value={draft.startMode} onChange={(e) => update({ startMode: e.target.value as StartMode })}>
              {START_MODES.map((mode) => (
                <option key={mode} value={mode}>
                  {t(`workflow.startMode.${mode}`)}
                </option>
              ))}
            </select>
          }
        />
        <SettingRow
          label={t('workflow.editor.shortcut')}
          description={t('workflow.editor.shortcutHint')}
          control={
            <input
              className="vl-textarea"
              data-testid="workflow-shortcut"
              value={shortcut}
              placeholder={t('shortcutInput.placeholder')}
              onKeyDown={recordShortcut}
              onChange={() => undefined}
            />
          }
        />
      </SettingsCard>
      <SettingsCard title={t('workflow.editor.steps')}>
        {draft.nodes.map((node, index) => (
          <StepCard
            key={isStep(node) ? (node.nodeId ?? index) : index}
            workflowId={draft.id}
            node={node}
            index={index}
            count={draft.nodes.length}
            entries={entries}
            entry={isStep(node) ? lookup(node.executableId) : undefined}
            issues={stepIssues(index)}
            issueText={issueText}
            onChange={(next) => setNodes(draft.nodes.map((n, i) => (i === index ? next : n)))}
            onMove={(delta) => setNodes(moveNode(draft.nodes, index, index + delta))}
            onDragStart={(event) => startDrag(index, event)}
            onDelete={() => setNodes(draft.nodes.filter((_, i) => i !== index))}
          />
        ))}
        <StepPicker
          testId="workflow-add-step"
          entries={entries}
          previousOutput={previousOutput(draft.nodes, lookup)}
          startMode={draft.startMode}
          onPick={(entry) => setNodes([...draft.nodes, { nodeType: 'step', executableId: entry.id, nodeId: newNodeId(), ...defaults(entry) }])}
        />
      </SettingsCard>
      <ConfirmDialog open={confirmLeave} title={t('workflow.editor.dirtyConfirm')} onCancel={() => setConfirmLeave(false)} onConfirm={onClose} />
      <ConfirmDialog
        open={confirmDelete}
        destructive
        title={t('workflow.editor.deleteConfirmTitle')}
        description={t('workflow.editor.deleteConfirmDesc')}
        onCancel={() => setConfirmDelete(false)}
        onConfirm={() => {
          setConfirmDelete(false);
          void remove();
        }}
      />
    </div>
  );
}

function defaults(entry: CatalogEntry): { params?: Record<string, unknown> } {
  const params = Object.fromEntries((entry.paramsSchema ?? []).filter((p) => p.required && p.default !== undefined).map((p) => [p.name, p.default]));
  return Object.keys(params).length ? { params } : {};
}

function previousOutput(nodes: WorkflowNode[], lookup: (id: string) => CatalogEntry | undefined): string | null {
  const last = nodes.at(-1);
  if (!last) return null;
  if (!isStep(last)) return 'any';
  const output = lookup(last.executableId)?.output;
  return output && output !== 'unknown' ? output : 'any';
}

function StepPicker(props: { testId?: string; entries: CatalogEntry[]; previousOutput: string | null; startMode: StartMode; value?: string; onPick(entry: CatalogEntry): void }) {
  const { t } = useAppTranslation();
  const groups = pickerGroups(props.entries, { previousOutput: props.previousOutput, startMode: props.startMode });
  return (
    <select
      className="vl-native-select"
      data-testid={props.testId}
      value={props.value ?? ''}
      onChange={(e) => {
        const entry = props.entries.find((x) => x.id === e.target.value);
        if (entry) props.onPick(entry);
      }}
    >
      <option value="" disabled={!!props.value}>
        {t('workflow.editor.addStep')}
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

interface StepCardProps {
  workflowId: string;
  node: WorkflowNode;
  index: number;
  count: number;
  entries: CatalogEntry[];
  entry?: CatalogEntry;
  issues: EditorIssue[];
  issueText(issue: EditorIssue): string;
  onChange(node: WorkflowNode): void;
  onMove(delta: number): void;
  onDragStart(event: ReactPointerEvent): void;
  onDelete(): void;
}

function StepCard({ workflowId, node, index, count, entries, entry, issues, issueText, onChange, onMove, onDragStart, onDelete }: StepCardProps) {
  const { t } = useAppTranslation();
  const step = isStep(node) ? node : null;
  return (
    <div className="vl-workflow-step" data-testid="workflow-step" data-step-index={index}>
      <div className="vl-workflow-row">
        <span className="vl-workflow-step__handle" onPointerDown={onDragStart} aria-label={t('workflow.editor.dragToReorder')} role="button">
          ⋮⋮
        </span>
        <strong>{index + 1}.</strong>
        {step ? (
          <StepPicker entries={entries} previousOutput={null} startMode="user-input" value={step.executableId} onPick={(picked) => onChange(replaceExecutable(step, picked))} />
        ) : (
          <span>{t(`workflow.control.${node.nodeType}`)}</span>
        )}
        <div className="vl-row-actions">
          <AppButton variant="ghost" disabled={index === 0} onClick={() => onMove(-1)} aria-label={t('workflow.editor.moveUp')}>
            ↑
          </AppButton>
          <AppButton variant="ghost" disabled={index === count - 1} onClick={() => onMove(1)} aria-label={t('workflow.editor.moveDown')}>
            ↓
          </AppButton>
          <AppButton variant="ghost" onClick={onDelete}>
            {t('workflow.editor.removeStep')}
          </AppButton>
        </div>
      </div>
      {step &&
        (entry?.paramsSchema ?? []).map((param) => (
          <ParamControl key={param.name} param={param} value={step.params?.[param.name]} onChange={(value) => onChange(withParam(step, param.name, value))} />
        ))}
      {step && DATA_NODES.includes(step.executableId) && <DataNodePreview step={step} workflowId={workflowId} />}
      {step && entry?.sink && <SinkMappings step={step} fields={entry.sink.targetFields ?? []} onChange={onChange} />}
      {issues.map((i) => (
        <StatusMessage key={`${i.code}-${i.paramName ?? ''}`} level={i.code === 'required-param-missing' || i.code.startsWith('invalid') ? 'error' : 'warning'} message={issueText(i)} />
      ))}
    </div>
  );
}

function ParamControl({ param, value, onChange }: { param: ParamDescriptor; value: unknown; onChange(value: unknown): void }) {
  const { t } = useAppTranslation();
  const label = t(param.label ?? param.name, { defaultValue: param.name });
  const testId = `workflow-param-${param.name}`;
  const isExpressionValue = !!value && typeof value === 'object' && 'expressionType' in (value as object);
  let control;
  if (isExpressionValue) {
    control = <span>{t('workflow.editor.expressionValue')}</span>;
  } else if (param.type === 'select') {
    control = (
      <select className="vl-native-select" data-testid={testId} value={typeof value === 'string' ? value : String(param.default ?? '')} onChange={(e) => onChange(e.target.value)}>
        {(param.options ?? []).map((o) => (
          <option key={o.value} value={o.value}>
            {t(o.label ?? o.value, { defaultValue: o.value })}
          </option>
        ))}
      </select>
    );
  } else if (param.type === 'switch') {
    control = <AppSwitch checked={value === undefined ? param.default === true : value === true} onCheckedChange={(checked) => onChange(checked)} aria-label={label} />;
  } else if (param.type === 'number') {
    control = <input className="vl-textarea" type="number" data-testid={testId} value={typeof value === 'number' ? value : ''} onChange={(e) => onChange(e.target.value === '' ? null : Number(e.target.value))} />;
  } else if (param.type === 'textarea') {
    control = <textarea className="vl-textarea" data-testid={testId} rows={param.rows ?? 3} value={typeof value === 'string' ? value : ''} onChange={(e) => onChange(e.target.value)} />;
  } else if (['input', 'color', 'language-ref', 'translation-source-language'].includes(param.type)) {
    control = (
      <input
        className="vl-textarea"
        data-testid={testId}
        type={param.secret ? 'password' : 'text'}
        value={typeof value === 'string' ? value : param.secret && value ? '••••••••' : ''}
        onChange={(e) => onChange(e.target.value)}
      />
    );
  } else {
    control = (
      <textarea
        className="vl-textarea"
        data-testid={testId}
        rows={2}
        defaultValue={value === undefined ? '' : JSON.stringify(value)}
        onBlur={(e) => {
          try {
            onChange(e.target.value.trim() ? JSON.parse(e.target.value) : null);
          } catch {
            // Left as it was until the text is valid JSON.
          }
        }}
      />
    );
  }
  return <SettingRow label={`${label}${param.required ? ' *' : ''}`} control={control} />;
}

const SIMPLE_KEY = /^[A-Za-z_$][A-Za-z0-9_$]*$/;

/** One `path` row, escaping on, for every required target field without a default that no row maps yet. */
export function withRequiredFieldRows(step: StepNode, fields: SinkField[]): StepNode {
  const sink = (step.params?.__workflowSink ?? {}) as { targetMappings?: Array<Record<string, unknown>> };
  const rows = Array.isArray(sink.targetMappings) ? [...sink.targetMappings] : [];
  for (const field of fields) {
    if (!field.required || field.defaultValue !== undefined || rows.some((r) => r.targetKey === field.key)) continue;
    rows.push({ targetKey: field.key, source: 'path', path: SIMPLE_KEY.test(field.key) ? `$.${field.key}` : `$[${JSON.stringify(field.key)}]`, htmlEscape: true });
  }
  return withParam(step, '__workflowSink', { ...sink, targetMappings: rows });
}

function SinkMappings({ step, fields, onChange }: { step: StepNode; fields: SinkField[]; onChange(node: WorkflowNode): void }) {
  const { t } = useAppTranslation();
  const rows = (step.params?.__workflowSink as { targetMappings?: unknown } | undefined)?.targetMappings ?? [];
  return (
    <SettingRow
      label={t('workflow.editor.sinkMappings')}
      description={fields.map((f) => `${f.key}${f.required ? ' *' : ''}`).join(', ')}
      control={
        <div className="vl-workflow-preview">
          <textarea
            key={JSON.stringify(rows)}
            className="vl-textarea"
            rows={3}
            defaultValue={JSON.stringify(rows, null, 1)}
            onBlur={(e) => {
              try {
                onChange(withParam(step, '__workflowSink', { targetMappings: JSON.parse(e.target.value || '[]') }));
              } catch {
                // Kept as it was until the text is valid JSON.
              }
            }}
          />
          <AppButton variant="outline" onClick={() => onChange(withRequiredFieldRows(step, fields))}>
            {t('workflow.editor.addRequiredFields')}
          </AppButton>
        </div>
      }
    />
  );
}

function DataNodePreview({ step, workflowId }: { step: StepNode; workflowId: string }) {
  const { t } = useAppTranslation();
  const [sample, setSample] = useState('');
  const [value, setValue] = useState<WorkflowValue | null>(null);
  const [error, setError] = useState<string | null>(null);
  const useLastInput = () => {
    const input = traceStore.get(workflowId)?.steps.find((s) => s.nodeId === step.nodeId)?.input;
    if (!input) setError(t('workflow.preview.sampleNoTraceStep'));
    else if (input.truncated || !('value' in input)) setError(t('workflow.preview.sampleTraceValueUnavailable'));
    else {
      setValue(makeValue(input.valueType, input.value));
      setError(null);
    }
  };
  const apply = () => {
    const text = sample.trim();
    try {
      setValue(text.startsWith('{') || text.startsWith('[') ? jsonValue(JSON.parse(text)) : textValue(sample));
      setError(null);
    } catch (e) {
      setError(e instanceof Error ? e.message : String(e));
    }
  };
  let output: string;
  if (!value) output = t('workflow.preview.noSample');
  else {
    try {
      const params = step.params ?? {};
      const run = step.executableId === 'app:workflow/json-build' ? runJsonBuild : step.executableId === 'app:workflow/json-extract' ? runJsonExtract : runTextRender;
      const result = run(value, params);
      const body = typeof result.value === 'string' ? result.value : JSON.stringify(result.value, null, 2);
      output = body ? `${t(`workflow.io.${result.valueType}`)}: ${body}` : t('workflow.preview.outputEmpty');
    } catch (e) {
      const message = e instanceof Error ? e.message : String(e);
      output = t(message.split(':')[0], { defaultValue: message });
    }
  }
  return (
    <div className="vl-workflow-preview">
      <textarea className="vl-textarea" rows={2} value={sample} onChange={(e) => setSample(e.target.value)} placeholder={t('workflow.preview.samplePlaceholder')} />
      <div className="vl-row-actions">
        <AppButton variant="outline" onClick={apply}>
          {t('workflow.preview.applySample')}
        </AppButton>
        <AppButton variant="ghost" onClick={useLastInput}>
          {t('workflow.preview.useLastInput')}
        </AppButton>
      </div>
      {error && <StatusMessage level="error" message={error} />}
      <pre className="vl-workflow-preview__output">{output}</pre>
    </div>
  );
}
