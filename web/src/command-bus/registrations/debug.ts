// Diagnostic commands: the executing window's chunks and heap, their
// collection from all windows, host diagnostics, and the account-page
// preview scenarios.
import { invoke } from '../../host';
import { readPreGaSqliteCutoffDebugInfo } from '../../database';
import { commandBus, type CommandBus } from '../command-bus';
import type { CommandGroup, CommandMeta, CommandRecord } from '../types';
import { asObject, defineGroup, diagnostic, offered, requireObject, viaService, withDefaults } from './helpers';
import { callService } from './services';

const COLLECT_TIMEOUT_MS = 5_000;
const OCR_HIGHLIGHT_DEFAULTS = { x: 200, y: 200, width: 120, height: 32 };

/** Script and WebAssembly files this page has loaded. */
export function loadedChunks(label: string | null): { label: string | null; chunks: string[] } {
  const urls = new Set<string>();
  if (typeof document !== 'undefined') {
    document.querySelectorAll('script[src]').forEach((script) => urls.add((script as HTMLScriptElement).src));
  }
  if (typeof performance !== 'undefined' && typeof performance.getEntriesByType === 'function') {
    for (const entry of performance.getEntriesByType('resource')) {
      if (/\.(m?js|wasm)(\?|#|$)/.test(entry.name)) urls.add(entry.name);
    }
  }
  return { label, chunks: [...urls].sort() };
}

/** The page's script heap, where the engine reports it. */
export function scriptHeap(label: string | null): Record<string, unknown> {
  const memory = (performance as unknown as { memory?: Record<string, number> }).memory;
  if (!memory) return { label, supported: false };
  return {
    label,
    supported: true,
    usedJSHeapSize: memory.usedJSHeapSize,
    totalJSHeapSize: memory.totalJSHeapSize,
    jsHeapSizeLimit: memory.jsHeapSizeLimit,
  };
}

/** This window's value under its label, every other window's through the bus. */
export async function collectFromAllWindows(
  bus: CommandBus,
  id: string,
  local: (label: string) => unknown,
): Promise<Record<string, unknown>> {
  const labels = await bus.host.invoke<string[]>('plugin:window|get_all_windows', {});
  const own = bus.currentLabel ?? 'main';
  const out: Record<string, unknown> = { [own]: await local(own) };
  await Promise.all(
    labels
      .filter((label) => label !== own)
      .map(async (label) => {
        let timer: ReturnType<typeof setTimeout> | undefined;
        try {
          out[label] = await Promise.race([
            bus.forwardWithResponse(id, null, label),
            new Promise((_, reject) => {
              timer = setTimeout(() => reject(new Error(`${id} timed out after ${COLLECT_TIMEOUT_MS}ms`)), COLLECT_TIMEOUT_MS);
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
    windowChunks: { scope: label, meta, handler: async () => loadedChunks(label) },
    windowMemory: { scope: label, meta, handler: async () => scriptHeap(label) },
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

function cssSupport(): Record<string, boolean> {
  const supports = (rule: string) => typeof CSS !== 'undefined' && typeof CSS.supports === 'function' && CSS.supports(rule);
  return {
    backdropFilter: supports('backdrop-filter: blur(1px)') || supports('-webkit-backdrop-filter: blur(1px)'),
    containerQueries: supports('container-type: inline-size'),
    hasSelector: supports('selector(:has(a))'),
    colorMix: supports('color: color-mix(in srgb, red 50%, blue)'),
  };
}

export function debugGroup(label: string): CommandGroup {
  const p = (name: string) => `debug.${name}`;
  return defineGroup('debug', {
    deepLinkState: viaService(p('deepLinkState'), 'deepLinks', 'snapshot', 'main', debugMeta('读取最近 deep link 诊断快照', 'probe', ['debug', 'deep-link', 'auth'], 'read', 'sensitive')),
    windowChunks: windowProbeCommands(label).windowChunks,
    allWindowsChunks: {
      scope: 'main',
      meta: debugMeta('收集所有窗口已加载的 JS/WASM chunk', 'probe', ['debug', 'chunks'], 'read', 'public', { target: 'allWindows' }),
      handler: () => collectFromAllWindows(commandBus, 'debug.windowChunks', loadedChunks),
    },
    windowMemory: windowProbeCommands(label).windowMemory,
    translationResizeState: viaService(p('translationResizeState'), 'translationPanel', 'autoResizeState', 'translation', {
      ...debugMeta('读取翻译面板 auto-resize controller 状态', 'probe', ['debug', 'translation', 'resize'], 'read', 'public', {
        target: 'window:translation',
      }),
    }),
    windowMoveHealthCheck: hostProbe(
      'debug_window_move_health_check',
      { ...debugMeta('主窗口拖拽/移动主线程健康检查', 'probe', ['debug', 'window', 'health'], 'write', 'sensitive'), example: { label: 'main', steps: 10, intervalMs: 16, offsetX: 8, offsetY: 0 } },
      pick(['label', 'steps', 'intervalMs', 'offsetX', 'offsetY']),
    ),
    windowResizeHealthCheck: hostProbe(
      'debug_window_resize_health_check',
      { ...debugMeta('主窗口调整大小主线程健康检查', 'probe', ['debug', 'window', 'resize', 'health'], 'write', 'sensitive'), example: { label: 'main', steps: 10, intervalMs: 16, offsetWidth: 8, offsetHeight: 8 } },
      pick(['label', 'steps', 'intervalMs', 'offsetWidth', 'offsetHeight']),
    ),
    showOcrWordHighlight: {
      scope: 'main',
      meta: { sideEffect: 'write', example: { x: 200, y: 200, width: 120, height: 32 } },
      handler: (args) => invoke('show_ocr_word_highlight', { rect: withDefaults(asObject(args), OCR_HIGHLIGHT_DEFAULTS) }),
    },
    hideOcrWordHighlight: { scope: 'main', meta: { sideEffect: 'write' }, handler: () => invoke('hide_ocr_word_highlight') },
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
        webview: { userAgent: typeof navigator !== 'undefined' ? navigator.userAgent : '', css: cssSupport() },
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
      handler: async (args) => {
        const level = String(asObject(args).level ?? '');
        const update = await invoke('set_runtime_log_level', { level });
        return { requestedLevel: level, ...asObject(update), update };
      },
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
      handler: () => collectFromAllWindows(commandBus, 'debug.windowMemory', scriptHeap),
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
    'updater.status': viaService(p('updater.status'), 'updater', 'status', 'main', {
      ...debugMeta('查询 updater 当前 channel / track / endpoints / 检查状态 / policy 状态 / 安装失败诊断', 'query', ['updater', 'diagnostic'], 'read', 'public', {
        domain: 'updater',
      }),
    }),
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
