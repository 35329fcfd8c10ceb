// The target fields of a sink action: one row per mapped field with where
// its value comes from (a JSONPath, a template or a fixed value), its
// fallback, join and escaping, and the row's own issues.
import { useEffect, useState } from 'react';

import type { SinkDeclaration, SinkField } from '../../executables/types';
import { AppButton, AppCheckbox, StatusMessage } from '../../shell/components';
import { useAppTranslation } from '../../shell/i18n';
import { sinkIssueMessage, type Issue } from '../dataNodes';
import type { StepNode, WorkflowNode } from '../types';
import { useEditorEnv } from './editorEnv';
import {
  addRow,
  constantKind,
  constantOfKind,
  joinToText,
  patchRow,
  readSinkRows,
  removeRow,
  rowSource,
  sinkIssuesByRow,
  targetKeyPatch,
  textToJoin,
  withRequiredFieldRows,
  type ConstantKind,
  type MappingSource,
  type SinkRow,
} from './sinkRows';

const SOURCES: MappingSource[] = ['path', 'template', 'constant'];
const CONSTANT_KINDS: ConstantKind[] = ['text', 'number', 'true', 'false', 'null'];
const NOT_DECLARED = '\u0000not-declared';

const str = (v: unknown) => (typeof v === 'string' ? v : '');
const isRecord = (v: unknown): v is SinkRow => typeof v === 'object' && v !== null && !Array.isArray(v);

/**
 * A text input whose text maps to a stored value through `parse`; text that
 * does not parse stays in the input and commits nothing, so typing never
 * rewrites what the user is in the middle of.
 */
function DraftInput<T>(props: { value: T; format(value: T): string; parse(text: string): { ok: true; value: T } | { ok: false }; onCommit(value: T): void; testId: string; label: string; type?: string }) {
  const { value, format, parse } = props;
  const [text, setText] = useState(() => format(value));
  useEffect(() => {
    const current = parse(text);
    // Only a change from outside re-formats the text.
    if (!current.ok || current.value !== value) setText(format(value));
  }, [value]);
  return (
    <input
      className="vl-textarea"
      type={props.type ?? 'text'}
      data-testid={props.testId}
      aria-label={props.label}
      value={text}
      onChange={(e) => {
        setText(e.target.value);
        const parsed = parse(e.target.value);
        if (parsed.ok) props.onCommit(parsed.value);
      }}
    />
  );
}

const parseNumber = (text: string): { ok: true; value: number } | { ok: false } => {
  const n = Number(text);
  return text.trim() !== '' && Number.isFinite(n) ? { ok: true, value: n } : { ok: false };
};

function IssueList({ issues, withKey = false }: { issues: Issue[]; withKey?: boolean }) {
  const { t } = useAppTranslation();
  return (
    <>
      {issues.map((i) => (
        <StatusMessage
          key={`${i.code}:${i.key ?? ''}`}
          level={i.severity}
          message={withKey && i.key ? `${t(sinkIssueMessage(i), { defaultValue: i.code })}: ${i.key}` : t(sinkIssueMessage(i), { defaultValue: i.code })}
        />
      ))}
    </>
  );
}

function fieldLabel(field: SinkField, t: (key: string, options?: Record<string, unknown>) => string): string {
  const name = field.label ? `${t(field.label, { defaultValue: field.label })} (${field.key})` : field.key;
  return field.required ? `${name} *` : name;
}

function ConstantEditor({ row, id, onPatch }: { row: SinkRow; id: (part: string) => string; onPatch(patch: SinkRow): void }) {
  const { t } = useAppTranslation();
  const kind = constantKind(row.constant);
  return (
    <div className="vl-row-actions">
      <select
        className="vl-native-select"
        data-testid={id('constant-kind')}
        aria-label={t('workflow.editor.sink.constantKind')}
        value={kind}
        onChange={(e) => onPatch({ constant: constantOfKind(e.target.value as ConstantKind, row.constant) })}
      >
        {kind === 'missing' && <option value="missing">{t('workflow.editor.sink.constantKinds.missing')}</option>}
        {CONSTANT_KINDS.map((k) => (
          <option key={k} value={k}>
            {t(`workflow.editor.sink.constantKinds.${k}`)}
          </option>
        ))}
      </select>
      {kind === 'text' && (
        <input className="vl-textarea" data-testid={id('constant')} aria-label={t('workflow.editor.sink.constant')} value={str(row.constant)} onChange={(e) => onPatch({ constant: e.target.value })} />
      )}
      {kind === 'number' && (
        <DraftInput
          testId={id('constant')}
          label={t('workflow.editor.sink.constant')}
          type="number"
          value={row.constant as number}
          format={String}
          parse={parseNumber}
          onCommit={(constant) => onPatch({ constant })}
        />
      )}
    </div>
  );
}

interface RowProps {
  row: SinkRow;
  index: number;
  fields: SinkField[];
  allowExtraFields: boolean;
  issues: Issue[] | null;
  onPatch(patch: SinkRow): void;
  onRemove(): void;
}

function SinkRowEditor({ row, index, fields, allowExtraFields, issues, onPatch, onRemove }: RowProps) {
  const { t } = useAppTranslation();
  const id = (part: string) => `workflow-sink-${index}-${part}`;
  const source = rowSource(row);
  const key = str(row.targetKey);
  const declared = fields.some((f) => f.key === key);
  const join = typeof row.join === 'string' ? row.join : undefined;
  return (
    <div className="vl-sink-row" data-testid={`workflow-sink-row-${index}`}>
      <div className="vl-row-actions vl-sink-row__head">
        <select
          className="vl-native-select"
          data-testid={id('key')}
          aria-label={t('workflow.editor.sink.targetField')}
          value={declared ? key : NOT_DECLARED}
          onChange={(e) => e.target.value !== NOT_DECLARED && onPatch(targetKeyPatch(row, e.target.value))}
        >
          {!declared && <option value={NOT_DECLARED}>{key ? t('workflow.editor.sink.undeclaredField', { key }) : t('workflow.editor.sink.chooseField')}</option>}
          {fields.map((f) => (
            <option key={f.key} value={f.key}>
              {fieldLabel(f, t)}
            </option>
          ))}
        </select>
        {allowExtraFields && (
          <input className="vl-textarea" data-testid={id('custom-key')} aria-label={t('workflow.editor.sink.fieldKey')} value={key} onChange={(e) => onPatch({ targetKey: e.target.value })} />
        )}
        <select className="vl-native-select" data-testid={id('source')} aria-label={t('workflow.editor.sink.source')} value={source} onChange={(e) => onPatch({ source: e.target.value })}>
          {SOURCES.map((s) => (
            <option key={s} value={s}>
              {t(`workflow.editor.sink.sources.${s}`)}
            </option>
          ))}
        </select>
        <AppButton variant="ghost" data-testid={id('remove')} onClick={onRemove}>
          {t('workflow.editor.sink.removeMapping')}
        </AppButton>
      </div>
      {source === 'path' && (
        <input className="vl-textarea vl-sink-row__code" data-testid={id('path')} aria-label={t('workflow.editor.sink.sources.path')} placeholder="$.text" value={str(row.path)} onChange={(e) => onPatch({ path: e.target.value })} />
      )}
      {source === 'template' && (
        <textarea className="vl-textarea vl-sink-row__code" data-testid={id('template')} aria-label={t('workflow.editor.sink.sources.template')} rows={2} placeholder="{{text}}" value={str(row.template)} onChange={(e) => onPatch({ template: e.target.value })} />
      )}
      {source === 'constant' && <ConstantEditor row={row} id={id} onPatch={onPatch} />}
      <div className="vl-row-actions vl-sink-row__options">
        {source !== 'constant' && (
          <>
            <label className="vl-row-actions">
              <AppCheckbox data-testid={id('join-on')} checked={join !== undefined} onCheckedChange={(on) => onPatch({ join: on === true ? '\n' : undefined })} />
              {t('workflow.editor.sink.join')}
            </label>
            {join !== undefined && (
              <DraftInput
                testId={id('join')}
                label={t('workflow.editor.sink.join')}
                value={join}
                format={joinToText}
                parse={(text) => ({ ok: true, value: textToJoin(text) })}
                onCommit={(value) => onPatch({ join: value })}
              />
            )}
          </>
        )}
        <input
          className="vl-textarea"
          data-testid={id('fallback')}
          aria-label={t('workflow.editor.sink.fallback')}
          placeholder={t('workflow.editor.sink.fallback')}
          value={str(row.fallback)}
          onChange={(e) => onPatch({ fallback: e.target.value === '' ? undefined : e.target.value })}
        />
        <label className="vl-row-actions">
          <AppCheckbox data-testid={id('escape')} checked={row.htmlEscape !== false} onCheckedChange={(on) => onPatch({ htmlEscape: on === true })} />
          {t('workflow.editor.sink.htmlEscape')}
        </label>
        <label className="vl-row-actions">
          <AppCheckbox data-testid={id('omit')} checked={row.omitIfEmpty === true} onCheckedChange={(on) => onPatch({ omitIfEmpty: on === true ? true : undefined })} />
          {t('workflow.editor.sink.omitIfEmpty')}
        </label>
      </div>
      {issues && <IssueList issues={issues} />}
    </div>
  );
}

/** The mappings of a sink step, edited as rows. */
export function SinkMappings({ step, sink, onChange }: { step: StepNode; sink: SinkDeclaration; onChange(node: WorkflowNode): void }) {
  const { t } = useAppTranslation();
  const env = useEditorEnv();
  const fields = sink.targetFields ?? [];
  const { rows } = readSinkRows(step);
  const issues = sinkIssuesByRow(step, sink);
  const shown = env.issuesVisible;
  return (
    <div className="vl-sink-mappings" data-testid="workflow-sink-mappings">
      <strong>{t('workflow.editor.sinkMappings')}</strong>
      {shown && <IssueList issues={issues.general} withKey />}
      {rows.length === 0 && <span className="vl-workflow-summary">{t('workflow.editor.sink.noMappings')}</span>}
      {rows.map((row, index) =>
        isRecord(row) ? (
          <SinkRowEditor
            key={index}
            row={row}
            index={index}
            fields={fields}
            allowExtraFields={sink.allowExtraFields === true}
            issues={shown ? (issues.rows[index] ?? []) : null}
            onPatch={(patch) => onChange(patchRow(step, index, patch))}
            onRemove={() => onChange(removeRow(step, index))}
          />
        ) : (
          <div key={index} className="vl-sink-row vl-row-actions" data-testid={`workflow-sink-row-${index}`}>
            <code className="vl-sink-row__code">{JSON.stringify(row)}</code>
            <span className="vl-workflow-summary">{t('workflow.editor.sink.unreadableRow')}</span>
            <AppButton variant="ghost" data-testid={`workflow-sink-${index}-remove`} onClick={() => onChange(removeRow(step, index))}>
              {t('workflow.editor.sink.removeMapping')}
            </AppButton>
          </div>
        ),
      )}
      <div className="vl-row-actions">
        <AppButton variant="outline" data-testid="workflow-sink-add" onClick={() => onChange(addRow(step, fields))}>
          {t('workflow.editor.sink.addMapping')}
        </AppButton>
        <AppButton variant="outline" data-testid="workflow-sink-add-required" onClick={() => onChange(withRequiredFieldRows(step, fields))}>
          {t('workflow.editor.addRequiredFields')}
        </AppButton>
      </div>
    </div>
  );
}
