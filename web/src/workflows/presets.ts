// The preset workflows: registered as executables, never stored.
import type { StepNode, Workflow } from './types';

const step = (executableId: string, params?: Record<string, unknown>): StepNode => ({ nodeType: 'step', executableId, ...(params ? { params } : {}) });

function preset(slug: string, shortcutGroup: string, icon: string, steps: StepNode[]): Workflow {
  return {
    id: `app:workflow/${slug}`,
    label: `feature.workflow.${slug}`,
    i18nKey: `feature.workflow.${slug}`,
    description: `feature.workflow.${slug}-desc`,
    icon,
    startMode: 'none',
    isPreset: true,
    shortcutGroup,
    nodes: steps,
  };
}

export const PRESET_WORKFLOWS: readonly Workflow[] = [
  preset('ocr-run', 'ocr', 'ScanText', [step('app:ocr/capture'), step('app:ocr/display')]),
  preset('ocr-translate', 'ocr', 'ScanText', [step('app:ocr/capture'), step('app:translation/translate-and-display')]),
  preset('silent-ocr-copy', 'ocr', 'ScanText', [step('app:ocr/capture'), step('app:core/copy')]),
  preset('silent-ocr-translate-paste', 'ocr', 'ScanText', [
    step('app:ocr/capture'),
    step('app:translation/translate'),
    step('app:core/copy'),
    step('app:keyboard/select-all'),
    step('app:core/paste'),
  ]),
  preset('silent-input-translate-paste', 'translation', 'Languages', [
    step('app:keyboard/select-all'),
    step('app:workflow/source/get-text'),
    step('app:translation/translate', { parseInputTargetCommand: true, target: { kind: 'alternate' } }),
    step('app:core/copy'),
    step('app:core/paste'),
  ]),
  preset('silent-clipboard-translate-paste', 'translation', 'Languages', [
    step('app:workflow/source/read-clipboard'),
    step('app:translation/translate'),
    step('app:core/copy'),
    step('app:core/paste'),
  ]),
  preset('cursor-translate-word', 'cursor-word', 'MousePointerClick', [
    step('app:ocr/cursor-capture', { scope: 'word', language: 'auto' }),
    step('app:translation/translate-to-mini'),
  ]),
  preset('strip-markdown-replace', 'text', 'Eraser', [
    step('app:workflow/source/get-text'),
    step('app:text/clean', { type: 'strip-markdown' }),
    step('app:core/copy'),
    step('app:core/paste'),
  ]),
  preset('remove-linebreaks-replace', 'text', 'Eraser', [
    step('app:workflow/source/get-text'),
    step('app:text/clean', { type: 'remove-linebreaks' }),
    step('app:core/copy'),
    step('app:core/paste'),
  ]),
];

const usesOcr = (wf: Workflow) => JSON.stringify(wf.nodes).includes('"app:ocr/');

/** The presets registered now: those with an OCR step only while OCR is enabled. */
export function activePresets(ocrEnabled: unknown): Workflow[] {
  return PRESET_WORKFLOWS.filter((wf) => ocrEnabled !== false || !usesOcr(wf));
}

export function findPreset(id: string): Workflow | undefined {
  return PRESET_WORKFLOWS.find((wf) => wf.id === id);
}
