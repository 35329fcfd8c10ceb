// What every window registers of the workflows: the source and variable
// nodes, and each preset and stored workflow as an executable.
import { commandBus } from '../command-bus';
import { executableCatalog, executableMap, type ExecutableCatalog, type ExecutableMap } from '../executables/registry';
import { i18n } from '../shell/i18n';
import { storeGet } from '../shell/store/settings-store';
import { workflowExecutable } from './asExecutable';
import { activePresets } from './presets';
import { workflowNodeExecutables } from './sources';
import type { Workflow } from './types';

const t = (key: string, options?: Record<string, unknown>) => (i18n.isInitialized ? i18n.t(key, { defaultValue: key, ...options }) : String(options?.defaultValue ?? key));

let cursorWordScopeSwitch: ((cursor: { x: number; y: number }) => Promise<boolean>) | undefined;

/** The mini panel plugs in its cursor-word scope switch, which a cursor-word press may trigger instead of a run. */
export function provideCursorWordScopeSwitch(fn: ((cursor: { x: number; y: number }) => Promise<boolean>) | undefined): void {
  cursorWordScopeSwitch = fn;
}

export function storedWorkflows(): Workflow[] {
  const value = storeGet('workflows.definitions');
  return Array.isArray(value) ? (value as Workflow[]) : [];
}

export function registerWorkflowNodes(map: ExecutableMap = executableMap, catalog: ExecutableCatalog = executableCatalog): void {
  const { definitions, entries } = workflowNodeExecutables();
  map.registerMany(definitions);
  catalog.upsertMany(entries);
}

/** Registers every preset and stored workflow as an executable; removed ones leave both maps. */
export function registerWorkflowExecutables(map: ExecutableMap = executableMap, catalog: ExecutableCatalog = executableCatalog): void {
  const workflows = [...activePresets(storeGet('ocr.enabled')), ...storedWorkflows()];
  const overrides = (storeGet('capsule.builtinExecutableIconOverrides') ?? {}) as Record<string, unknown>;
  const ids = new Set(workflows.map((wf) => wf.id));
  for (const entry of catalog.realEntries()) {
    if (entry.category === 'workflow' && !ids.has(entry.id)) {
      catalog.remove(entry.id);
      map.remove(entry.id);
    }
  }
  const built = workflows.map((wf) => {
    const override = typeof overrides[wf.id] === 'string' ? (overrides[wf.id] as string).trim() : '';
    return workflowExecutable(
      wf,
      {
        run: (args) => commandBus.execute('workflow.run', args),
        inputOf: (id) => map.get(id)?.input ?? catalog.getReal(id)?.input,
        translate: t,
        switchCursorWordScope: (cursor) => cursorWordScopeSwitch?.(cursor) ?? Promise.resolve(false),
      },
      override || undefined,
    );
  });
  map.registerMany(built.map((b) => b.definition));
  catalog.upsertMany(built.map((b) => b.entry));
}
