import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { setTransport } from '../../host';
import { createMultiWindowHost } from '../../host/multiWindowHost';
import { CommandBus, initCrossWindow, registerCommandGroup, setBridgeLoaderForTests } from '../command-bus';
import { canonicalize, clearCallbackCacheForTests, extensionCallbackCommands, hashValue } from './extension-callbacks';
import { invokeCapsuleItem, readAddress } from './capsule-executable';
import { collectFromAllWindows, resetScenariosForTests, scenarioGroup, windowProbeCommands } from './debug';
import { extensionGroup } from './extension';
import { waitForTargetReady } from './helpers';
import { provideCommandServices, resetCommandServicesForTests } from './services';

beforeEach(() => {
  resetCommandServicesForTests();
  clearCallbackCacheForTests();
  resetScenariosForTests();
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('registration helpers', () => {
  it('readiness wait: retries until the probe answers, fails with the caller’s message', async () => {
    let calls = 0;
    await waitForTargetReady(async () => {
      if (++calls < 3) throw new Error('not yet');
    }, 5, 1);
    expect(calls).toBe(3);
    await expect(waitForTargetReady(() => Promise.reject(new Error('no')), 2, 1, 'OCR window is not ready')).rejects.toThrow(
      'OCR window is not ready',
    );
  });

  it('reads http(s) addresses and bare hosts only', () => {
    expect(readAddress('example.com/a?b=1')).toBe('https://example.com/a?b=1');
    expect(readAddress(' http://x.org ')).toBe('http://x.org/');
    expect(readAddress('hello world')).toBeNull();
    expect(readAddress('javascript:alert(1)')).toBeNull();
    expect(readAddress('')).toBeNull();
  });

  it('hashes canonical serialisations with FNV-1a', () => {
    expect(canonicalize({ b: [1, undefined], a: 'x' })).toBe('{"a":"x","b":[1,undefined]}');
    expect(hashValue({ a: 1, b: 2 })).toBe(hashValue({ b: 2, a: 1 }));
    expect(hashValue(undefined)).not.toBe(hashValue(null));
    expect(hashValue({ a: 1 })).toMatch(/^[0-9a-f]{8}$/);
  });
});

describe('handler logic', () => {
  it('checks argument keys before reaching the extension store', async () => {
    const group = extensionGroup();
    await expect((async () => group.debugConfigHash.handler({ instanceId: 'a', extra: 1 }))()).rejects.toThrow(
      'extension.debugConfigHash received unsupported parameter: extra',
    );
    await expect((async () => group['capabilityInstance.remove'].handler({ refKey: 'bad' }))()).rejects.toThrow(
      'extension.capabilityInstance.remove requires refKey',
    );
  });

  it('answers options callbacks from the cache until the configuration changes', async () => {
    const call = vi.fn(async (_method: string, _args: unknown, _timeoutMs: number) => ['a', 'b']);
    provideCommandServices({ extensionRuntime: { getInstanceHost: () => ({ call }) } });
    const options = extensionCallbackCommands().resolveCapabilityPreferenceOptions.handler;
    const args = { instanceId: 'ext#1', capabilityId: 'c', fieldKey: 'f', config: { k: 1 } };
    expect(await options(args)).toEqual(['a', 'b']);
    expect(await options({ ...args })).toEqual(['a', 'b']);
    expect(call).toHaveBeenCalledTimes(1);
    await options({ ...args, config: { k: 2 } });
    expect(call).toHaveBeenCalledTimes(2);
    expect(call.mock.calls[0][0]).toBe('capabilityPreference.options');
  });

  it.each([
    ['saved values when the caller sends none', {}, { prompt: 'saved' }],
    ['the draft being edited before the saved values', { draftValues: { prompt: 'draft' } }, { prompt: 'draft' }],
    ['explicit capability values before both', { capabilityValues: { prompt: 'given' }, draftValues: { prompt: 'draft' } }, { prompt: 'given' }],
  ])('capability preference callbacks see %s', async (_case, sent, seen) => {
    const call = vi.fn(async (_method: string, _args: unknown, _timeoutMs: number) => ({ valid: true }));
    const refKey = 'capability-ref:v1:service:ext%231:cap-01hzy7g6q3r4s5t6v7w8x9y0za';
    const capabilityInstanceConfig = vi.fn((key: unknown) => (key === refKey ? { prompt: 'saved' } : undefined));
    provideCommandServices({ extensionRuntime: { getInstanceHost: () => ({ call }) }, extensionStore: { capabilityInstanceConfig, fullInstanceConfig: () => ({ model: 'm' }) } });
    const commands = extensionCallbackCommands();
    const args = { instanceId: 'ext#1', capabilityId: 'process', fieldKey: 'prompt', refKey, value: 'x', ...sent };
    await commands.validateCapabilityPreference.handler(args);
    await commands.previewCapabilityPreference.handler(args);
    for (const [method, payload] of call.mock.calls) {
      expect(method).toMatch(/^capabilityPreference\.(validate|preview)$/);
      expect(payload).toMatchObject({ capabilityValues: seen, callbackValues: seen, config: { model: 'm' }, refKey });
    }
    expect(call).toHaveBeenCalledTimes(2);
  });

  it('refuses callbacks of instances that are not running', async () => {
    provideCommandServices({ extensionRuntime: { getInstanceHost: () => null } });
    await expect(extensionCallbackCommands().validateEntryField.handler({ instanceId: 'x#1' })).rejects.toThrow('Instance x#1 is not active');
  });

  it('runs nothing while the capsule is hidden', async () => {
    const runItem = vi.fn();
    provideCommandServices({ capsule: { getState: () => ({ visible: false }), getLightWindowState: () => 'idle', runItem } });
    expect(await invokeCapsuleItem('capsule.invokeItem', { itemId: 'i1' })).toEqual({
      invoked: false,
      itemId: 'i1',
      executableId: '',
      reason: 'capsule-not-visible',
      result: null,
    });
    expect(runItem).not.toHaveBeenCalled();
    await expect(invokeCapsuleItem('capsule.invokeItem', {})).rejects.toThrow('capsule.invokeItem requires itemId or executableId');
  });

  describe('invoking a capsule item names the item and its executable', () => {
    const items = [
      { id: 'copy-item', executableId: 'copy' },
      { id: 'group-1', children: [{ id: 'search-item', executableId: 'web-search' }] },
      { id: 'off-item', executableId: 'paste', disabled: true, disabledBy: 'needs-text' },
      { id: 'second-copy', executableId: 'copy' },
    ];
    beforeEach(() => {
      provideCommandServices({
        capsule: {
          getState: () => ({ visible: true }),
          getLightWindowState: () => 'capsule',
          getItems: () => items,
          runItem: (item: { id: string }) => `ran ${item.id}`,
        },
      });
    });

    it.each([
      ['by item id', { itemId: 'copy-item' }, { invoked: true, itemId: 'copy-item', executableId: 'copy', result: 'ran copy-item' }],
      ['by executable id, the first one depth first', { executableId: 'copy' }, { invoked: true, itemId: 'copy-item', executableId: 'copy', result: 'ran copy-item' }],
      ['inside a group', { executableId: 'web-search' }, { invoked: true, itemId: 'search-item', executableId: 'web-search', result: 'ran search-item' }],
      [
        'a disabled one is not run',
        { itemId: 'off-item' },
        { invoked: false, itemId: 'off-item', executableId: 'paste', disabled: true, reason: 'needs-text', result: null },
      ],
    ])('%s', async (_, args, expected) => {
      expect(await invokeCapsuleItem('capsule.invokeItem', args)).toEqual(expected);
    });

    it.each([
      [{ itemId: 'copy' }, 'Capsule item not found: copy'],
      [{ executableId: 'copy-item' }, 'Capsule item not found: copy-item'],
    ])('an item id is not taken for an executable id, nor the other way round: %j', async (args, message) => {
      await expect(invokeCapsuleItem('capsule.invokeItem', args)).rejects.toThrow(message);
    });
  });

  it('account preview scenarios: unknown ids, surfaces and the restore', async () => {
    const applied: unknown[] = [];
    provideCommandServices({
      accountScenarios: {
        list: () => [{ id: 'signed-in' }, { id: 'expired' }],
        snapshot: () => 'real-state',
        apply: (scenario: unknown) => applied.push(scenario),
        restore: (state: unknown) => applied.push(state),
      },
    });
    const group = scenarioGroup();
    await expect(group.applyScenario.handler('x')).rejects.toThrow('debug.applyScenario requires an object argument');
    await expect(group.applyScenario.handler({})).rejects.toThrow('debug.applyScenario requires args.id');
    await expect(group.applyScenario.handler({ id: 'nope' })).rejects.toThrow('Unknown debug scenario nope. Known scenarios: signed-in, expired');
    await expect(group.listScenarios.handler({ surface: 'desktop.other' })).rejects.toThrow(
      'Unsupported debug scenario surface desktop.other. Supported surfaces: desktop.account',
    );
    expect(await group.resetScenario.handler({ surface: 'desktop.account' })).toEqual({ restored: false });
    await group.applyScenario.handler({ id: 'signed-in' });
    expect(await group.resetScenario.handler({ surface: 'desktop.account' })).toEqual({ restored: true });
    expect(applied).toEqual([{ id: 'signed-in' }, 'real-state']);
  });

  it('collects from every window; a window that does not answer in 5,000 ms gets an error', async () => {
    vi.useFakeTimers();
    setBridgeLoaderForTests(async () => async () => {});
    const host = createMultiWindowHost(['main', 'translation', 'capsule']);
    host.answer('plugin:window|get_all_windows', () => ['main', 'translation', 'capsule']);
    setTransport(host.transport('main'));
    const main = new CommandBus(host.transport('main'));
    const translation = new CommandBus(host.transport('translation'));
    registerCommandGroup(translation, 'debug', windowProbeCommands('translation'));
    await Promise.all([initCrossWindow(main), initCrossWindow(translation)]);
    const collected = collectFromAllWindows(main, 'debug.windowChunks', () => 'mine');
    await vi.advanceTimersByTimeAsync(5_000);
    const result = await collected;
    expect(result.main).toBe('mine');
    expect(result.translation).toMatchObject({ window: '/', chunks: [] });
    expect(result.capsule).toEqual({ error: 'timeout after 5000ms' });
    setTransport(null);
  });
});
