import { beforeEach, describe, expect, it } from 'vitest';
import { storeGet } from '../shell/store';
import { startShellHost } from '../shell/testing/shell-host';
import { buildWorkflowProviderRefKey } from '../shell/instances/refs';
import { workflowStore } from './service';
import type { Workflow } from './types';

const ID = 'user:workflow/wf-0a1b2c3d';
const workflow: Workflow = { id: ID, label: 'W', startMode: 'none', nodes: [{ nodeType: 'step', executableId: 'app:core/copy' }] };

beforeEach(async () => {
  const host = await startShellHost({
    settings: {
      'workflows.definitions': [workflow],
      'shortcuts.bindings': { [ID]: 'Ctrl+Alt+W', 'app:core/copy': 'Ctrl+Alt+C' },
      'capsule.layout': [
        { id: ID, type: 'executable', executableId: ID },
        { id: 'g', type: 'group', children: [{ id: ID, type: 'executable', executableId: ID }, { id: 'c', type: 'executable', executableId: 'app:core/copy' }] },
      ],
      'surface.bindings': [{ id: `builtin.capsule/executables:workflow:${ID}`, slotId: 'builtin.capsule/executables', executableRef: { type: 'workflow', workflowId: ID } }],
      'translation.defaultSet': { capability: 'translation', strategy: 'parallel', members: [{ capabilityInstanceRefKey: buildWorkflowProviderRefKey(ID), enabled: true }] },
    },
  });
  for (const cmd of ['set_mouse_shortcuts', 'stop_mouse_shortcut_listener', 'plugin:global-shortcut|unregister']) host.handle(cmd, () => null);
});

describe('deleting a workflow', () => {
  it('removes its shortcut, its capsule items, its surface binding and its default-set membership', async () => {
    expect(await workflowStore.delete(ID)).toBe(true);
    expect(storeGet('workflows.definitions')).toEqual([]);
    expect(storeGet('shortcuts.bindings')).toEqual({ 'app:core/copy': 'Ctrl+Alt+C' });
    expect(JSON.stringify(storeGet('capsule.layout'))).not.toContain(ID);
    expect(JSON.stringify(storeGet('capsule.layout'))).toContain('app:core/copy');
    expect(storeGet('surface.bindings')).toEqual([]);
    expect((storeGet('translation.defaultSet') as { members: unknown[] }).members).toEqual([]);
    expect(await workflowStore.delete(ID)).toBe(false);
  });
});
