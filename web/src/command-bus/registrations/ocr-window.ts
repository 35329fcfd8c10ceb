// OCR window, application, clipboard, audio and window commands.
import { invoke } from '../../host';
import { requestNavigation, openLanguageSettings } from '../../shell/main-window/navigation-store';
import { useShellStore } from '../../shell/main-window/shell-store';
import { clipboardRead, clipboardWrite } from '../../shell/components/clipboard';
import type { SectionId } from '../../shell/main-window/sections';
import { commandBus } from '../command-bus';
import type { CommandGroup, CommandMeta } from '../types';
import { asObject, defineGroup, diagnostic, offered, viaService, waitForTargetReady } from './helpers';
import { callService } from './services';

const explicitOpenOption = (args: unknown) =>
  asObject(args).openIntent === 'explicitOpen' ? { openIntent: 'explicitOpen' as const } : {};

const fromMain = { allowedCrossWindowSenders: ['main'] };
const fromOcr = { allowedCrossWindowSenders: ['ocr'] };
const fromWindows = { allowedCrossWindowSenders: ['capsule', 'translation', 'ocr'] };

function ocrMeta(kind: 'query' | 'mutation' | 'probe', labels: string[], effect: 'read' | 'write', security: 'public' | 'protected' | 'sensitive', options = {}) {
  return offered('ocr', kind, ['ocr', ...labels], 'main', effect, security, options);
}

async function showOcrWindow(): Promise<void> {
  await invoke('ensure_ocr_window');
  await invoke('show_ocr_window');
}

export function ocrGroup(): CommandGroup {
  const p = (name: string) => `ocr.${name}`;
  // The OCR window's store, which the main window drives.
  const internalInOcr = (name: string, service: string, meta: CommandMeta = {}): ReturnType<typeof viaService> =>
    viaService(p(name), 'ocr', service, 'ocr', { internal: true, sideEffect: 'write', ...fromMain, ...meta });
  // The main window's side of the OCR window: lookups, imports and recognition it asks for.
  const inMain = (name: string, service: string, meta: CommandMeta = {}) =>
    viaService(p(name), 'ocr', service, 'main', { ...fromOcr, ...meta });
  return defineGroup('ocr', {
    syncStore: viaService(p('syncStore'), 'ocr', 'syncStore', 'ocr', { internal: true, ...fromMain }),
    getStateSnapshot: inMain('getStateSnapshot', 'getStateSnapshot', { internal: true }),
    getState: viaService(p('getState'), 'ocr', 'selectOcrDebugState', 'ocr', {
      sensitive: true,
      ...fromMain,
      localCommand: offered('ocr', 'probe', ['ocr', 'state', 'debug'], 'window:ocr', 'read', 'sensitive', diagnostic),
    }),
    getFrameState: {
      scope: 'main',
      meta: { localCommand: ocrMeta('query', ['frame', 'state', 'maximize'], 'read', 'public') },
      handler: () => invoke('get_window_frame_state', { label: 'ocr' }),
    },
    toggleFrameMaximize: {
      scope: 'main',
      meta: { ...fromOcr, localCommand: ocrMeta('mutation', ['frame', 'maximize', 'toggle'], 'write', 'protected') },
      handler: () => invoke('toggle_window_maximize', { label: 'ocr' }),
    },
    showWindow: {
      scope: 'main',
      meta: { ...fromWindows, localCommand: ocrMeta('mutation', ['window', 'show'], 'write', 'protected') },
      handler: showOcrWindow,
    },
    getScreenshotOverlayProvider: viaService(p('getScreenshotOverlayProvider'), 'screenshot', 'providerStatus', 'main', {
      description: '读取 OCR 截图选区窗口 provider',
      sensitive: true,
      localCommand: ocrMeta('query', ['screenshot', 'overlay', 'provider'], 'read', 'sensitive'),
    }),
    setScreenshotOverlayProvider: {
      scope: 'main',
      meta: {
        description: '切换 OCR 截图选区窗口 provider',
        example: { provider: 'auto' },
        localCommand: ocrMeta('mutation', ['screenshot', 'overlay', 'provider'], 'write', 'protected'),
      },
      handler: (args) => callService(p('setScreenshotOverlayProvider'), 'screenshot', 'setProvider', asObject(args).provider),
    },
    debugStartScreenshotCapture: {
      scope: 'main',
      meta: {
        description: '启动一次 OCR 截图，用于截图 overlay 运行时验收',
        localCommand: ocrMeta('mutation', ['screenshot', 'capture', 'debug'], 'write', 'protected', diagnostic),
      },
      handler: async () => {
        await callService(p('debugStartScreenshotCapture'), 'screenshot', 'start', { mode: 'ocr' });
        return { started: true };
      },
    },
    debugRecognizeImage: {
      scope: 'main',
      meta: {
        description: '识别指定图片文件，用于生成 OCR 视频 fixture',
        sensitive: true,
        example: { imagePath: '/tmp/sample.png', lang: 'en' },
        localCommand: ocrMeta('probe', ['recognize', 'image', 'fixture', 'debug'], 'read', 'sensitive', diagnostic),
      },
      handler: (args) => {
        const input = asObject(args);
        if (typeof input.imagePath !== 'string' || !input.imagePath) throw new Error('imagePath is required');
        return callService(p('debugRecognizeImage'), 'ocr', 'recognizeImage', input);
      },
    },
    getCaptureById: inMain('getCaptureById', 'getCaptureById', { example: { id: 'capture-id' } }),
    getResultsByCapture: inMain('getResultsByCapture', 'getResultsByCapture', { example: { captureId: 'capture-id' } }),
    restoreCapture: {
      scope: 'main',
      meta: { sideEffect: 'write', ...fromOcr, example: { captureId: 'capture-id' } },
      handler: async (args) => {
        try {
          await waitForTargetReady(() => commandBus.execute('ocr.getState'), 50, 100, 'OCR window is not ready');
        } catch (error) {
          console.warn('[ocr] restoreCapture: OCR window is not ready', error);
        }
        await showOcrWindow();
        return callService(p('restoreCapture'), 'ocr', 'restoreCapture', args);
      },
    },
    setAppendMode: internalInOcr('setAppendMode', 'setAppendMode'),
    queueCaptures: internalInOcr('queueCaptures', 'queueCaptures'),
    importFiles: inMain('importFiles', 'importFiles', { internal: true, sideEffect: 'write' }),
    importDroppedFiles: inMain('importDroppedFiles', 'importDroppedFiles', { internal: true, sideEffect: 'write' }),
    reRecognize: inMain('reRecognize', 'reRecognize', { internal: true }),
    importClipboardImages: inMain('importClipboardImages', 'importClipboardImages', { internal: true, sideEffect: 'write' }),
  });
}

export function appGroup(): CommandGroup {
  return defineGroup('app', {
    listWindows: {
      scope: 'local',
      meta: { sensitive: true, localCommand: offered('app', 'query', ['app', 'window'], 'main', 'read', 'sensitive') },
      handler: () => invoke('debug_list_windows'),
    },
  });
}

export function clipboardGroup(): CommandGroup {
  return defineGroup('clipboard', {
    write: {
      scope: 'main',
      meta: {
        sensitive: true,
        ...fromWindows,
        example: { text: 'hello' },
        localCommand: offered('clipboard', 'mutation', ['clipboard'], 'main', 'write', 'sensitive'),
      },
      handler: (args) => clipboardWrite(String(asObject(args).text ?? '')),
    },
    read: {
      scope: 'main',
      meta: { sensitive: true, ...fromWindows, localCommand: offered('clipboard', 'query', ['clipboard'], 'main', 'read', 'sensitive') },
      handler: () => clipboardRead(),
    },
  });
}

export function audioGroup(): CommandGroup {
  const au = (kind: 'query' | 'mutation' | 'probe', labels: string[], effect: 'read' | 'write' | 'external', security: 'public' | 'sensitive', options = {}) =>
    offered('audio', kind, ['audio', ...labels], 'main', effect, security, options);
  return defineGroup('audio', {
    getState: viaService('audio.getState', 'audio', 'getCurrentPlaybackState', 'main', {
      ...fromWindows,
      localCommand: au('query', ['state', 'playback'], 'read', 'public'),
    }),
    playUrl: {
      scope: 'main',
      meta: { sensitive: true, ...fromWindows, example: { url: 'https://example.com/a.mp3' }, localCommand: au('mutation', ['url', 'playback'], 'external', 'sensitive') },
      handler: (args) =>
        callService('audio.playUrl', 'audio', 'playAudio', 'audio-url', { url: asObject(args).url }, { permissions: ['network'] }),
    },
    debugPrepareUrl: {
      scope: 'main',
      meta: {
        description: 'Prepare audio media URL with coarse network permission for runtime verification',
        sensitive: true,
        localCommand: au('probe', ['debug', 'prepare'], 'write', 'sensitive', diagnostic),
      },
      handler: (args) => {
        const { url, permissions } = asObject(args);
        return callService('audio.debugPrepareUrl', 'audio', 'debugPrepareAudioMediaUrl', url, { permissions });
      },
    },
    stop: viaService('audio.stop', 'audio', 'stopAudio', 'main', { ...fromWindows, localCommand: au('mutation', ['stop', 'playback'], 'write', 'public') }),
  });
}

/** Brings the main window forward and asks it to open a section. */
async function openInMain(section: SectionId, tab: string | null = null, meta: Parameters<typeof requestNavigation>[2] = null) {
  requestNavigation(section, tab, meta);
  await invoke('show_main_window');
  return { ok: true };
}

export function windowGroup(): CommandGroup {
  const p = (name: string) => `window.${name}`;
  const win = (kind: 'query' | 'mutation', labels: string[], effect: 'read' | 'write', security: 'public' | 'protected') =>
    offered('window', kind, ['window', ...labels], 'main', effect, security);
  // Section requests from the panels are not sensitive, so any window may send them;
  // the ones offered to scripts are writes that only the panels may ask for.
  const offeredOpener = { sideEffect: 'write' as const, ...fromWindows };
  const opener = (open: (args: Record<string, unknown>) => Promise<unknown>, meta: CommandMeta = {}) => ({
    scope: 'main' as const,
    meta,
    handler: (args: unknown) => open(asObject(args)),
  });
  return defineGroup('window', {
    showToast: viaService(p('showToast'), 'toast', 'show', 'capsule', {
      internal: true,
      ...fromMain,
    }),
    showTranslation: {
      scope: 'main',
      meta: {},
      // The open intent travels on: without it the panel's next translation
      // takes the show for a stale one and drops the text.
      handler: (args: unknown) =>
        callService(p('showTranslation'), 'navigation', 'showWindow', 'translation', explicitOpenOption(args)),
    },
    hideTranslation: {
      scope: 'main',
      meta: {},
      handler: () => invoke('hide_window', { label: 'translation' }),
    },
    getState: {
      scope: 'local',
      meta: { localCommand: win('query', ['state'], 'read', 'public') },
      handler: async () => {
        const { section, tabs, pendingSwitch } = useShellStore.getState();
        return { section, tabs, pendingSection: pendingSwitch?.section ?? null };
      },
    },
    getFrameState: {
      scope: 'local',
      meta: { localCommand: win('query', ['frame', 'state', 'maximize'], 'read', 'public') },
      handler: async () => {
        const label = commandBus.currentLabel ?? 'main';
        const frame = asObject(await invoke('get_window_frame_state', { label }));
        return { label, maximized: frame.maximized === true };
      },
    },
    openExtensionSettings: opener(
      ({ instanceId, configTab, highlightCapabilityRef }) =>
        openInMain('services', null, {
          configInstanceId: instanceId as string,
          configTab: configTab as string | undefined,
          highlightCapabilityRef: highlightCapabilityRef as string | undefined,
        }),
      { ...offeredOpener, example: { instanceId: 'extension-id#1' }, localCommand: win('mutation', ['settings', 'extension'], 'write', 'protected') },
    ),
    openWorkflowSettings: opener(() => openInMain('workflows')),
    openExtensionDetails: opener(({ extensionId }) => openInMain('extensions', null, { selectExtensionId: extensionId as string }), {
      example: { extensionId: 'extension:official/velnor.apertium' },
    }),
    openExtensions: opener(() => openInMain('extensions')),
    openHistoryPage: opener(() => openInMain('translation', 'history')),
    openTranslationSettings: opener(() => openInMain('translation', 'settings')),
    openOcrSettings: opener(() => openInMain('ocr', 'settings')),
    openCapsuleSettings: opener(() => openInMain('capsule')),
    openSettings: opener(() => openInMain('settings'), { ...offeredOpener, localCommand: win('mutation', ['settings'], 'write', 'protected') }),
    openLanguageSettings: opener(async () => {
      openLanguageSettings();
      await invoke('show_main_window');
      return { ok: true };
    }),
    openAccount: opener(() => openInMain('account'), { ...offeredOpener, localCommand: win('mutation', ['account'], 'write', 'protected') }),
  });
}
