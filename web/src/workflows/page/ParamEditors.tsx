// One control per step parameter: a literal value, or (where the parameter
// allows it) a reference, an inline template, a question asked each run or a
// computed value.
import { useState } from 'react';

import type { ParamDescriptor } from '../../executables/types';
import { AppButton, AppSwitch, SettingRow, StatusMessage } from '../../shell/components';
import { useAppTranslation } from '../../shell/i18n';
import { LANGUAGE_CATALOG, resolveCatalogLangCode } from '../../shell/settings/languages';
import { storeGet } from '../../shell/store/settings-store';
import { COMPUTED_OPS, EXPRESSION_VERSION, isExpression } from '../expressions';
import {
  allowedModes,
  modeOf,
  paramValueType,
  referenceCandidates,
  referenceExpression,
  referenceKey,
  type ExpressionMode,
  type ReferenceCandidate,
} from '../paramModes';
import { newNodeId, type WorkflowNode } from '../types';
import { WORKFLOW_VALUE_TYPES } from '../values';
import { useEditorEnv } from './editorEnv';

type Expr = Record<string, unknown>;

/** The record a newly picked mode starts with. */
export function startExpression(mode: ExpressionMode, param: ParamDescriptor, literal: unknown, first?: ReferenceCandidate): Expr | undefined {
  const base = { version: EXPRESSION_VERSION };
  const wanted = paramValueType(param);
  switch (mode) {
    case 'literal':
      return undefined;
    case 'variable':
      return first ? referenceExpression(first, wanted) : { ...base, expressionType: 'magic-variable', source: 'step-output', nodeId: '' };
    case 'inline-template':
      return { ...base, expressionType: 'inline-template', parts: [{ partType: 'text', value: typeof literal === 'string' ? literal : '' }] };
    case 'ask-each-time':
      return { ...base, expressionType: 'ask-each-time', promptId: newNodeId(), label: param.label ?? param.name, expectedType: wanted };
    case 'computed':
      return { ...base, expressionType: 'computed', op: 'coalesce', args: { items: [] } };
  }
}

interface FieldProps {
  param: ParamDescriptor;
  value: unknown;
  step: WorkflowNode;
  onChange(value: unknown): void;
}

/** A parameter with its mode picker (when more than the literal mode is offered) and its editor. */
export function ParamField({ param, value, step, onChange }: FieldProps) {
  const { t } = useAppTranslation();
  const env = useEditorEnv();
  const label = t(param.label ?? param.name, { defaultValue: param.name });
  const wanted = paramValueType(param);
  const expression = isExpression(value) && value.expressionType !== 'literal' ? value : null;
  const mode = expression ? (modeOf(expression) as ExpressionMode) : 'literal';
  const offered = env.features.paramExpressions ? allowedModes(param) : ['literal' as const];
  const modes = offered.includes(mode) ? offered : [...offered, mode];
  const candidates = () => referenceCandidates(env.workflow.nodes, step, wanted, env.workflow.startMode, env.lookup);
  const picker =
    modes.length > 1 ? (
      <select
        className="vl-native-select"
        data-testid={`workflow-param-mode-${param.name}`}
        aria-label={t('workflow.expression.mode')}
        value={mode}
        onChange={(e) => onChange(startExpression(e.target.value as ExpressionMode, param, value, candidates()[0]))}
      >
        {modes.map((m) => (
          <option key={m} value={m}>
            {t(`workflow.expression.modes.${m}`)}
          </option>
        ))}
      </select>
    ) : null;
  let control;
  if (!expression) control = <LiteralControl param={param} value={value} onChange={onChange} />;
  else if (mode === 'variable') control = <ReferencePicker testId={`workflow-param-ref-${param.name}`} candidates={candidates()} expression={expression} wanted={wanted} onChange={onChange} />;
  else if (mode === 'inline-template') control = <TemplateEditor name={param.name} candidates={candidates()} expression={expression} onChange={onChange} />;
  else if (mode === 'ask-each-time') control = <PromptEditor name={param.name} expression={expression} onChange={onChange} />;
  else if (mode === 'computed') control = <ComputedEditor name={param.name} expression={expression} onChange={onChange} />;
  else control = <span>{t('workflow.editor.expressionValue')}</span>;
  return (
    <SettingRow
      label={`${label}${param.required ? ' *' : ''}`}
      control={
        <div className="vl-workflow-preview">
          {picker}
          {control}
        </div>
      }
    />
  );
}

function LiteralControl({ param, value, onChange }: { param: ParamDescriptor; value: unknown; onChange(value: unknown): void }) {
  const { t } = useAppTranslation();
  const testId = `workflow-param-${param.name}`;
  const label = t(param.label ?? param.name, { defaultValue: param.name });
  if (param.type === 'select') {
    return (
      <select className="vl-native-select" data-testid={testId} value={typeof value === 'string' ? value : String(param.default ?? '')} onChange={(e) => onChange(e.target.value)}>
        {(param.options ?? []).map((o) => (
          <option key={o.value} value={o.value}>
            {t(o.label ?? o.value, { defaultValue: o.value })}
          </option>
        ))}
      </select>
    );
  }
  if (param.type === 'switch') {
    return <AppSwitch checked={value === undefined ? param.default === true : value === true} onCheckedChange={(checked) => onChange(checked)} aria-label={label} />;
  }
  if (param.type === 'number') {
    return <input className="vl-textarea" type="number" data-testid={testId} value={typeof value === 'number' ? value : ''} onChange={(e) => onChange(e.target.value === '' ? null : Number(e.target.value))} />;
  }
  if (param.type === 'textarea') {
    return <textarea className="vl-textarea" data-testid={testId} rows={param.rows ?? 3} value={typeof value === 'string' ? value : ''} onChange={(e) => onChange(e.target.value)} />;
  }
  if (param.type === 'translation-target-source') return <TargetLanguagePicker testId={testId} value={value ?? param.default} onChange={onChange} />;
  if (param.type === 'translation-source-language') return <SourceLanguagePicker testId={testId} value={value ?? param.default} onChange={onChange} />;
  if (param.type === 'translation-history-reuse') {
    // Until the step sets it, the switch shows what the translation settings say.
    const checked = value === true || value === 'enabled' ? true : value === false || value === 'disabled' ? false : storeGet('translation.reuseHistory') !== false;
    return <AppSwitch checked={checked} onCheckedChange={(on) => onChange(on)} aria-label={label} />;
  }
  if (['input', 'color', 'language-ref'].includes(param.type)) {
    return (
      <input
        className="vl-textarea"
        data-testid={testId}
        type={param.secret ? 'password' : 'text'}
        value={typeof value === 'string' ? value : param.secret && value ? '••••••••' : ''}
        onChange={(e) => onChange(e.target.value)}
      />
    );
  }
  return <JsonInput testId={testId} value={value} onChange={onChange} />;
}

const LANGUAGE_KEY = 'language:';

/** A language choice: the two settings-bound choices of the parameter first, then every catalogue language. */
function LanguageChoice({ testId, choices, selected, onPick }: { testId: string; choices: [string, string]; selected: string; onPick(key: string): void }) {
  const { t } = useAppTranslation();
  return (
    <select className="vl-native-select" data-testid={testId} value={selected} onChange={(e) => onPick(e.target.value)}>
      {choices.map((key) => (
        <option key={key} value={key.split('.').pop()}>
          {t(key)}
        </option>
      ))}
      {LANGUAGE_CATALOG.map((lang) => (
        <option key={lang.code} value={`${LANGUAGE_KEY}${lang.code}`}>
          {lang.native}
        </option>
      ))}
    </select>
  );
}

/** A step's target: the default or alternate target of the settings, or one language. */
export function targetChoiceKey(value: unknown): string {
  const v = value && typeof value === 'object' ? (value as Record<string, unknown>) : null;
  if (value === 'alternate' || v?.kind === 'alternate') return 'alternate';
  const code = v?.kind === 'language' ? v.code : typeof value === 'string' && value !== 'default' ? value : null;
  const resolved = typeof code === 'string' ? resolveCatalogLangCode(code) : undefined;
  return resolved ? `${LANGUAGE_KEY}${resolved}` : 'default';
}

/** A step's source: as the settings say, detected, or one language. */
export function sourceChoiceKey(value: unknown): string {
  if (value === null || value === 'auto') return 'auto';
  const code = typeof value === 'string' && value !== 'global' ? resolveCatalogLangCode(value) : undefined;
  return code ? `${LANGUAGE_KEY}${code}` : 'global';
}

function TargetLanguagePicker({ testId, value, onChange }: { testId: string; value: unknown; onChange(value: unknown): void }) {
  const pick = (key: string) =>
    onChange(key === 'default' ? 'default' : key === 'alternate' ? { kind: 'alternate' } : { kind: 'language', code: key.slice(LANGUAGE_KEY.length) });
  return <LanguageChoice testId={testId} choices={['workflow.option.target.default', 'workflow.option.target.alternate']} selected={targetChoiceKey(value)} onPick={pick} />;
}

function SourceLanguagePicker({ testId, value, onChange }: { testId: string; value: unknown; onChange(value: unknown): void }) {
  const pick = (key: string) => onChange(key.startsWith(LANGUAGE_KEY) ? key.slice(LANGUAGE_KEY.length) : key);
  return <LanguageChoice testId={testId} choices={['workflow.option.source.global', 'workflow.option.source.auto']} selected={sourceChoiceKey(value)} onPick={pick} />;
}

/** JSON typed as text; committed when it parses, with the parse error shown until then. */
function JsonInput({ testId, value, onChange }: { testId: string; value: unknown; onChange(value: unknown): void }) {
  const { t } = useAppTranslation();
  const [text, setText] = useState(value === undefined ? '' : JSON.stringify(value, null, 1));
  const [error, setError] = useState<string | null>(null);
  return (
    <>
      <textarea
        className="vl-textarea"
        data-testid={testId}
        rows={2}
        value={text}
        onChange={(e) => {
          setText(e.target.value);
          try {
            onChange(e.target.value.trim() ? JSON.parse(e.target.value) : null);
            setError(null);
          } catch (err) {
            setError(err instanceof Error ? err.message : String(err));
          }
        }}
      />
      {error && <StatusMessage level="error" message={`${t('workflow.expression.invalidJson')}: ${error}`} />}
    </>
  );
}

interface PickerProps {
  testId: string;
  candidates: ReferenceCandidate[];
  expression: Expr;
  wanted: string;
  onChange(expression: Expr): void;
}

/** Picks what a reference reads (inputs, earlier steps, variables) and the JSONPath inside it. */
function ReferencePicker({ testId, candidates, expression, wanted, onChange }: PickerProps) {
  const { t } = useAppTranslation();
  const key = referenceKey(expression) ?? '';
  const known = candidates.some((c) => c.key === key);
  const path = typeof expression.path === 'string' ? expression.path : '';
  return (
    <div className="vl-row-actions">
      <select
        className="vl-native-select"
        data-testid={testId}
        aria-label={t('workflow.expression.source')}
        value={key}
        onChange={(e) => {
          const picked = candidates.find((c) => c.key === e.target.value);
          if (picked) onChange(referenceExpression(picked, wanted));
        }}
      >
        {!known && <option value={key}>{key ? t('workflow.expression.unavailableSource', { source: key }) : t('workflow.expression.pickSource')}</option>}
        {candidates.map((c) => (
          <option key={c.key} value={c.key}>
            {t(c.label, { defaultValue: c.label })} ({t(`workflow.valueType.${c.valueType}`, { defaultValue: c.valueType })})
          </option>
        ))}
      </select>
      <input
        className="vl-textarea"
        data-testid={`${testId}-path`}
        aria-label={t('workflow.param.path')}
        placeholder="$.field"
        value={path}
        onChange={(e) => {
          const { path: _old, ...rest } = expression;
          onChange(e.target.value.trim() ? { ...rest, path: e.target.value } : rest);
        }}
      />
    </div>
  );
}

function TemplateEditor({ name, candidates, expression, onChange }: { name: string; candidates: ReferenceCandidate[]; expression: Expr; onChange(e: Expr): void }) {
  const { t } = useAppTranslation();
  const parts = Array.isArray(expression.parts) ? (expression.parts as Expr[]) : [];
  const setParts = (next: Expr[]) => onChange({ ...expression, parts: next });
  const setPart = (index: number, part: Expr) => setParts(parts.map((p, i) => (i === index ? part : p)));
  const firstRef = candidates[0];
  return (
    <div className="vl-workflow-preview" data-testid={`workflow-param-template-${name}`}>
      {parts.map((part, index) => (
        <div className="vl-row-actions" key={index}>
          {part.partType === 'variable' && isExpression(part.expression) ? (
            <ReferencePicker
              testId={`workflow-param-template-${name}-ref-${index}`}
              candidates={candidates}
              expression={part.expression}
              wanted="text"
              onChange={(e) => setPart(index, { partType: 'variable', expression: e })}
            />
          ) : (
            <input
              className="vl-textarea"
              data-testid={`workflow-param-template-${name}-text-${index}`}
              value={typeof part.value === 'string' ? part.value : ''}
              onChange={(e) => setPart(index, { partType: 'text', value: e.target.value })}
            />
          )}
          <AppButton variant="ghost" aria-label={t('workflow.expression.removePart')} onClick={() => setParts(parts.filter((_, i) => i !== index))}>
            ×
          </AppButton>
        </div>
      ))}
      <div className="vl-row-actions">
        <AppButton variant="outline" onClick={() => setParts([...parts, { partType: 'text', value: '' }])}>
          {t('workflow.expression.addText')}
        </AppButton>
        <AppButton
          variant="outline"
          data-testid={`workflow-param-template-${name}-add-ref`}
          onClick={() =>
            setParts([
              ...parts,
              { partType: 'variable', expression: firstRef ? referenceExpression(firstRef, 'text') : { version: EXPRESSION_VERSION, expressionType: 'magic-variable', source: 'step-output', nodeId: '' } },
            ])
          }
        >
          {t('workflow.expression.addReference')}
        </AppButton>
      </div>
    </div>
  );
}

function numberOrNone(text: string): number | undefined {
  if (text.trim() === '') return undefined;
  const n = Number(text);
  return Number.isFinite(n) ? n : undefined;
}

/** Sets a key of a record, removing it for an empty value. */
function withKey(record: Expr, key: string, value: unknown): Expr {
  const { [key]: _old, ...rest } = record;
  return value === undefined || value === '' ? rest : { ...rest, [key]: value };
}

/** A text field named by its placeholder. */
function LabelledInput({ testId, label, value, onChange }: { testId: string; label: string; value: string; onChange(value: string): void }) {
  return <input className="vl-textarea" data-testid={testId} aria-label={label} placeholder={label} value={value} onChange={(e) => onChange(e.target.value)} />;
}

function PromptEditor({ name, expression, onChange }: { name: string; expression: Expr; onChange(e: Expr): void }) {
  const { t } = useAppTranslation();
  const validation = (expression.validation && typeof expression.validation === 'object' ? expression.validation : {}) as Expr;
  const setValidation = (key: string, value: unknown) => {
    const next = withKey(validation, key, value);
    onChange(withKey(expression, 'validation', Object.keys(next).length ? next : undefined));
  };
  const expected = typeof expression.expectedType === 'string' ? expression.expectedType : 'text';
  const defaultText = expression.defaultValue === undefined ? '' : String(expression.defaultValue);
  const parseDefault = (text: string): unknown => {
    if (text === '') return undefined;
    if (expected === 'number') return Number.isFinite(Number(text)) ? Number(text) : text;
    if (expected === 'boolean') return text === 'true' ? true : text === 'false' ? false : text;
    return text;
  };
  const id = (part: string) => `workflow-param-prompt-${name}-${part}`;
  return (
    <div className="vl-workflow-preview">
      <LabelledInput
        testId={id('label')}
        label={t('workflow.expression.promptLabel')}
        value={typeof expression.label === 'string' ? expression.label : ''}
        onChange={(label) => onChange({ ...expression, label })}
      />
      <select className="vl-native-select" data-testid={id('type')} aria-label={t('workflow.param.valueType')} value={expected} onChange={(e) => onChange({ ...expression, expectedType: e.target.value })}>
        {WORKFLOW_VALUE_TYPES.filter((type) => !['void', 'image'].includes(type)).map((type) => (
          <option key={type} value={type}>
            {t(`workflow.valueType.${type}`)}
          </option>
        ))}
      </select>
      <LabelledInput
        testId={id('default')}
        label={t('workflow.expression.defaultValue')}
        value={defaultText}
        onChange={(text) => onChange(withKey(expression, 'defaultValue', parseDefault(text)))}
      />
      <div className="vl-row-actions">
        <label>
          <input type="checkbox" data-testid={id('required')} checked={validation.required === true} onChange={(e) => setValidation('required', e.target.checked || undefined)} />
          {t('workflow.param.required')}
        </label>
        <LabelledInput
          testId={id('pattern')}
          label={t('workflow.expression.pattern')}
          value={typeof validation.pattern === 'string' ? validation.pattern : ''}
          onChange={(pattern) => setValidation('pattern', pattern)}
        />
        {(['min', 'max'] as const).map((side) => (
          <input
            key={side}
            className="vl-textarea"
            type="number"
            data-testid={id(side)}
            aria-label={t(`workflow.condition.${side}`)}
            placeholder={t(`workflow.condition.${side}`)}
            value={typeof validation[side] === 'number' ? (validation[side] as number) : ''}
            onChange={(e) => setValidation(side, numberOrNone(e.target.value))}
          />
        ))}
      </div>
    </div>
  );
}

function ComputedEditor({ name, expression, onChange }: { name: string; expression: Expr; onChange(e: Expr): void }) {
  const { t } = useAppTranslation();
  return (
    <div className="vl-workflow-preview">
      <select
        className="vl-native-select"
        data-testid={`workflow-param-op-${name}`}
        aria-label={t('workflow.expression.operation')}
        value={typeof expression.op === 'string' ? expression.op : ''}
        onChange={(e) => onChange({ ...expression, op: e.target.value })}
      >
        {COMPUTED_OPS.map((op) => (
          <option key={op} value={op}>
            {op}
          </option>
        ))}
      </select>
      <JsonInput testId={`workflow-param-args-${name}`} value={expression.args ?? {}} onChange={(args) => onChange({ ...expression, args: args ?? {} })} />
    </div>
  );
}

export { ReferencePicker };
