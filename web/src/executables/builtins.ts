// The program's own executables, their declarations and their catalog
// projection. The actions themselves are in builtinActions.ts.
import { storeGet, storeSubscribe } from '../shell/store/settings-store';
import { BUILTIN_ACTIONS } from './builtinActions';
import { isShortcutEligibleShape } from './eligibility';
import { executableCatalog, executableMap, type ExecutableCatalog, type ExecutableMap } from './registry';
import type { CatalogEntry, ExecutableDefinition, ParamDescriptor, ShortcutGroup, SurfaceEligibility, ValueKind } from './types';

export interface BuiltinDeclaration {
  id: string;
  label: string;
  icon: string;
  input: ValueKind;
  output: ValueKind;
  nodeOnly?: boolean;
  shortcutOnly?: boolean;
  shortcutGroup?: ShortcutGroup;
  displayOutput?: boolean;
  shortcutEligible?: boolean;
  surfaceEligibility?: SurfaceEligibility;
  paramsSchema?: ParamDescriptor[];
}

const select = (name: string, options: string[], def: string, required = true): ParamDescriptor => ({
  name,
  label: `workflow.param.${name}`,
  type: 'select',
  required,
  default: def,
  options: options.map((value) => ({ value, label: `workflow.option.${name}.${value}` })),
});

const TRANSLATION_PARAMS: ParamDescriptor[] = [
  { name: 'source', label: 'workflow.param.source', type: 'translation-source-language', default: 'global' },
  { name: 'target', label: 'workflow.param.target', type: 'translation-target-source', default: 'default' },
  { name: 'reuseHistory', label: 'workflow.param.reuseHistory', type: 'translation-history-reuse', default: 'global' },
];

const OCR_SERVICE_PARAMS: ParamDescriptor[] = [
  { name: 'service', label: 'workflow.param.service', type: 'capability-ref', capability: 'ocr' },
  { name: 'language', label: 'workflow.param.language', type: 'language-ref', languageRole: 'ocr', capabilityFromSibling: 'service' },
];

/** Registration order and declarations. */
export const BUILTIN_DECLARATIONS: readonly BuiltinDeclaration[] = [
  { id: 'app:capsule/show', label: 'feature.app.capsule.show', icon: 'PanelTopOpen', input: 'text', output: 'void', shortcutGroup: 'core', shortcutOnly: true },
  { id: 'app:core/copy', label: 'common.action.copy', icon: 'Copy', input: 'text', output: 'text', displayOutput: false },
  { id: 'app:core/cut', label: 'feature.app.cut', icon: 'Scissors', input: 'text', output: 'void' },
  { id: 'app:core/paste', label: 'feature.app.paste', icon: 'ClipboardPaste', input: 'void', output: 'void' },
  { id: 'app:core/open-in-browser', label: 'feature.app.openInBrowser', icon: 'Globe', input: 'text', output: 'void' },
  { id: 'app:library/save', label: 'library.action.save', icon: 'BookmarkPlus', input: 'text', output: 'void', shortcutGroup: 'core' },
  { id: 'app:translation/selection-translate', label: 'feature.app.translation.selectionTranslate', icon: 'MousePointerClick', input: 'void', output: 'void' },
  {
    id: 'app:translation/translate-and-display',
    label: 'feature.app.translation.translateAndDisplay',
    icon: 'Languages',
    input: 'text',
    output: 'void',
    nodeOnly: true,
    paramsSchema: [...TRANSLATION_PARAMS, select('fallbackSource', ['selection', 'clipboard', 'none'], 'none', false)],
  },
  {
    id: 'app:translation/translate-to-mini',
    label: 'feature.app.translation.translateToMini',
    icon: 'Languages',
    input: 'text',
    output: 'translation-result',
    nodeOnly: true,
    displayOutput: false,
    paramsSchema: TRANSLATION_PARAMS,
  },
  { id: 'app:panel/open-mini', label: 'feature.app.translation.displayMini', icon: 'PanelTopOpen', input: 'any', output: 'void', nodeOnly: true },
  { id: 'app:ocr/capture', label: 'feature.app.ocr.capture', icon: 'ScanText', input: 'void', output: 'text', nodeOnly: true, paramsSchema: OCR_SERVICE_PARAMS },
  { id: 'app:ocr/display', label: 'feature.app.ocr.display', icon: 'ScanText', input: 'text', output: 'void', nodeOnly: true },
  {
    id: 'app:ocr/cursor-capture',
    label: 'feature.app.ocr.cursorCapture',
    icon: 'ScanText',
    input: 'void',
    output: 'text',
    nodeOnly: true,
    paramsSchema: [
      select('scope', ['word', 'sentence'], 'word'),
      { name: 'showHighlight', label: 'workflow.param.showHighlight', type: 'switch', default: true },
      { name: 'highlightColor', label: 'workflow.param.highlightColor', type: 'color', default: '#B6F000', palette: ['#B6F000', '#00D5FF', '#FF2BD6', '#FFE500'] },
      ...OCR_SERVICE_PARAMS.map((p) => (p.name === 'language' ? { ...p, default: 'auto' } : p)),
    ],
  },
  {
    id: 'app:translation/translate',
    label: 'feature.app.translation.translate',
    icon: 'Languages',
    input: 'text',
    output: 'text',
    nodeOnly: true,
    displayOutput: false,
    paramsSchema: [
      ...TRANSLATION_PARAMS,
      { name: 'capabilityInstanceRefKeys', label: 'workflow.param.capabilityInstanceRefKeys', type: 'capability-multi-ref', capability: 'translation', input: 'text' },
      select('strategy', ['fallback', 'race', 'all'], 'fallback', false),
      { name: 'saveHistory', label: 'workflow.param.saveHistory', type: 'switch', default: true },
    ],
  },
  {
    id: 'app:keyboard/select-all',
    label: 'feature.app.keyboard.selectAll',
    icon: 'SelectAllKey',
    input: 'void',
    output: 'void',
    shortcutEligible: false,
    surfaceEligibility: { capsule: true, workflow: true, 'translation-panel': false, 'ocr-panel': false },
  },
  { id: 'app:clipboard/get', label: 'feature.app.clipboard.get', icon: 'ClipboardPaste', input: 'void', output: 'text', nodeOnly: true },
  { id: 'app:workflow/debug-preview', label: 'feature.app.workflow.debugPreview', icon: 'Bug', input: 'any', output: 'any', nodeOnly: true },
  {
    id: 'app:workflow/json-build',
    label: 'feature.app.workflow.jsonBuild',
    icon: 'Blocks',
    input: 'any',
    output: 'json',
    nodeOnly: true,
    paramsSchema: [{ name: 'mappings', label: 'workflow.param.mappings', type: 'json-build-mappings', required: true }],
  },
  {
    id: 'app:workflow/json-extract',
    label: 'feature.app.workflow.jsonExtract',
    icon: 'Braces',
    input: 'json',
    output: 'any',
    nodeOnly: true,
    paramsSchema: [
      { name: 'path', label: 'workflow.param.path', type: 'input', required: true },
      select('outputMode', ['first-text', 'all-text', 'first-json', 'all-json'], 'first-text', false),
      { name: 'join', label: 'workflow.param.join', type: 'input', default: '\n' },
      { name: 'fallback', label: 'workflow.param.fallback', type: 'input' },
      select('emptyBehavior', ['empty', 'fallback', 'fail'], 'empty', false),
    ],
  },
  {
    id: 'app:workflow/text-render',
    label: 'feature.app.workflow.textRender',
    icon: 'Pilcrow',
    input: 'any',
    output: 'text',
    nodeOnly: true,
    paramsSchema: [
      { name: 'template', label: 'workflow.param.template', type: 'textarea', required: true, rows: 4 },
      { name: 'join', label: 'workflow.param.join', type: 'input', default: '\n' },
      { name: 'fallback', label: 'workflow.param.fallback', type: 'input' },
      select('missingBehavior', ['empty', 'fallback', 'fail'], 'empty', false),
      { name: 'htmlEscape', label: 'workflow.param.htmlEscape', type: 'switch', default: true },
      select('outputFormat', ['plain', 'markdown', 'html'], 'plain', false),
    ],
  },
  {
    id: 'app:text/change-case',
    label: 'feature.app.text.changeCase',
    icon: 'CaseSensitive',
    input: 'text',
    output: 'text',
    nodeOnly: true,
    paramsSchema: [select('type', ['uppercase', 'lowercase', 'title-case'], 'uppercase')],
  },
  {
    id: 'app:text/clean',
    label: 'feature.app.text.clean',
    icon: 'Eraser',
    input: 'text',
    output: 'text',
    nodeOnly: true,
    paramsSchema: [select('type', ['trim', 'fullwidth-to-halfwidth', 'remove-linebreaks', 'strip-markdown'], 'trim')],
  },
  {
    id: 'app:text/replace',
    label: 'feature.app.text.replace',
    icon: 'Replace',
    input: 'text',
    output: 'text',
    nodeOnly: true,
    paramsSchema: [
      { name: 'find', label: 'workflow.param.find', type: 'input', required: true },
      { name: 'replace', label: 'workflow.param.replace', type: 'input', default: '' },
      { name: 'useRegex', label: 'workflow.param.useRegex', type: 'switch', default: false },
      { name: 'caseSensitive', label: 'workflow.param.caseSensitive', type: 'switch', default: true },
    ],
  },
];

const NODE_ONLY_FLAGS: SurfaceEligibility = { capsule: false, 'translation-panel': false, 'ocr-panel': false, workflow: true };

/** The catalog entry of a built-in. */
export function builtinCatalogEntry(d: BuiltinDeclaration, icon = d.icon): CatalogEntry {
  const shortcutEligible = d.shortcutEligible ?? (!d.nodeOnly && isShortcutEligibleShape(d.input, []));
  const surfaceEligibility: SurfaceEligibility = d.nodeOnly
    ? NODE_ONLY_FLAGS
    : { capsule: !d.shortcutOnly, workflow: !d.shortcutOnly, ...(d.surfaceEligibility ?? {}) };
  return {
    id: d.id,
    label: d.label,
    icon,
    category: 'app',
    source: { sourceType: 'app' },
    entryType: 'executable',
    input: d.input,
    output: d.output,
    ...(d.paramsSchema ? { paramsSchema: d.paramsSchema } : {}),
    requiresCapabilities: [],
    status: 'ready',
    workflowNodeOnly: !!d.nodeOnly,
    shortcutEligible,
    ...(d.shortcutGroup ? { shortcutGroup: d.shortcutGroup } : {}),
    surfaceEligibility,
  };
}

export function iconOverride(overrides: unknown, id: string): string | undefined {
  const value = overrides && typeof overrides === 'object' ? (overrides as Record<string, unknown>)[id] : undefined;
  return typeof value === 'string' && value.trim() ? value.trim() : undefined;
}

export function builtinDefinition(d: BuiltinDeclaration, icon = d.icon): ExecutableDefinition {
  const entry = builtinCatalogEntry(d, icon);
  return {
    id: d.id,
    label: d.label,
    icon,
    category: 'app',
    entryType: 'executable',
    input: d.input,
    output: d.output,
    ...(d.displayOutput === false ? { displayOutput: false } : {}),
    ...(d.paramsSchema ? { paramsSchema: d.paramsSchema } : {}),
    requiresCapabilities: [],
    ...(d.shortcutGroup ? { shortcutGroup: d.shortcutGroup } : {}),
    ...(d.shortcutOnly ? { shortcutOnly: true } : {}),
    shortcutEligible: entry.shortcutEligible,
    surfaceEligibility: entry.surfaceEligibility,
    workflowNodeOnly: !!d.nodeOnly,
    execute: BUILTIN_ACTIONS[d.id],
  };
}

/** The declarations registered now: OCR ones only while OCR is enabled (absent counts as enabled). */
export function activeBuiltinDeclarations(ocrEnabled: unknown): BuiltinDeclaration[] {
  return BUILTIN_DECLARATIONS.filter((d) => ocrEnabled !== false || !d.id.startsWith('app:ocr/'));
}

export function registerBuiltinsInto(map: ExecutableMap, catalog: ExecutableCatalog, read: (key: string) => unknown): void {
  const overrides = read('capsule.builtinExecutableIconOverrides');
  const active = activeBuiltinDeclarations(read('ocr.enabled'));
  for (const d of BUILTIN_DECLARATIONS) {
    if (active.includes(d)) continue;
    map.remove(d.id);
    catalog.remove(d.id);
  }
  map.registerMany(active.map((d) => builtinDefinition(d, iconOverride(overrides, d.id) ?? d.icon)));
  catalog.upsertMany(active.map((d) => builtinCatalogEntry(d, iconOverride(overrides, d.id) ?? d.icon)));
}

let builtinsRegistered = false;

/** Registers the built-ins and re-registers them whenever the icon overrides change. */
export function registerBuiltinExecutables(): void {
  registerBuiltinsInto(executableMap, executableCatalog, storeGet);
  if (builtinsRegistered) return;
  builtinsRegistered = true;
  storeSubscribe('capsule.builtinExecutableIconOverrides', () => registerBuiltinsInto(executableMap, executableCatalog, storeGet));
}
