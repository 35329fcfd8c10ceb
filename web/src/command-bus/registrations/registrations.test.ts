import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { createMultiWindowHost } from '../../host/multiWindowHost';
import { CommandBus } from '../command-bus';
import { buildCommandCatalog, type CommandInfoEntry } from '../local-command-bridge';
import { provideAutoResizeState } from '../../translation-panel/wiring';
import { allCommandGroups, registerAllCommandHandlers, registerSurfaceCommands } from './index';
import { provideCommandServices, resetCommandServicesForTests } from './services';

function mainBus(): CommandBus {
  const bus = new CommandBus(createMultiWindowHost(['main']).transport('main'));
  registerAllCommandHandlers(bus);
  registerSurfaceCommands(bus);
  return bus;
}

function tally(entries: CommandInfoEntry[], key: keyof CommandInfoEntry): Record<string, number> {
  const counts: Record<string, number> = {};
  for (const entry of entries) counts[String(entry[key])] = (counts[String(entry[key])] ?? 0) + 1;
  return counts;
}

describe('command registrations', () => {
  beforeEach(() => vi.spyOn(console, 'warn').mockImplementation(() => {}));
  afterEach(() => {
    vi.restoreAllMocks();
    resetCommandServicesForTests();
  });

  it('registers the 22 groups and the surface group: 221 ids', () => {
    const groups = allCommandGroups('main');
    expect(groups.map(([name]) => name)).toEqual([
      'translate', 'history', 'library', 'extension', 'executableCatalog', 'gestureRegistry', 'credentialStore',
      'extensionRuntime', 'capsule', 'executable', 'ocr', 'app', 'clipboard', 'audio', 'window', 'account',
      'panelSession', 'workflow', 'analytics', 'capability', 'debug', 'debug',
    ]);
    expect(groups.map(([, group]) => Object.keys(group).length)).toEqual([18, 22, 12, 28, 1, 1, 1, 17, 14, 6, 19, 1, 2, 4, 16, 9, 3, 16, 1, 1, 21, 3]);
    const bus = mainBus();
    expect(bus.list()).toHaveLength(221);
    expect(console.warn).not.toHaveBeenCalled();
  });

  it('offers exactly the catalogue of 114 commands with its tallies', () => {
    const catalog = buildCommandCatalog(mainBus());
    expect(catalog).toHaveLength(114);
    expect(tally(catalog, 'security')).toEqual({ sensitive: 91, protected: 9, public: 14 });
    expect(tally(catalog, 'availability')).toEqual({ diagnostic: 64, all: 50 });
    expect(tally(catalog, 'kind')).toEqual({ mutation: 41, probe: 36, query: 34, task: 3 });
    expect(tally(catalog, 'effect')).toEqual({ read: 67, write: 35, external: 10, destructive: 2 });
    expect(tally(catalog, 'execution')).toEqual({ sync: 112, async: 2 });
    expect(tally(catalog, 'target')).toEqual({ main: 91, capsule: 15, 'debug-scenario': 3, allWindows: 2, translation: 1, 'window:ocr': 1, 'window:translation': 1 });
    expect(catalog.filter((entry) => entry.execution === 'async').map((entry) => entry.id)).toEqual(['extension.checkSingleUpdate', 'extension.checkUpdates']);
    expect(catalog.every((entry) => entry.internal === false && entry.transport.join() === 'http')).toBe(true);
    const literal = catalog.filter((entry) => !entry.title.startsWith('commands.'));
    expect(literal).toHaveLength(23);
    for (const entry of catalog) expect(entry.description).toBe(entry.title);
    expect(catalog.find((entry) => entry.id === 'debug.updater.status')?.title).toBe(
      '查询 updater 当前 channel / track / endpoints / 检查状态 / policy 状态 / 安装失败诊断',
    );
    expect(catalog.find((entry) => entry.id === 'history.getRecent')).toMatchObject({ title: 'commands.history.getRecent', labels: ['history', 'debug'] });
  });

  it('gives all 221 commands the metadata tallies of the registrations, with sender lists of the known forms', () => {
    const bus = mainBus();
    const metas = bus.list().map((id) => bus.getCommand(id)?.meta ?? {});
    const count = (test: (meta: (typeof metas)[number]) => boolean) => metas.filter(test).length;
    expect(count((m) => m.sensitive === true)).toBe(115);
    expect(count((m) => m.sideEffect !== undefined)).toBe(35);
    expect(count((m) => m.internal === true)).toBe(35);
    expect(count((m) => Array.isArray(m.allowedCrossWindowSenders))).toBe(121);
    expect(count((m) => m.example !== undefined)).toBe(71);
    expect(count((m) => m.tags !== undefined)).toBe(6);
    expect(count((m) => m.internal === true && m.localCommand !== undefined)).toBe(0);
    const forms = new Set(metas.flatMap((m) => (m.allowedCrossWindowSenders ? [[...m.allowedCrossWindowSenders].sort().join(',')] : [])));
    const allowed = ['', 'main', 'translation', 'capsule', 'ocr', 'capsule,translation', 'main,translation', 'capsule,ocr,translation'];
    expect([...forms].filter((form) => !allowed.includes(form))).toEqual([]);
  });

  it('scopes the per-window probes to the registering window and lets main ask', () => {
    const bus = new CommandBus(createMultiWindowHost(['translation']).transport('translation'));
    registerAllCommandHandlers(bus);
    for (const id of ['debug.windowChunks', 'debug.windowMemory']) {
      expect(bus.getCommand(id)?.scope).toBe('translation');
      expect(bus.getCommand(id)?.meta?.allowedCrossWindowSenders).toEqual(['main']);
    }
  });

  it('runs a command through the service its area provides', async () => {
    const getTranslationSummaryById = vi.fn(async (id: unknown) => ({ id, sourceText: 'Hallo' }));
    provideCommandServices({ history: { getTranslationSummaryById } });
    const bus = mainBus();
    await expect(bus.executeLocal('history.getEntry', { id: 'x' })).resolves.toEqual({ id: 'x', sourceText: 'Hallo' });
  });

  it('shows the translation panel with the open intent its caller gave', async () => {
    const showWindow = vi.fn(async () => null);
    provideCommandServices({ navigation: { showWindow } });
    const bus = mainBus();
    await bus.executeLocal('window.showTranslation', { openIntent: 'explicitOpen', cursorPosition: { x: 1, y: 2 } });
    await bus.executeLocal('window.showTranslation', {});
    expect(showWindow.mock.calls).toEqual([['translation', { openIntent: 'explicitOpen' }], ['translation', {}]]);
  });

  it('answers the translation panel height probe from the panel page controller', async () => {
    const bus = new CommandBus(createMultiWindowHost(['translation']).transport('translation'));
    registerAllCommandHandlers(bus);
    const state = { mode: 'auto', enabled: false, currentH: 600, targetH: 600, lastSetH: 600, animating: false, minH: 400, maxH: 800 };
    provideAutoResizeState({ getState: () => state } as never);
    await expect(bus.executeLocal('debug.translationResizeState', {})).resolves.toEqual(state);
  });
});
