// Editing a condition record (a workflow's or a step's `when`, a branch's
// condition). Empty fields are removed, so an untouched record stays `{}`.
import { useEffect, useState } from 'react';

import { SettingRow } from '../../shell/components';
import { useAppTranslation } from '../../shell/i18n';
import type { ConditionRecord } from '../types';
import { withConditionField } from './editing';

type PatternField = 'process' | 'windowTitle' | 'browserUrl' | 'browserTabTitle';
type RangeField = 'textLength' | 'wordCount' | 'lineCount' | 'sentenceCount';

const PATTERN_FIELDS: readonly PatternField[] = ['process', 'windowTitle', 'browserUrl', 'browserTabTitle'];
const RANGE_FIELDS: readonly RangeField[] = ['textLength', 'wordCount', 'lineCount', 'sentenceCount'];
const SCRIPTS = ['latin', 'cjk', 'cyrillic', 'arabic', 'devanagari'];
const SELECTION_TYPES = ['url', 'email', 'filepath', 'number', 'code', 'multiline', 'containsUrl', 'containsEmail'];

const lines = (text: string) =>
  text
    .split('\n')
    .map((l) => l.trim())
    .filter(Boolean);

function numberOrNone(text: string): number | undefined {
  if (text.trim() === '') return undefined;
  const n = Number(text);
  return Number.isFinite(n) ? n : undefined;
}

function parsePairs(text: string): Array<{ source: string; target: string }> {
  return lines(text).map((line) => {
    const [source, target] = line.split('>').map((p) => p.trim());
    return { source: source || '*', target: target || '*' };
  });
}

/** A text area of one entry per line; keeps what the user types while giving the parsed list. */
function LinesInput({ testId, value, placeholder, onChange, canonical = (text) => lines(text).join('\n') }: { testId: string; value: string; placeholder?: string; onChange(text: string): void; canonical?(text: string): string }) {
  const [text, setText] = useState(value);
  // Follows changes made elsewhere (another node moved here) without undoing what is being typed.
  useEffect(() => {
    if (canonical(text) !== value) setText(value);
  }, [value]); // eslint-disable-line react-hooks/exhaustive-deps
  return (
    <textarea
      className="vl-textarea"
      rows={1}
      data-testid={testId}
      placeholder={placeholder}
      value={text}
      onChange={(e) => {
        setText(e.target.value);
        onChange(e.target.value);
      }}
    />
  );
}

const formatPairs = (pairs: Array<{ source: string; target: string }>) => pairs.map((p) => `${p.source}>${p.target}`).join('\n');

interface Props {
  value: ConditionRecord | undefined;
  onChange(value: ConditionRecord): void;
  testId: string;
}

export function ConditionEditor({ value, onChange, testId }: Props) {
  const { t } = useAppTranslation();
  const record = value ?? {};
  const set = <K extends keyof ConditionRecord>(field: K, next: ConditionRecord[K] | undefined) => onChange(withConditionField(record, field, next));
  const id = (field: string) => `${testId}-${field}`;
  const label = (field: string) => t(`workflow.condition.${field}`);

  return (
    <div className="vl-workflow-condition" data-testid={testId}>
      {PATTERN_FIELDS.map((field) =>
        (['include', 'exclude'] as const).map((side) => (
          <SettingRow
            key={`${field}.${side}`}
            label={`${label(field)} · ${t(`workflow.condition.${side}`)}`}
            control={
              <LinesInput
                testId={id(`${field}-${side}`)}
                placeholder={t('workflow.condition.onePerLine')}
                value={(record[field]?.[side] ?? []).join('\n')}
                onChange={(text) => set(field, { ...record[field], [side]: lines(text) })}
              />
            }
          />
        )),
      )}
      <SettingRow
        label={label('triggerTypes')}
        control={
          <LinesInput
            testId={id('triggerTypes')}
            placeholder={t('workflow.condition.onePerLine')}
            value={(record.triggerTypes ?? []).join('\n')}
            onChange={(text) => set('triggerTypes', lines(text))}
          />
        }
      />
      {(['networkRequired', 'clipboardNonEmpty'] as const).map((field) => (
        <SettingRow
          key={field}
          label={label(field)}
          control={<input type="checkbox" data-testid={id(field)} checked={record[field] === true} onChange={(e) => set(field, e.target.checked ? true : undefined)} />}
        />
      ))}
      <SettingRow
        label={label('timeRange')}
        control={
          <div className="vl-row-actions">
            {(['start', 'end'] as const).map((side) => (
              <input
                key={side}
                className="vl-textarea"
                data-testid={id(`timeRange-${side}`)}
                placeholder="HH:MM"
                aria-label={t(`workflow.condition.${side}`)}
                value={record.timeRange?.[side] ?? ''}
                onChange={(e) => {
                  const range = { start: record.timeRange?.start ?? '', end: record.timeRange?.end ?? '', [side]: e.target.value.trim() };
                  set('timeRange', range.start || range.end ? range : undefined);
                }}
              />
            ))}
          </div>
        }
      />
      {RANGE_FIELDS.map((field) => (
        <SettingRow
          key={field}
          label={label(field)}
          control={
            <div className="vl-row-actions">
              {(['min', 'max'] as const).map((side) => (
                <input
                  key={side}
                  className="vl-textarea"
                  type="number"
                  min={0}
                  data-testid={id(`${field}-${side}`)}
                  aria-label={t(`workflow.condition.${side}`)}
                  placeholder={t(`workflow.condition.${side}`)}
                  value={record[field]?.[side] ?? ''}
                  onChange={(e) => set(field, { ...record[field], [side]: numberOrNone(e.target.value) })}
                />
              ))}
            </div>
          }
        />
      ))}
      <SettingRow
        label={label('isSingleWord')}
        control={
          <select
            className="vl-native-select"
            data-testid={id('isSingleWord')}
            value={record.isSingleWord === undefined ? '' : String(record.isSingleWord)}
            onChange={(e) => set('isSingleWord', e.target.value === '' ? undefined : e.target.value === 'true')}
          >
            <option value="">{t('workflow.condition.any')}</option>
            <option value="true">{t('workflow.condition.yes')}</option>
            <option value="false">{t('workflow.condition.no')}</option>
          </select>
        }
      />
      <SettingRow
        label={label('regex')}
        control={<input className="vl-textarea" data-testid={id('regex')} value={record.regex ?? ''} onChange={(e) => set('regex', e.target.value || undefined)} />}
      />
      <SettingRow
        label={label('scriptTypes')}
        control={
          <div className="vl-row-actions">
            {SCRIPTS.map((script) => (
              <label key={script}>
                <input
                  type="checkbox"
                  data-testid={id(`scriptTypes-${script}`)}
                  checked={record.scriptTypes?.includes(script) ?? false}
                  onChange={(e) => set('scriptTypes', e.target.checked ? [...(record.scriptTypes ?? []), script] : (record.scriptTypes ?? []).filter((s) => s !== script))}
                />
                {t(`workflow.condition.script.${script}`)}
              </label>
            ))}
          </div>
        }
      />
      <SettingRow
        label={label('selectionType')}
        control={
          <div className="vl-row-actions vl-row-actions--wrap">
            {SELECTION_TYPES.map((type) => (
              <label key={type}>
                <input
                  type="checkbox"
                  data-testid={id(`selectionType-${type}`)}
                  checked={!!record.selectionType?.[type]}
                  onChange={(e) => {
                    const { [type]: _old, ...rest } = record.selectionType ?? {};
                    set('selectionType', e.target.checked ? { ...rest, [type]: true } : rest);
                  }}
                />
                {t(`workflow.condition.selection.${type}`)}
              </label>
            ))}
          </div>
        }
      />
      <SettingRow
        label={label('langPairs')}
        description={t('workflow.condition.langPairsHint')}
        control={
          <LinesInput
            testId={id('langPairs')}
            value={formatPairs(record.langPairs ?? [])}
            canonical={(text) => formatPairs(parsePairs(text))}
            onChange={(text) => set('langPairs', parsePairs(text))}
          />
        }
      />
    </div>
  );
}
