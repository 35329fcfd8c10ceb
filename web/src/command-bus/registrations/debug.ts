// Diagnostic commands: the executing window's chunks and heap, their
// collection from all windows, host diagnostics, and the account-page
// preview scenarios.
import { invoke } from '../../host';
import { readPreGaSqliteCutoffDebugInfo } from '../../database';
import { commandBus, type CommandBus } from '../command-bus';
import type { CommandGroup, CommandMeta, CommandRecord } from '../types';
import { asObject, defineGroup, diagnostic, offered, requireObject, viaService, withDefaults } from './helpers';
import { callService } from './services';
import { version as appVersion } from '../../../package.json';
import { setLogLevel } from '../../shell/diagnostics/log-level';
import { localGet } from '../../shell/bridge/store';
import { LOCAL_APP_LOG_LEVELS } from '../../shell/settings/defaults';
import { isLocalAppLogLevel } from '../../shell/settings/local-normalize';

const COLLECT_TIMEOUT_MS = 5_000;
const OCR_HIGHLIGHT_DEFAULTS = { x: 200, y: 200, width: 120, height: 32 };

/** The page's path and query: what names a window in the diagnostics. */
function pageWindow(): string {
  return typeof location === 'undefined' ? '' : `${location.pathname}${location.search}`;
}

export interface WindowChunks {
  window: string;
  chunks: Array<{ name: string; sizeMB: number; durationMs: number }>;
}

/** The page's script files, each address once, in document order. */
export function windowChunks(doc: Document | undefined = globalThis.document): WindowChunks {
  const seen = new Set<string>();
  const chunks: WindowChunks['chunks'] = [];
  doc?.querySelectorAll('script[src]').forEach((script) => {
    const src = (script as HTMLScriptElement).src;
    const name = src.split(/[?#]/)[0].split('/').pop() ?? '';
    if (!name.endsWith('.js') || seen.has(src)) return;
    seen.add(src);
    chunks.push({ name, sizeMB: 0, durationMs: 0 });
  });
  return { window: pageWindow(), chunks };
}

export interface WindowMemory {
  window: string;
  usedMB: number;
  totalMB: number;
  limitMB: number;
}

/** The engine's heap figures after a collection where the page offers one; -1 where it has none. */
export function windowMemory(): WindowMemory {
  const page = globalThis as unknown as { gc?: () => void; performance?: { memory?: Record<string, number> } };
  if (typeof page.gc === 'function') {
    try {
      page.gc();
    } catch {
      // A refused collection only makes the figures less tidy.
    }
  }
  const memory = page.performance?.memory;
  const mb = (bytes: number | undefined) => (typeof bytes === 'number' ? Math.round((bytes / 1024 / 1024) * 10) / 10 : -1);
  return {
    window: pageWindow(),
    usedMB: mb(memory?.usedJSHeapSize),
    totalMB: mb(memory?.totalJSHeapSize),
    limitMB: mb(memory?.jsHeapSizeLimit),
  };
}

/** This window's result under `main`, every other window's through the bus under its label. */
export async function collectFromAllWindows(bus: CommandBus, id: string, local: () => unknown): Promise<Record<string, unknown>> {
  const labels = await bus.host.invoke<string[]>('plugin:window|get_all_windows', {});
  const own = bus.currentLabel ?? 'main';
  const out: Record<string, unknown> = { main: await local() };
  await Promise.all(
    labels
      .filter((label) => label !== own)
      .map(async (label) => {
        let timer: ReturnType<typeof setTimeout> | undefined;
        try {
          out[label] = await Promise.race([
            bus.forwardWithResponse(id, null, label),
            new Promise((_, reject) => {
              timer = setTimeout(() => reject(new Error(`timeout after ${COLLECT_TIMEOUT_MS}ms`)), COLLECT_TIMEOUT_MS);
            }),
          ]);
        } catch (error) {
          out[label] = { error: (error as { message?: string })?.message || 'unknown' };
        } finally {
          clearTimeout(timer);
        }
      }),
  );
  return out;
}

/** The two per-window probes, scoped to the window that registers them so `main` may ask. */
export function windowProbeCommands(label: string): CommandGroup {
  const meta = { allowedCrossWindowSenders: ['main'] };
  return defineGroup('debug', {
    windowChunks: { scope: label, meta: { ...meta, description: '列出当前窗口已加载的 JS/WASM chunk' }, handler: async () => windowChunks() },
    windowMemory: { scope: label, meta: { ...meta, description: '获取当前窗口 V8 堆内存用量（gc 后采样）' }, handler: async () => windowMemory() },
  });
}

const debugMeta = (
  description: string | undefined,
  kind: 'probe' | 'query' | 'mutation',
  labels: string[],
  effect: 'read' | 'write',
  security: 'public' | 'sensitive',
  options: { domain?: string; target?: string } = {},
): CommandMeta => ({
  ...(description ? { description } : {}),
  ...(security === 'sensitive' ? { sensitive: true } : {}),
  localCommand: offered(options.domain ?? 'debug', kind, labels, options.target ?? 'main', effect, security, diagnostic),
});

function hostProbe(cmd: string, meta: CommandMeta, toArgs?: (args: Record<string, unknown>) => Record<string, unknown>): CommandRecord {
  return { scope: 'main', meta, handler: (args) => invoke(cmd, toArgs ? toArgs(asObject(args)) : {}) };
}

const pick = (keys: string[]) => (args: Record<string, unknown>) =>
  Object.fromEntries(keys.filter((key) => args[key] !== undefined && args[key] !== null).map((key) => [key, args[key]]));

function cssSupports(): Record<string, boolean> {
  const supports = (rule: string) => {
    try {
      return typeof CSS !== 'undefined' && typeof CSS.supports === 'function' && CSS.supports(rule);
    } catch {
      return false;
    }
  };
  return {
    oklch: supports('color: oklch(70% 0.1 200)'),
    colorMix: supports('color: color-mix(in srgb, red 50%, blue)'),
    backdropFilter: supports('backdrop-filter: blur(1px)') || supports('-webkit-backdrop-filter: blur(1px)'),
    containerQuery: supports('container-type: inline-size'),
    hasSelector: supports('selector(:has(a))'),
  };
}

/** `debug.logs.setLevel`: stores and applies the level, with the host's log state before and after. */
async function setLevelAndReadBack(args: unknown): Promise<Record<string, unknown>> {
  const level = asObject(args).level;
  if (!isLocalAppLogLevel(level)) throw new Error(`level must be one of: ${LOCAL_APP_LOG_LEVELS.join(', ')}`);
  const before = await invoke('get_debug_logs_info');
  const update = await setLogLevel(level);
  const after = await invoke('get_debug_logs_info');
  return { requestedLevel: level, persistedLevel: localGet('local.app.logLevel'), update, before, after };
}

export function debugCommands(label: string): CommandGroup {
  const p = (name: string) => `debug.${name}`;
  return defineGroup('debug', {
    deepLinkState: viaService(p('deepLinkState'), 'deepLinks', 'snapshot', 'main', debugMeta('读取最近 deep link 诊断快照', 'probe', ['debug', 'deep-link', 'auth'], 'read', 'sensitive')),
    windowChunks: windowProbeCommands(label).windowChunks,
    allWindowsChunks: {
      scope: 'main',
      meta: debugMeta('收集所有窗口已加载的 JS/WASM chunk', 'probe', ['debug', 'chunks'], 'read', 'public', { target: 'allWindows' }),
      handler: () => collectFromAllWindows(commandBus, 'debug.windowChunks', () => windowChunks()),
    },
    windowMemory: windowProbeCommands(label).windowMemory,
    translationResizeState: viaService(p('translationResizeState'), 'translationPanel', 'autoResizeState', 'translation', {
      ...debugMeta('读取翻译面板 auto-resize controller 状态', 'probe', ['debug', 'translation', 'resize'], 'read', 'public', {
        target: 'window:translation',
      }),
    }),
    windowMoveHealthCheck: hostProbe(
      'debug_window_move_health_check',
      { ...debugMeta('主窗口拖拽/移动主线程健康检查', 'probe', ['debug', 'window', 'health'], 'write', 'sensitive'), example: { label: 'main', steps: 60, intervalMs: 4, offsetX: 8, offsetY: 0 } },
      pick(['label', 'steps', 'intervalMs', 'offsetX', 'offsetY']),
    ),
    windowResizeHealthCheck: hostProbe(
      'debug_window_resize_health_check',
      { ...debugMeta('主窗口调整大小主线程健康检查', 'probe', ['debug', 'window', 'resize', 'health'], 'write', 'sensitive'), example: { label: 'main', steps: 60, intervalMs: 4, offsetWidth: 24, offsetHeight: 16 } },
      pick(['label', 'steps', 'intervalMs', 'offsetWidth', 'offsetHeight']),
    ),
    showOcrWordHighlight: {
      scope: 'main',
      meta: { description: '显示 OCR 光标取词高亮测试矩形', sideEffect: 'write', example: { x: 200, y: 200, width: 120, height: 32 } },
      handler: async (args) => {
        const input = asObject(args);
        const rect = { ...withDefaults(pick(['x', 'y', 'width', 'height'])(input), OCR_HIGHLIGHT_DEFAULTS), color: input.color };
        await invoke('show_ocr_word_highlight', { rect });
        return { rect };
      },
    },
    hideOcrWordHighlight: {
      scope: 'main',
      meta: { description: '隐藏 OCR 光标取词高亮测试矩形', sideEffect: 'write' },
      handler: async () => {
        await invoke('hide_ocr_word_highlight');
        return { hidden: true };
      },
    },
    hooksStatus: hostProbe('debug_hooks_status', debugMeta('读取胶囊 native hooks 运行状态与当前配置', 'probe', ['debug', 'hooks'], 'read', 'public')),
    modifierState: hostProbe(
      'debug_modifier_state',
      debugMeta('读取 native 修饰键物理/逻辑状态，用于排查 Alt/Ctrl/Shift 卡住', 'probe', ['debug', 'keyboard', 'modifier', 'shortcut'], 'read', 'public'),
    ),
    selectionSessionStatus: hostProbe(
      'debug_selection_session_status',
      debugMeta('读取最近一次胶囊选择会话诊断摘要', 'probe', ['debug', 'selection'], 'read', 'public'),
    ),
    windowsCompat: {
      scope: 'main',
      meta: debugMeta('读取 Windows 10/11 窗口视觉兼容诊断信息', 'probe', ['debug', 'window', 'compat'], 'read', 'public'),
      handler: async () => ({
        native: await invoke('debug_windows_compat'),
        webview: { userAgent: typeof navigator !== 'undefined' ? navigator.userAgent : '', cssSupports: cssSupports() },
      }),
    },
    'logs.info': hostProbe(
      'get_debug_logs_info',
      debugMeta('读取应用日志目录、最新日志和轮转日志文件信息', 'query', ['logs', 'debug'], 'read', 'sensitive', { domain: 'logs' }),
    ),
    'logs.setLevel': {
      scope: 'main',
      meta: {
        ...debugMeta('设置日志级别并回读生效状态', 'mutation', ['logs', 'debug', 'level'], 'write', 'sensitive', { domain: 'logs' }),
        example: { level: 'debug' },
      },
      handler: setLevelAndReadBack,
    },
    sqliteCutoffStatus: {
      scope: 'main',
      meta: debugMeta('读取 pre-GA SQLite cutoff epoch marker 和数据库文件状态', 'probe', ['debug', 'sqlite', 'migration', 'cutoff'], 'read', 'sensitive'),
      handler: () => readPreGaSqliteCutoffDebugInfo(),
    },
    processMemorySnapshot: hostProbe(
      'debug_process_memory_snapshot',
      debugMeta('读取当前应用进程树真实内存快照（进程级，不按窗口归因）', 'probe', ['debug', 'memory', 'process', 'webview2'], 'read', 'sensitive'),
    ),
    allWindowsMemory: {
      scope: 'main',
      meta: debugMeta('收集所有窗口的 V8 堆内存用量', 'probe', ['debug', 'memory'], 'read', 'public', { target: 'allWindows' }),
      handler: () => collectFromAllWindows(commandBus, 'debug.windowMemory', () => windowMemory()),
    },
    refIntegrity: viaService(p('refIntegrity'), 'refIntegrity', 'refreshRefIntegrityReport', 'main', {
      ...debugMeta('触发 RefRegistry 全量扫描并返回 RefIntegrityReport', 'probe', ['debug', 'ref-integrity'], 'read', 'sensitive'),
      tags: ['ref-integrity', 'debug'],
    }),
    refIntegrityPrunePlan: {
      scope: 'main',
      meta: {
        ...debugMeta('生成 RefRegistry prune plan（不执行清理；可按 owner 过滤）', 'probe', ['debug', 'ref-integrity', 'prune-plan'], 'read', 'sensitive'),
        tags: ['ref-integrity', 'debug'],
      },
      // The plan is made from a fresh scan, so it never names what was already repaired.
      handler: async (args) => {
        await callService(p('refIntegrityPrunePlan'), 'refIntegrity', 'refreshRefIntegrityReport');
        return callService(p('refIntegrityPrunePlan'), 'refIntegrity', 'prunePlan', asObject(args).owner);
      },
    },
    'updater.status': {
      scope: 'main',
      meta: debugMeta('查询 updater 当前 channel / track / endpoints / 检查状态 / policy 状态 / 安装失败诊断', 'query', ['updater', 'diagnostic'], 'read', 'public', {
        domain: 'updater',
      }),
      // The failure streak lives in this window's local store, the version in the build.
      handler: async () => ({
        ...asObject(await callService(p('updater.status'), 'updater', 'status')),
        autoFailureStreak: localGet('local.updater.autoFailureStreak'),
        currentVersion: appVersion,
      }),
    },
  });
}

const SCENARIO_SURFACE = 'desktop.account';

interface Scenario {
  id: string;
  [key: string]: unknown;
}

let rememberedAccountState: unknown;
let hasRememberedState = false;

function checkSurface(surface: unknown): void {
  if (surface !== undefined && surface !== SCENARIO_SURFACE) {
    throw new Error(`Unsupported debug scenario surface ${String(surface)}. Supported surfaces: ${SCENARIO_SURFACE}`);
  }
}

function forgetRememberedState(): void {
  rememberedAccountState = undefined;
  hasRememberedState = false;
}

export const resetScenariosForTests = forgetRememberedState;

export function scenarioGroup(): CommandGroup {
  const p = (name: string) => `debug.${name}`;
  const scenarios = async (id: string) => ((await callService(id, 'accountScenarios', 'list')) ?? []) as Scenario[];
  const meta = (kind: 'query' | 'mutation', labels: string[], effect: 'read' | 'write', security: 'protected' | 'sensitive') => ({
    ...(security === 'sensitive' ? { sensitive: true } : {}),
    localCommand: offered('debug', kind, ['debug', 'scenario', 'account', ...labels], 'debug-scenario', effect, security, diagnostic),
  });
  return defineGroup('debug', {
    listScenarios: {
      scope: 'local',
      meta: meta('query', [], 'read', 'protected'),
      handler: async (args) => {
        const input = args === undefined || args === null ? {} : requireObject(p('listScenarios'), args);
        checkSurface(input.surface);
        return { surface: SCENARIO_SURFACE, scenarios: await scenarios(p('listScenarios')) };
      },
    },
    applyScenario: {
      scope: 'local',
      meta: { ...meta('mutation', ['apply'], 'write', 'sensitive'), example: { surface: SCENARIO_SURFACE, id: 'signed-in' } },
      handler: async (args) => {
        const id = p('applyScenario');
        const input = requireObject(id, args);
        checkSurface(input.surface);
        if (typeof input.id !== 'string' || !input.id) throw new Error('debug.applyScenario requires args.id');
        const list = await scenarios(id);
        const scenario = list.find((item) => item.id === input.id);
        if (!scenario) {
          throw new Error(`Unknown debug scenario ${input.id}. Known scenarios: ${list.map((item) => item.id).join(', ')}`);
        }
        if (!hasRememberedState) {
          rememberedAccountState = await callService(id, 'accountScenarios', 'snapshot');
          hasRememberedState = true;
        }
        await callService(id, 'accountScenarios', 'apply', scenario);
        return { applied: true, surface: SCENARIO_SURFACE, id: scenario.id };
      },
    },
    resetScenario: {
      scope: 'local',
      meta: { ...meta('mutation', ['reset'], 'write', 'sensitive'), example: { surface: SCENARIO_SURFACE } },
      handler: async (args) => {
        const id = p('resetScenario');
        const input = requireObject(id, args);
        if (input.surface !== SCENARIO_SURFACE) checkSurface(input.surface ?? '');
        if (!hasRememberedState) return { restored: false };
        await callService(id, 'accountScenarios', 'restore', rememberedAccountState);
        forgetRememberedState();
        return { restored: true };
      },
    },
  });
}
