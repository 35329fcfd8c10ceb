import { describe, expect, it, vi } from 'vitest';
import { activeBuiltinDeclarations, builtinCatalogEntry, BUILTIN_DECLARATIONS, registerBuiltinsInto } from './builtins';
import { isEligibleForSlot, isOfferedForShortcut } from './eligibility';
import { buildMissingEntries, collectReferences } from './missing';
import { ExecutableCatalog, ExecutableMap, buildSearchText } from './registry';
import type { CatalogEntry } from './types';
import { isWorkflowId } from './types';

const settings = (values: Record<string, unknown>) => (key: string) => values[key];
const entry = (over: Partial<CatalogEntry>): CatalogEntry => ({
  id: 'x',
  label: 'X',
  category: 'app',
  source: { sourceType: 'app' },
  entryType: 'executable',
  input: 'text',
  output: 'void',
  status: 'ready',
  shortcutEligible: true,
  surfaceEligibility: {},
  ...over,
});

describe('executable catalog', () => {
  it('notifies once per microtask and lets real entries shadow missing ones', async () => {
    const catalog = new ExecutableCatalog();
    const listener = vi.fn();
    catalog.subscribe(listener);
    catalog.setMissing(buildMissingEntries([{ id: 'gone', owner: 'shortcut' }], () => false, 'common.status.removedCapability'));
    catalog.upsert(entry({ id: 'a' }));
    await Promise.resolve();
    expect(listener).toHaveBeenCalledTimes(1);
    expect(catalog.get('gone')?.statusReason).toBe('missing:shortcut');
    catalog.upsert(entry({ id: 'gone', label: 'Back' }));
    expect(catalog.get('gone')?.label).toBe('Back');
    expect(catalog.list().filter((e) => e.id === 'gone')).toHaveLength(1);
  });

  it('orders by category rank then label and fills the search text', () => {
    const catalog = new ExecutableCatalog();
    catalog.upsertMany([
      entry({ id: 'm', category: 'missing', label: 'A' }),
      entry({ id: 'w', category: 'workflow', label: 'B' }),
      entry({ id: 'b', category: 'app', label: 'b' }),
      entry({ id: 'a', category: 'app', label: 'Á' }),
    ]);
    expect(catalog.list().map((e) => e.id)).toEqual(['a', 'b', 'w', 'm']);
    expect(buildSearchText(entry({ id: 'app:core/copy', label: 'Copy' }))).toBe('copy app:core/copy app core');
  });

  it('does not notify when the missing set is unchanged', async () => {
    const catalog = new ExecutableCatalog();
    const entries = buildMissingEntries([{ id: 'gone', owner: 'shortcut' }], () => false, 'L');
    expect(catalog.setMissing(entries)).toBe(true);
    expect(catalog.setMissing(buildMissingEntries([{ id: 'gone', owner: 'shortcut' }], () => false, 'L'))).toBe(false);
  });
});

describe('missing entries', () => {
  it('joins the owners of an id referenced by a shortcut and a workflow step', () => {
    const refs = collectReferences(
      settings({
        'shortcuts.bindings': { 'user:workflow/wf-00000000': 'Ctrl+K', 'app:core/copy': 'Ctrl+C' },
        'workflows.definitions': [
          { id: 'user:workflow/wf-11111111', nodes: [{ nodeType: 'branch', then: [{ nodeType: 'step', executableId: 'user:workflow/wf-00000000' }], else: [] }] },
        ],
        'capsule.layout': [{ type: 'group', children: [{ type: 'executable', executableId: 'capability-ref:v1:x', label: 'capability-ref:v1:x' }] }],
      }),
    );
    const missing = buildMissingEntries(refs, (id) => id === 'app:core/copy', 'common.status.removedCapability');
    const byId = Object.fromEntries(missing.map((m) => [m.id, m]));
    expect(byId['user:workflow/wf-00000000'].statusReason).toBe('missing:shortcut,workflow');
    expect(byId['capability-ref:v1:x']).toMatchObject({ label: 'common.status.removedCapability', statusReason: 'missing:surface-layout' });
    expect(byId['app:core/copy']).toBeUndefined();
    expect(isOfferedForShortcut(byId['user:workflow/wf-00000000'])).toBe(false);
  });
});

describe('built-ins', () => {
  it('projects flags: shortcut only, node only and the select-all override', () => {
    const get = (id: string) => builtinCatalogEntry(BUILTIN_DECLARATIONS.find((d) => d.id === id)!);
    expect(get('app:capsule/show')).toMatchObject({ shortcutEligible: true, surfaceEligibility: { capsule: false, workflow: false } });
    expect(get('app:text/clean')).toMatchObject({ shortcutEligible: false, workflowNodeOnly: true, surfaceEligibility: { capsule: false, workflow: true } });
    expect(get('app:keyboard/select-all')).toMatchObject({ shortcutEligible: false, surfaceEligibility: { capsule: true, 'translation-panel': false } });
    expect(isOfferedForShortcut(get('app:core/copy'))).toBe(true);
    expect(isEligibleForSlot(get('app:core/paste'), 'builtin.translation/header')).toBe(true);
    expect(() => isEligibleForSlot(get('app:core/copy'), 'nowhere')).toThrow('Unknown surface slot: nowhere');
  });

  it('skips the OCR executables while OCR is off and applies icon overrides', () => {
    expect(activeBuiltinDeclarations(false).some((d) => d.id.startsWith('app:ocr/'))).toBe(false);
    expect(activeBuiltinDeclarations(undefined).filter((d) => d.id.startsWith('app:ocr/'))).toHaveLength(3);
    const map = new ExecutableMap();
    const catalog = new ExecutableCatalog();
    registerBuiltinsInto(map, catalog, settings({ 'capsule.builtinExecutableIconOverrides': { 'app:core/copy': ' Star ' }, 'ocr.enabled': false }));
    expect(map.get('app:core/copy')?.icon).toBe('Star');
    expect(catalog.get('app:ocr/capture')).toBeUndefined();
    expect(map.list()).toHaveLength(BUILTIN_DECLARATIONS.length - 3);
  });

  it('recognises workflow ids but not data, variable or source nodes', () => {
    expect(isWorkflowId('user:workflow/wf-0a1b2c3d')).toBe(true);
    expect(isWorkflowId('app:workflow/ocr-run')).toBe(true);
    expect(isWorkflowId('extension:official/x#inst/workflow:y')).toBe(true);
    for (const id of ['app:workflow/json-build', 'app:workflow/source/get-text', 'app:workflow/variable/set', 'app:core/copy']) expect(isWorkflowId(id)).toBe(false);
  });
});
