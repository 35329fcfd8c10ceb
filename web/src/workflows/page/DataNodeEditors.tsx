// The preview of JSON build, JSON extract and text render on a sample.
import { useState } from 'react';

import { AppButton, StatusMessage } from '../../shell/components';
import { useAppTranslation } from '../../shell/i18n';
import { runJsonBuild, runJsonExtract, runTextRender } from '../dataNodes';
import { traceStore } from '../service';
import type { StepNode } from '../types';
import { jsonValue, makeValue, textValue, type WorkflowValue } from '../values';

export const DATA_NODES = ['app:workflow/json-build', 'app:workflow/json-extract', 'app:workflow/text-render'];

export function DataNodePreview({ step, workflowId }: { step: StepNode; workflowId: string }) {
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
