// The records of the executable registry: what can run (definitions), what
// pickers and settings show (catalog entries), and what every run carries.

export const VALUE_KINDS = ['text', 'image', 'json', 'void', 'translation-result', 'ocr-result', 'language-detection-result', 'any'] as const;
export type ValueKind = (typeof VALUE_KINDS)[number];
export type CatalogValueKind = ValueKind | 'unknown';

export const INVOCATION_SLOTS = ['trigger', 'selectionTarget', 'resultCardRef', 'pointerHint'] as const;
export type InvocationSlot = (typeof INVOCATION_SLOTS)[number];

export type SurfaceName = 'capsule' | 'translation-panel' | 'ocr-panel' | 'workflow';
export type SurfaceEligibility = Partial<Record<SurfaceName, boolean>>;

export type ShortcutGroup = 'translation' | 'cursor-word' | 'ocr' | 'core' | 'text' | 'workflow';

export interface ParamDescriptor {
  name: string;
  label?: string;
  description?: string;
  type: string;
  required?: boolean;
  default?: unknown;
  options?: Array<{ value: string; label?: string }>;
  secret?: boolean;
  expressionPolicy?: string | string[];
  valueType?: string;
  rows?: number;
  [key: string]: unknown;
}

export interface SinkField {
  key: string;
  label?: string;
  required?: boolean;
  valueType?: 'text' | 'number' | 'boolean' | 'json';
  allowHtml?: boolean;
  defaultValue?: unknown;
}

export interface SinkDeclaration {
  kind: string;
  targetFields?: SinkField[];
  allowExtraFields?: boolean;
}

export interface Point {
  x: number;
  y: number;
}

export interface SelectionTarget {
  hwnd?: number | null;
  pid?: number | null;
  process?: string | null;
  cursor?: Point | null;
}

export type PrimaryInput =
  | { kind: 'absent' }
  | { kind: 'explicit-empty'; ioType: 'text' }
  | { kind: 'value'; ioType: string; value: unknown; metadata?: Record<string, unknown> };

export interface InvocationMetadata {
  invokedAt: number;
  depth: number;
  callerId?: string;
  sourceSurface?: string;
  parentRunId?: string;
  parentWorkflowId?: string;
  /** The ids of the workflows running above this one, outermost first. */
  workflowChain?: string[];
}

export interface InvocationRecord {
  primaryInput: PrimaryInput;
  trigger?: string;
  selectionTarget?: SelectionTarget;
  resultCardRef?: { cardId: string; primaryItem?: unknown; allItems?: unknown[]; extensionId?: string };
  pointerHint?: Point;
  metadata: InvocationMetadata;
}

export interface FeedbackRecord {
  message: string;
  level: 'info' | 'warning' | 'error';
  duration?: number;
}

export interface ExecutableContext {
  text?: string | null;
  params?: Record<string, unknown>;
  trigger?: string;
  cursorPosition?: Point;
  sourceProcess?: string;
  sourceHwnd?: number | null;
  sourcePid?: number | null;
  invocation?: InvocationRecord;
  signal?: AbortSignal;
  surfaceInteraction?: Record<string, unknown>;
  workflowState?: Record<string, unknown>;
  workflowCarry?: unknown;
  workflowSinkInput?: unknown;
  result?: unknown;
}

export type ExecutableResult = unknown;

export interface ExecutableSource {
  extensionId?: string;
  instanceId?: string;
  instanceName?: string;
}

export interface ExecutableDefinition {
  id: string;
  label: string;
  description?: string;
  icon?: string;
  badgeIcon?: string;
  fallbackIcon?: string;
  category: 'app' | 'extension';
  source?: ExecutableSource;
  entryType: 'executable';
  input?: ValueKind;
  output?: ValueKind;
  displayOutput?: boolean;
  paramsSchema?: ParamDescriptor[];
  sink?: SinkDeclaration;
  requiresCapabilities?: InvocationSlot[];
  shortcutGroup?: ShortcutGroup;
  shortcutOnly?: boolean;
  shortcutEligible?: boolean;
  surfaceEligibility?: SurfaceEligibility;
  workflowNodeOnly?: boolean;
  capabilityKind?: string;
  languages?: unknown;
  cancellable?: boolean;
  startMode?: string;
  when?: unknown;
  isPreset?: boolean;
  execute(context: ExecutableContext): Promise<ExecutableResult> | ExecutableResult;
  stream?(context: ExecutableContext): AsyncIterable<ExecutableResult>;
}

export type CatalogCategory = 'app' | 'workflow' | 'extension' | 'gesture' | 'missing';
export type CatalogStatus = 'ready' | 'missing' | 'disabled' | 'unconfigured' | 'unavailable';

export interface CatalogSource {
  sourceType: 'app' | 'preset-workflow' | 'user-workflow' | 'extension-capability' | 'workflow-source';
  ownerId?: string;
  extensionId?: string;
  extensionName?: string;
  extensionIcon?: string;
  instanceId?: string;
  instanceName?: string;
  serviceDisplayName?: string;
  capabilityInstanceRefKey?: string;
  capabilityId?: string;
  capabilityDisplayName?: string;
  qualifiedCapabilityDisplayName?: string;
  templateId?: string;
}

export interface CatalogEntry {
  id: string;
  label: string;
  description?: string;
  icon?: string;
  badgeIcon?: string;
  fallbackIcon?: string;
  category: CatalogCategory;
  source: CatalogSource;
  entryType: 'executable' | 'workflow' | 'gesture';
  input: CatalogValueKind;
  output: CatalogValueKind;
  paramsSchema?: ParamDescriptor[];
  sink?: SinkDeclaration;
  requiresCapabilities?: InvocationSlot[];
  capabilityKind?: string;
  languages?: unknown;
  status: CatalogStatus;
  statusReason?: string;
  workflowNodeOnly?: boolean;
  shortcutEligible: boolean;
  shortcutGroup?: ShortcutGroup;
  surfaceEligibility: SurfaceEligibility;
  searchText?: string;
}

export function isValueKind(value: unknown): value is ValueKind {
  return typeof value === 'string' && (VALUE_KINDS as readonly string[]).includes(value);
}

export function catalogKind(value: unknown, fallback: ValueKind): CatalogValueKind {
  if (value === undefined || value === null) return fallback;
  return isValueKind(value) ? value : 'unknown';
}

/** Workflow ids: presets, user workflows and extension-provided workflows (not the data, variable or source nodes). */
export function isWorkflowId(id: string): boolean {
  if (id.startsWith('app:workflow/')) {
    const rest = id.slice('app:workflow/'.length);
    if (rest.startsWith('source/') || rest.startsWith('variable/')) return false;
    return !['json-build', 'json-extract', 'text-render', 'debug-preview'].includes(rest);
  }
  if (id.startsWith('user:workflow/')) return true;
  return /^extension:[^#]*#[^/]*\/workflow:/.test(id);
}
