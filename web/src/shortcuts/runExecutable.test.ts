import { describe, expect, it, vi } from 'vitest';

import type { OpenPanelSessionOptions } from '../executables/resultDisplay';
import type { ExecutableDefinition } from '../executables/types';
import { runShortcutExecutable, type RunDeps } from './runExecutable';

const REF = 'capability-ref:v1:service:extension%3Aofficial%2Fvelnor.apertium%23abc:cap-1';
const SELECTED = 'The house is red.';

function service(capabilityKind: string, execute = vi.fn(async () => 'from execute')): ExecutableDefinition {
  return { id: REF, label: 'Apertium · Translate', icon: 'data:image/svg+xml;base64,AA==', category: 'extension', entryType: 'executable', input: 'text', output: 'text', capabilityKind, execute };
}

function harness(settings: Record<string, unknown> = { 'translation.defaultTargetLang': 'es' }) {
  const opened: OpenPanelSessionOptions[] = [];
  const produced: unknown[] = [];
  const deps: RunDeps = {
    readCursor: async () => ({ x: 10, y: 20, monitor_x: 0, monitor_y: 0, monitor_width: 1280, monitor_height: 1024, dpi_scale: 1, source_hwnd: 7, source_pid: 42, source_process: 'editor' }),
    capture: vi.fn(async () => ({ status: 'resolved', text: SELECTED })) as unknown as RunDeps['capture'],
    toast: vi.fn(async () => {}),
    openPanelSession: vi.fn(async (options: OpenPanelSessionOptions) => {
      opened.push(options);
      produced.push(await options.producer!({ signal: new AbortController().signal }));
      return { kind: 'cancelled' as const };
    }) as unknown as RunDeps['openPanelSession'],
    translateText: vi.fn(async () => 'La casa es roja.'),
    readSetting: (key) => settings[key],
  };
  return { deps, opened, produced };
}

describe('runShortcutExecutable', () => {
  it('runs a translation service on the selection through the engine with that one service and its languages', async () => {
    const { deps, opened, produced } = harness();
    const definition = service('translation');
    await runShortcutExecutable(definition, undefined, deps);
    expect(deps.translateText).toHaveBeenCalledWith(
      expect.objectContaining({ text: SELECTED, targetLang: 'es', capabilityInstanceRefKeys: [REF], saveToHistory: true }),
    );
    expect(definition.execute).not.toHaveBeenCalled();
    expect(produced[0]).toMatchObject({
      valueType: 'translation-result',
      value: { sourceText: SELECTED, items: [{ type: 'text', text: 'La casa es roja.' }], sourceId: REF, provider: 'Apertium · Translate' },
    });
  });

  it('names the service in the mini panel session instead of leaving a bare id', async () => {
    const { deps, opened } = harness();
    await runShortcutExecutable(service('translation'), undefined, deps);
    expect(opened[0].sourceMeta).toMatchObject({ sourceId: REF, label: 'Apertium · Translate' });
    expect(opened[0].rerunPlan).toMatchObject({
      kind: 'translation',
      sourceIds: [REF],
      switchableSources: [{ sourceId: REF, label: 'Apertium · Translate', icon: 'data:image/svg+xml;base64,AA==' }],
    });
  });

  it('runs other services as they are, without a translation plan', async () => {
    const { deps, opened, produced } = harness();
    const definition = service('dictionary');
    await runShortcutExecutable(definition, undefined, deps);
    expect(deps.translateText).not.toHaveBeenCalled();
    expect(definition.execute).toHaveBeenCalledWith(expect.objectContaining({ text: SELECTED }));
    expect(opened[0].rerunPlan).toBeUndefined();
    expect(produced[0]).toEqual({ valueRole: 'output', valueType: 'text', value: 'from execute' });
  });
});
