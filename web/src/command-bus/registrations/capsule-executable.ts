// Capsule commands (also registered by the light window itself) and the
// built-in executables the capsule runs.
import { emit, invoke, listen } from '../../host';
import { commandBus } from '../command-bus';
import type { CommandGroup } from '../types';
import { asObject, defineGroup, diagnostic, isPlainObject, offered, viaService } from './helpers';
import { callService } from './services';

const fromMain = { allowedCrossWindowSenders: ['main'] };
const fromWindows = { allowedCrossWindowSenders: ['capsule', 'translation', 'ocr'] };
const TRIGGER_WAIT_MS = 1_500;
const TRIGGER_EMITTED_SLACK_MS = 50;

interface TriggerProcessed {
  emittedAtMs?: number;
  sourceProcess?: string;
}

/** Asks the host to simulate a trigger and waits until the web UI has handled it. */
async function simulateTrigger(args: unknown): Promise<{ result: unknown; processed: TriggerProcessed | null }> {
  const input = asObject(args);
  const started = Date.now();
  let stop: (() => void) | null = null;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const processed = new Promise<TriggerProcessed | null>((resolve) => {
    timer = setTimeout(() => {
      console.warn('[capsule-command] trigger processed wait timed out');
      resolve(null);
    }, TRIGGER_WAIT_MS);
    void listen<TriggerProcessed>('capsule-trigger:processed', ({ payload }) => {
      if (!payload || typeof payload.emittedAtMs !== 'number' || payload.emittedAtMs < started - TRIGGER_EMITTED_SLACK_MS) return;
      if (typeof input.sourceProcess === 'string' && payload.sourceProcess !== input.sourceProcess) return;
      resolve(payload);
    }).then((unlisten) => (stop = unlisten));
  });
  try {
    const result = await invoke('debug_capsule_trigger', {
      args: {
        text: input.text,
        trigger: input.trigger,
        source_process: input.sourceProcess,
        source_hwnd: input.sourceHwnd,
        source_pid: input.sourcePid,
        window_title: input.windowTitle,
      },
    });
    return { result, processed: await processed };
  } finally {
    clearTimeout(timer);
    (stop as (() => void) | null)?.();
  }
}

interface CapsuleItem {
  id: string;
  executableId?: string;
  disabled?: boolean;
  disabledBy?: string;
  children?: CapsuleItem[];
}

/** The first executable, depth first, with the item id or the executable id asked for. */
function findItem(items: CapsuleItem[], itemId: string, executableId: string): CapsuleItem | undefined {
  for (const item of items) {
    if ((itemId && item.id === itemId) || (executableId && item.executableId === executableId)) return item;
    const nested = item.children ? findItem(item.children, itemId, executableId) : undefined;
    if (nested) return nested;
  }
  return undefined;
}

const nonEmptyText = (value: unknown) => (typeof value === 'string' ? value : '');

/** Runs a capsule item with the current capsule context; nothing while the capsule is hidden. */
export async function invokeCapsuleItem(id: string, args: unknown): Promise<unknown> {
  const input = asObject(args);
  const itemId = nonEmptyText(input.itemId);
  const executableId = nonEmptyText(input.executableId);
  if (!itemId && !executableId) throw new Error(`${id} requires itemId or executableId`);
  const state = asObject(await callService(id, 'capsule', 'getState'));
  const lightState = await callService(id, 'capsule', 'getLightWindowState');
  if (state.visible !== true || lightState !== 'capsule') return { invoked: false, itemId, executableId, reason: 'capsule-not-visible', result: null };
  const items = ((await callService(id, 'capsule', 'getItems')) ?? []) as CapsuleItem[];
  const item = findItem(items, itemId, executableId);
  if (!item) throw new Error(`Capsule item not found: ${itemId || executableId}`);
  const found = { itemId: item.id, executableId: item.executableId ?? '' };
  if (item.disabled) return { invoked: false, ...found, disabled: true, reason: item.disabledBy ?? 'disabled', result: null };
  return { invoked: true, ...found, result: await callService(id, 'capsule', 'runItem', item) };
}

export function capsuleGroup(): CommandGroup {
  const p = (name: string) => `capsule.${name}`;
  const cap = (kind: 'query' | 'mutation', labels: string[], effect: 'read' | 'write', options = {}) =>
    offered('capsule', kind, ['capsule', ...labels], 'capsule', effect, 'sensitive', options);
  const inCapsule = (name: string, service: string, kind: 'query' | 'mutation', labels: string[], effect: 'read' | 'write', options = {}) =>
    viaService(p(name), 'capsule', service, 'capsule', { sensitive: true, ...fromMain, localCommand: cap(kind, labels, effect, options) });
  return defineGroup('capsule', {
    trigger: {
      scope: 'local',
      meta: {
        sensitive: true,
        example: { text: 'hello', trigger: 'debug' },
        localCommand: offered('capsule', 'mutation', ['capsule', 'debug'], 'main', 'write', 'sensitive', diagnostic),
      },
      handler: simulateTrigger,
    },
    getState: inCapsule('getState', 'getState', 'query', ['state'], 'read'),
    getMiniDebugState: inCapsule('getMiniDebugState', 'getMiniDebugState', 'query', ['mini', 'debug', 'state'], 'read', diagnostic),
    applyMiniDebugDraft: {
      scope: 'capsule',
      meta: {
        sensitive: true,
        ...fromMain,
        example: { draft: { preset: 'result', inputText: 'hello', resultText: '你好' } },
        localCommand: cap('mutation', ['mini', 'debug', 'apply'], 'write', diagnostic),
      },
      handler: (args) => {
        const input = asObject(args);
        const draft = isPlainObject(input.draft) ? input.draft : Object.keys(input).length > 0 ? input : null;
        if (!draft) throw new Error('capsule.applyMiniDebugDraft requires draft');
        return callService(p('applyMiniDebugDraft'), 'capsule', 'applyMiniDebugDraft', draft);
      },
    },
    resetMiniDebugState: inCapsule('resetMiniDebugState', 'resetMiniDebugState', 'mutation', ['mini', 'debug', 'reset'], 'write', diagnostic),
    listExecutables: inCapsule('listExecutables', 'listExecutables', 'query', ['executables'], 'read'),
    listItems: inCapsule('listItems', 'listItems', 'query', ['items'], 'read'),
    invokeItem: {
      scope: 'capsule',
      meta: { sensitive: true, ...fromMain, example: { executableId: 'copy' }, localCommand: cap('mutation', ['items'], 'write') },
      handler: (args) => invokeCapsuleItem(p('invokeItem'), args),
    },
    emitDismiss: {
      scope: 'capsule',
      meta: { sensitive: true, ...fromMain, localCommand: cap('mutation', ['debug'], 'write', diagnostic) },
      handler: async (args) => {
        const payload = { source: 'debug', reason: 'pointer-outside', ...asObject(args) };
        await emit('light-window-dismiss', payload);
        return { emitted: true, payload };
      },
    },
    getLayout: {
      scope: 'local',
      meta: {
        sensitive: true,
        localCommand: offered('capsule', 'query', ['capsule', 'layout'], 'main', 'read', 'sensitive', diagnostic),
      },
      handler: () => callService(p('getLayout'), 'capsule', 'getLayout'),
    },
    getCapsuleGroupCollapseState: {
      scope: 'local',
      meta: { localCommand: offered('capsule', 'query', ['capsule', 'group', 'collapse', 'state'], 'main', 'read', 'public') },
      handler: () => callService(p('getCapsuleGroupCollapseState'), 'capsule', 'getGroupCollapseState'),
    },
    toggleCapsuleGroupCollapse: {
      scope: 'local',
      meta: {
        example: { groupId: 'group-id' },
        localCommand: offered('capsule', 'mutation', ['capsule', 'group', 'collapse', 'toggle'], 'main', 'write', 'protected'),
      },
      handler: (args) => {
        const { groupId, collapsed } = asObject(args);
        if (typeof groupId !== 'string' || !groupId.trim()) throw new Error('capsule.toggleCapsuleGroupCollapse requires groupId');
        return callService(p('toggleCapsuleGroupCollapse'), 'capsule', 'toggleGroupCollapse', groupId.trim(), collapsed);
      },
    },
    show: inCapsule('show', 'show', 'mutation', ['debug'], 'write', diagnostic),
    hide: inCapsule('hide', 'hide', 'mutation', ['debug'], 'write', diagnostic),
  });
}

/** A shortcut sent to the application the capsule was opened over. */
function simulateInSource(key: string): Promise<unknown> {
  return invoke('hide_and_simulate_shortcut', { label: 'capsule', key });
}

/** An http(s) address, or a bare host that gets "https://"; null otherwise. */
export function readAddress(text: string): string | null {
  const trimmed = text.trim();
  if (!trimmed || /\s/.test(trimmed)) return null;
  const candidate = /^https?:\/\//i.test(trimmed) ? trimmed : /^[a-z0-9-]+(\.[a-z0-9-]+)+(:\d+)?([/?#]\S*)?$/i.test(trimmed) ? `https://${trimmed}` : null;
  if (!candidate) return null;
  try {
    const url = new URL(candidate);
    return url.protocol === 'http:' || url.protocol === 'https:' ? url.href : null;
  } catch {
    return null;
  }
}

export const WEB_SEARCH_ADDRESS = 'https://duckduckgo.com/';

export function executableGroup(): CommandGroup {
  const exe = (labels: string[], effect: 'write' | 'external') =>
    offered('executable', 'mutation', ['executable', ...labels], 'main', effect, 'sensitive');
  const text = (args: unknown) => {
    const value = asObject(args).text;
    return typeof value === 'string' ? value : undefined;
  };
  return defineGroup('executable', {
    copy: {
      scope: 'main',
      meta: { sensitive: true, ...fromWindows, example: { text: 'hello' }, localCommand: exe(['clipboard'], 'write') },
      handler: (args) => {
        const value = text(args);
        return value !== undefined ? commandBus.execute('clipboard.write', { text: value }) : simulateInSource('c');
      },
    },
    cut: { scope: 'main', meta: { sensitive: true, ...fromWindows, localCommand: exe(['clipboard'], 'write') }, handler: () => simulateInSource('x') },
    paste: { scope: 'main', meta: { sensitive: true, ...fromWindows, localCommand: exe(['clipboard'], 'write') }, handler: () => simulateInSource('v') },
    openUrl: {
      scope: 'main',
      meta: { sensitive: true, ...fromWindows, example: { text: 'example.com' }, localCommand: exe(['external'], 'external') },
      handler: async (args) => {
        const url = readAddress(text(args) ?? '');
        if (!url) return { opened: false };
        await invoke('open_external_url', { url });
        return { opened: true, url };
      },
    },
    openInBrowser: {
      scope: 'main',
      meta: { sensitive: true, ...fromWindows, example: { text: 'example.com' }, localCommand: exe(['external'], 'external') },
      handler: async (args) => {
        const value = (text(args) ?? '').trim();
        if (!value) return invoke('open_default_browser');
        const url = readAddress(value);
        return url ? invoke('open_external_url', { url }) : invoke('search_default_browser', { query: value });
      },
    },
    webSearch: {
      scope: 'main',
      meta: { sensitive: true, ...fromWindows, example: { text: 'hello world' }, localCommand: exe(['external'], 'external') },
      handler: async (args) => {
        const value = (text(args) ?? '').trim();
        if (!value) return { opened: false };
        const url = `${WEB_SEARCH_ADDRESS}?q=${encodeURIComponent(value)}`;
        await invoke('open_external_url', { url });
        return { opened: true, url };
      },
    },
  });
}
