// "Open in Translation Panel": the mini panel's content as a session of the
// translation panel (finished ones as a static result, running ones live),
// then the mini panel closes without ending its panel session.
import { commandBus } from '../../command-bus';
import { panelSessions, type PanelSession, type PanelSessionStore } from '../../executables/panelSessions';
import { text } from '../text';
import { dismissMini } from './mini-dismiss';
import { showMiniErrorNotice } from './mini-notice';
import { miniStore, type MiniPanelState } from './mini-store';

export interface ExpandedSessionView {
  sessionId: string;
  target: 'translation-panel';
  mode: string;
  status: 'pending' | 'error' | 'done';
  input: { text: string; sourceLang: string; targetLang: string; cursorWord?: unknown };
  results: unknown[];
  failure: unknown;
  feedback: unknown;
  sourceMeta: Record<string, unknown>;
  rerunPlan: Record<string, unknown> | null;
  openPolicy: string;
  abortPolicy: string;
  revision: number;
  createdAt: number;
  updatedAt: number;
}

const expandedStatus = (status: MiniPanelState['sourceStatus']): ExpandedSessionView['status'] =>
  status === 'loading' || status === 'idle' ? 'pending' : status === 'error' ? 'error' : 'done';

function sourceRecord(state: MiniPanelState, id: string) {
  return {
    sourceId: id,
    ...(state.sourceDisplayNames[id] ? { label: state.sourceDisplayNames[id] } : {}),
    ...(state.sourceIcons[id] ? { icon: state.sourceIcons[id] } : {}),
    ...(state.sourcePermissions[id] ? { permissions: state.sourcePermissions[id] } : {}),
  };
}

/** The window's active panel session when it is the one on show. */
function ownSession(state: MiniPanelState, store: PanelSessionStore): PanelSession | null {
  const active = store.getActive();
  return active && state.panelSessionId && active.sessionId === state.panelSessionId ? active : null;
}

/**
 * Whether the shown panel session is still running. Sessions opened by the
 * main window are not in this window's store: one is still running while the
 * panel shows it loading and has not run a translation of its own since.
 */
function isSessionRunning(state: MiniPanelState, own: PanelSession | null): boolean {
  if (own) return own.status === 'pending' || own.status === 'streaming';
  return state.panelSessionId !== null && state.correlationId === state.panelSessionId;
}

export function buildExpandedSessionView(state: MiniPanelState, own: PanelSession | null, now = Date.now()): ExpandedSessionView {
  const sourceId = state.selectedSourceId ?? state.activeSourceId;
  return {
    sessionId: state.panelSessionId ?? `mini:${state.correlationId ?? now}`,
    target: 'translation-panel',
    mode: own?.mode ?? 'static',
    status: expandedStatus(state.sourceStatus),
    input: { text: state.inputText, sourceLang: state.sourceLang, targetLang: state.targetLang, ...(state.cursorWord ? { cursorWord: state.cursorWord } : {}) },
    results: state.results,
    failure: state.failure,
    feedback: own?.feedback ?? null,
    sourceMeta: {
      ...(sourceId ? sourceRecord(state, sourceId) : {}),
      sourceLang: state.sourceLang,
      targetLang: state.targetLang,
      ...(state.detectedLang ? { detectedLang: state.detectedLang } : {}),
    },
    rerunPlan:
      state.candidateIds.length > 0
        ? {
            kind: 'translation',
            sourceIds: state.candidateIds,
            switchableSources: state.switchableSourceIds.map((id) => sourceRecord(state, id)),
            strategy: state.strategy,
            ...(state.rerunContext ? { context: state.rerunContext } : {}),
          }
        : null,
    openPolicy: own?.openPolicy ?? 'manual',
    abortPolicy: own?.abortPolicy ?? 'ignore-late-updates',
    revision: state.panelSessionRevision,
    createdAt: own?.createdAt ?? now,
    updatedAt: now,
  };
}

/** Hands the content to the translation panel and closes the mini panel; false when nothing was sent. */
export async function expandMiniToTranslationPanel(store: PanelSessionStore = panelSessions): Promise<boolean> {
  const state = miniStore.getState();
  if (!state.visible && !state.inputText && state.results.length === 0 && !state.failure) return false;
  const own = ownSession(state, store);
  const session = buildExpandedSessionView(state, own);
  // A running session of this window: its session store forwards the later
  // states to `main`, which alone may hand them to the translation panel.
  const forwarding = session.status === 'pending' && own !== null && isSessionRunning(state, own) ? own.sessionId : null;
  if (forwarding) store.miniChannel.markExpanded?.(forwarding);
  try {
    if (session.status === 'pending') {
      const running = isSessionRunning(state, own);
      await commandBus.execute('translate.panel.showMiniLiveSession', {
        session,
        followMiniSessionUpdates: running,
        ...(state.panelSessionId ? {} : { liveCorrelationId: state.correlationId ?? session.sessionId }),
      });
    } else {
      await commandBus.execute('translate.panel.showStaticResultSession', { session });
    }
  } catch (error) {
    if (forwarding) store.miniChannel.unmarkExpanded?.(forwarding);
    console.warn('[mini] expand session to full failed:', error);
    showMiniErrorNotice({ title: text('history.openInPanel', 'Open in Translation Panel'), description: error instanceof Error ? error.message : String(error), error, showKey: state.showKey });
    return false;
  }
  await dismissMini('open-in-panel', { closeSession: false });
  return true;
}
