// The mini panel's state in the light page and the light side of the
// panel-session handshake: show, revisioned updates (pulling a snapshot when
// updates were missed), the show time-out, failure and reset.
import { createStore } from 'zustand/vanilla';

import { commandBus } from '../../command-bus';
import { activeSessionSnapshot, closeMiniSession, panelSessions } from '../../executables/panelSessions';
import { invoke } from '../../host';
import { notifyUserError } from '../../shell/notify';
import { storeGet } from '../../shell/store/settings-store';
import { createSharedSnapshotPull } from '../../translation-panel/store/snapshot-pull';
import { surfaceCoordinator, type SurfaceInteraction } from '../coordinator';
import { logLightHide } from '../hide-log';
import { lightWindowMachine } from '../machine';
import type { Point, Rect } from '../placement';
import { text } from '../text';
import { repositionMiniForHighlight } from './mini-reposition';
import { retranslateMini } from './mini-run';

export const MINI_SHOW_TIMEOUT_MS = 1500;

export interface MiniSessionView {
  sessionId: string;
  target: string;
  revision: number;
  status?: string;
  mode?: string;
  input?: { text?: string; sourceLang?: string; targetLang?: string; cursorWord?: unknown };
  results?: unknown[];
  failure?: unknown;
  sourceMeta?: MiniSourceMeta | null;
  rerunPlan?: { kind?: string; sourceIds?: string[]; switchableSources?: Array<string | MiniSwitchableSource>; strategy?: string; context?: string } | null;
  feedback?: unknown;
  updatedAt?: number;
}

export interface MiniSourceMeta {
  sourceId?: string;
  label?: string;
  provider?: string;
  icon?: string;
  permissions?: string[];
  detectedLang?: string;
  sourceLang?: string | null;
  targetLang?: string;
}

/** A switchable source of a rerun plan: a bare id, or a record naming it (`id` or `sourceId`). */
export interface MiniSwitchableSource {
  id?: string;
  sourceId?: string;
  label?: string;
  icon?: string;
  permissions?: string[];
}

export interface MiniPanelState {
  visible: boolean;
  windowPhase: 'idle' | 'opening' | 'shown';
  showKey: number;
  ownerMouseSeq: number;
  inputText: string;
  sourceLang: string;
  targetLang: string;
  detectedLang: string | null;
  activeSourceId: string | null;
  selectedSourceId: string | null;
  sourceStatus: 'idle' | 'loading' | 'done' | 'error';
  results: unknown[];
  failure: unknown;
  candidateIds: string[];
  switchableSourceIds: string[];
  strategy: string;
  rerunContext: string | null;
  cursorWord: unknown;
  /** Sources skipped or failed before the shown one. */
  fallbackChain: MiniFallbackEntry[];
  noServiceAvailable: boolean;
  pendingActivationIds: string[];
  sourceDisplayNames: Record<string, string>;
  sourceIcons: Record<string, string>;
  sourcePermissions: Record<string, string[]>;
  isEditing: boolean;
  /** The translation run the panel follows, and the last stream revision applied. */
  correlationId: string | null;
  translationStreamRevision: number;
  cursorPosition: Point | null;
  monitorBounds: Rect | null;
  dpiScale: number;
  windowBounds: (Rect & { dpiScale: number }) | null;
  panelSessionId: string | null;
  panelSessionMode: string | null;
  panelSessionRevision: number;
  productNotice: MiniNotice | null;
}

export interface MiniFallbackEntry {
  instanceId: string;
  reason: 'disabled' | 'not-exist' | 'error';
}

/** A notice shown inside the panel (rendered as a `ProductNotice`). */
export interface MiniNotice {
  id: string;
  severity: string;
  title: string;
  description?: string;
  placement: 'compact' | 'toast';
  lifecycle: 'persistent' | 'automatic';
  dismissLabel?: string;
  diagnosticCopy?: string;
}

function defaultTargetLang(): string {
  const value = storeGet<unknown>('translation.defaultTargetLang');
  return typeof value === 'string' && value !== '' ? value : 'en';
}

export function initialMiniState(showKey = 0): MiniPanelState {
  return {
    visible: false,
    windowPhase: 'idle',
    showKey,
    ownerMouseSeq: 0,
    inputText: '',
    sourceLang: 'auto',
    targetLang: defaultTargetLang(),
    detectedLang: null,
    activeSourceId: null,
    selectedSourceId: null,
    sourceStatus: 'idle',
    results: [],
    failure: null,
    candidateIds: [],
    switchableSourceIds: [],
    strategy: 'fallback',
    rerunContext: null,
    cursorWord: null,
    fallbackChain: [],
    noServiceAvailable: false,
    pendingActivationIds: [],
    sourceDisplayNames: {},
    sourceIcons: {},
    sourcePermissions: {},
    isEditing: false,
    correlationId: null,
    translationStreamRevision: 0,
    cursorPosition: null,
    monitorBounds: null,
    dpiScale: 1,
    windowBounds: null,
    panelSessionId: null,
    panelSessionMode: null,
    panelSessionRevision: 0,
    productNotice: null,
  };
}

export const miniStore = createStore<MiniPanelState>(() => initialMiniState());

export function resetMini(): void {
  miniStore.setState(initialMiniState(miniStore.getState().showKey + 1), true);
}

function statusOf(status: string | undefined): MiniPanelState['sourceStatus'] {
  if (status === 'pending' || status === 'streaming') return 'loading';
  if (status === 'error') return 'error';
  return 'done';
}

const switchableIdOf = (source: string | MiniSwitchableSource): string | undefined =>
  typeof source === 'string' ? source : (source?.id ?? source?.sourceId);

/** Names, icons and permissions a session view gives its sources, merged over the shown ones. */
function sourceLabelsOf(view: MiniSessionView, state: MiniPanelState): Partial<MiniPanelState> {
  const names = { ...state.sourceDisplayNames };
  const icons = { ...state.sourceIcons };
  const permissions = { ...state.sourcePermissions };
  const take = (id: string | undefined, label?: string, icon?: string, granted?: string[]) => {
    if (!id) return;
    if (label) names[id] = label;
    if (icon) icons[id] = icon;
    if (Array.isArray(granted)) permissions[id] = granted;
  };
  for (const source of view.rerunPlan?.switchableSources ?? []) {
    if (typeof source === 'object' && source) take(switchableIdOf(source), source.label, source.icon, source.permissions);
  }
  const meta = view.sourceMeta;
  if (meta) take(meta.sourceId, meta.label ?? meta.provider, meta.icon, meta.permissions);
  return { sourceDisplayNames: names, sourceIcons: icons, sourcePermissions: permissions };
}

function fieldsOf(view: MiniSessionView, state: MiniPanelState = miniStore.getState()): Partial<MiniPanelState> {
  const patch: Partial<MiniPanelState> = { panelSessionRevision: view.revision };
  if (view.input?.text !== undefined) patch.inputText = view.input.text;
  if (view.input?.sourceLang) patch.sourceLang = view.input.sourceLang;
  if (view.input?.targetLang) patch.targetLang = view.input.targetLang;
  if (view.input && 'cursorWord' in view.input) patch.cursorWord = view.input.cursorWord ?? null;
  if (view.mode !== undefined) patch.panelSessionMode = view.mode;
  if (view.status !== undefined) patch.sourceStatus = statusOf(view.status);
  if (view.results !== undefined) patch.results = view.results;
  if (view.failure !== undefined) patch.failure = view.failure;
  const meta = view.sourceMeta;
  if (meta) {
    if (meta.detectedLang) patch.detectedLang = meta.detectedLang;
    if (meta.sourceLang) patch.sourceLang = meta.sourceLang;
    if (meta.targetLang) patch.targetLang = meta.targetLang;
    if (meta.sourceId) patch.selectedSourceId = meta.sourceId;
  }
  const plan = view.rerunPlan;
  if (plan) {
    const translation = plan.kind === undefined || plan.kind === 'translation';
    patch.candidateIds = translation ? [...(plan.sourceIds ?? [])] : [];
    const switchable = (plan.switchableSources ?? []).map(switchableIdOf).filter((id): id is string => typeof id === 'string' && id !== '');
    patch.switchableSourceIds = switchable.length > 0 ? switchable : patch.candidateIds;
    patch.strategy = plan.strategy ?? 'fallback';
    patch.rerunContext = typeof plan.context === 'string' && plan.context !== '' ? plan.context : null;
  }
  if (meta || plan) {
    const candidates = patch.candidateIds ?? state.candidateIds;
    const switchable = patch.switchableSourceIds ?? state.switchableSourceIds;
    patch.activeSourceId = meta?.sourceId ?? candidates[0] ?? switchable[0] ?? null;
  }
  return { ...patch, ...sourceLabelsOf(view, state) };
}

export interface ShowMiniRequest {
  session: MiniSessionView;
  cursorPosition?: Point | null;
  monitorBounds?: Rect | null;
  dpiScale?: number;
  surfaceInteraction?: SurfaceInteraction | null;
}

let showTimer: ReturnType<typeof setTimeout> | undefined;

/** Answers `panel-session:show-mini`: takes the window over and shows the session (opening). */
export async function showMiniPanelSession(request: ShowMiniRequest): Promise<{ ok: true; sessionId: string; revision: number } | { ok: false; failure: { message: string } }> {
  if (lightWindowMachine.state !== 'mini' && !lightWindowMachine.to('mini')) {
    return { ok: false, failure: { message: 'panelSessions.miniOwnerBlocked' } };
  }
  await invoke('set_light_window_acrylic', { enabled: true }).catch((error) => console.warn('[panel-session] set mini acrylic failed:', error));
  const si = request.surfaceInteraction;
  const token = si
    ? { order: si.tokenOrder, source: si.tokenSource, mouseSeq: si.pointerMouseSeq, transactionId: si.transactionId }
    : surfaceCoordinator.newToken();
  surfaceCoordinator.dispatch({ eventType: 'replaceSurface', surface: 'mini', token });
  const view = request.session;
  const previous = miniStore.getState();
  const lastPointer = surfaceCoordinator.lastPointerSequence()?.mouseSeq ?? 0;
  const fresh = initialMiniState(previous.showKey + 1);
  miniStore.setState({
    ...fresh,
    ...fieldsOf(view, fresh),
    visible: true,
    windowPhase: 'opening',
    ownerMouseSeq: Math.max(token.mouseSeq ?? 0, lastPointer),
    cursorPosition: request.cursorPosition ?? null,
    monitorBounds: request.monitorBounds ?? null,
    dpiScale: request.dpiScale ?? 1,
    panelSessionId: view.sessionId,
    panelSessionRevision: view.revision,
    correlationId: view.sessionId,
    sourceStatus: statusOf(view.status),
  });
  startShowTimeout();
  return { ok: true, sessionId: view.sessionId, revision: view.revision };
}

export function startShowTimeout(): void {
  clearTimeout(showTimer);
  const key = miniStore.getState().showKey;
  showTimer = setTimeout(() => {
    if (miniStore.getState().windowPhase === 'opening' && miniStore.getState().showKey === key) {
      void failMiniShow(`show timed out after ${MINI_SHOW_TIMEOUT_MS}ms`, key);
    }
  }, MINI_SHOW_TIMEOUT_MS);
}

/** The native show answered: the panel stands. */
export function markMiniShown(bounds: Rect & { dpiScale: number }, showKey: number): boolean {
  const state = miniStore.getState();
  if (state.showKey !== showKey || !state.visible || lightWindowMachine.state !== 'mini') return false;
  clearTimeout(showTimer);
  miniStore.setState({ windowPhase: 'shown', windowBounds: bounds });
  return true;
}

/**
 * Whether this window runs the session itself (a capsule button started it
 * here): then it is closed and read here; `main` runs every other session.
 */
const runsHere = (sessionId: string) => panelSessions.isActive(sessionId);

async function closePanelSession(sessionId: string, reason: string): Promise<boolean> {
  if (runsHere(sessionId)) return closeMiniSession(panelSessions, sessionId).closed;
  const answer = await commandBus.execute<{ closed?: boolean }>('panelSession.closeMini', { sessionId, reason });
  return answer?.closed === true;
}

/** Closes the displayed panel session with a reason; false when none is displayed. */
export async function notifyActiveMiniPanelSessionClosed(reason: string): Promise<boolean> {
  const sessionId = miniStore.getState().panelSessionId;
  return sessionId ? closePanelSession(sessionId, reason) : false;
}

/**
 * The light window left `mini` for another state while the panel may still
 * show a session (a capsule trigger, a toast, a prompt): the session is closed
 * and the panel reset.
 */
export function leaveMini(next: string): void {
  const sessionId = miniStore.getState().panelSessionId;
  resetMini();
  if (!sessionId) return;
  closePanelSession(sessionId, `mode-transition:${next}`).catch((error) => console.warn('[mini] notify panel session close on transition failed:', error));
}

async function fetchSessionSnapshot(sessionId: string): Promise<MiniSessionView | null> {
  // The store's session record is what the bus would carry, field for field.
  if (runsHere(sessionId)) return activeSessionSnapshot(panelSessions, sessionId, 'mini') as unknown as MiniSessionView | null;
  return commandBus.execute<MiniSessionView | null>('panelSession.getActiveSnapshot', { sessionId, target: 'mini' });
}

export async function failMiniShow(message: string, showKey: number, error?: unknown): Promise<void> {
  const state = miniStore.getState();
  if (state.windowPhase !== 'opening' || state.showKey !== showKey) return;
  if (error === undefined) console.warn(`[mini] ${message}`);
  else console.warn(`[mini] ${message}`, error);
  clearTimeout(showTimer);
  await notifyActiveMiniPanelSessionClosed(`show-failed:${message}`).catch((e) =>
    console.warn('[mini] notify panel session close after show failure failed:', e),
  );
  resetMini();
  if (lightWindowMachine.state === 'mini') lightWindowMachine.to('idle');
  logLightHide(`mini-show-failed:${message}`);
  await invoke('hide_window', { label: 'capsule' }).catch((e) => console.warn('[mini] hide after show failure failed:', e));
  await invoke('set_light_window_acrylic', { enabled: false }).catch((e) => console.warn('[mini] acrylic cleanup after show failure failed:', e));
  notifyUserError(text('mainPanel.translation.toast.miniOpenFailed', 'Failed to open mini panel'), { dedupeKey: 'mini-show-failed' });
}

function applyView(view: MiniSessionView): void {
  const state = miniStore.getState();
  if (view.sessionId !== state.panelSessionId || view.target !== 'mini' || view.revision <= state.panelSessionRevision) return;
  miniStore.setState(fieldsOf(view, state));
}

// Snapshot pulls, shared per session.
let pullSnapshot = createSessionPull();

function createSessionPull() {
  return createSharedSnapshotPull<MiniSessionView>({
    fetch: fetchSessionSnapshot,
    apply: (_id, snapshot) => {
      if (snapshot.target === 'mini') applyView(snapshot);
    },
    stillBehind: (_id, wanted) => miniStore.getState().panelSessionRevision < wanted,
    onError: (error) => console.warn('[panel-session] mini session snapshot pull failed:', error),
  });
}

/** Answers `panel-session:update-mini`. */
export async function applyMiniPanelSessionUpdate(view: MiniSessionView): Promise<void> {
  const state = miniStore.getState();
  if (view.sessionId !== state.panelSessionId || view.target !== 'mini') return;
  if (view.revision > state.panelSessionRevision + 1) return pullSnapshot(view.sessionId, view.revision);
  applyView(view);
}

interface ScopeSwitchApplied {
  scope?: string;
  projection?: { text?: string; highlightRect?: Rect | null } | null;
  update: MiniSessionView;
}

/**
 * Answers `cursor-word:scope-switch-applied`: takes the update, then, when it
 * is on display, outlines the newly shown reading (or hides the outline),
 * moves the panel next to it and translates the reading.
 */
export async function applyCursorWordScopeSwitch(applied: ScopeSwitchApplied): Promise<void> {
  if (!applied?.update) return;
  await applyMiniPanelSessionUpdate(applied.update);
  const state = miniStore.getState();
  if (state.panelSessionId !== applied.update.sessionId || state.panelSessionRevision !== applied.update.revision) return;
  const showKey = state.showKey;
  const cursorWord = (applied.update.input?.cursorWord ?? {}) as { showHighlight?: boolean; highlightColor?: string };
  const rect = applied.projection?.highlightRect;
  if (cursorWord.showHighlight && rect) {
    await invoke('show_ocr_word_highlight', { rect: { ...rect, color: cursorWord.highlightColor } }).catch((error) => console.warn('[cursor-word] show range highlight failed:', error));
  } else {
    await invoke('hide_ocr_word_highlight').catch((error) => console.warn('[cursor-word] hide range highlight failed:', error));
  }
  await repositionMiniForHighlight(rect ?? null);
  const now = miniStore.getState();
  if (!now.visible || now.showKey !== showKey || now.panelSessionId !== applied.update.sessionId) return;
  const projected = applied.projection?.text ?? applied.update.input?.text;
  if (typeof projected === 'string' && projected.trim() !== '') await retranslateMini(projected);
}

// The pending outside-click dismissal of the mini panel (one at a time).
let pendingDismiss: ReturnType<typeof setTimeout> | undefined;

export function schedulePendingMiniDismiss(fire: () => void): void {
  clearTimeout(pendingDismiss);
  pendingDismiss = setTimeout(() => {
    pendingDismiss = undefined;
    fire();
  }, 0);
}

/** Cancels a pending mini dismissal; true when one was pending. */
export function cancelPendingMiniDismiss(): boolean {
  if (pendingDismiss === undefined) return false;
  clearTimeout(pendingDismiss);
  pendingDismiss = undefined;
  return true;
}

/** A trigger found the machine in `mini` with no panel: close the session and reset. */
export async function closeMiniForRecovery(reason: string): Promise<void> {
  await notifyActiveMiniPanelSessionClosed(reason).catch((error) => console.warn('[capsule-trigger] notify stale mini close failed:', error));
  resetMini();
}

export function resetMiniForTests(): void {
  clearTimeout(showTimer);
  cancelPendingMiniDismiss();
  pullSnapshot = createSessionPull();
  miniStore.setState(initialMiniState(), true);
}

const NOTICE_DURATION_MS: Record<string, number> = { error: 2000, warning: 2000, info: 800, success: 800 };

/**
 * A toast for the light window while the mini panel is visible becomes the
 * panel's notice; true when the panel took it. It clears itself after its
 * duration when it is still the shown notice.
 */
export function routeToastToMini(toast: { message: string; level: string; duration?: number; copyText?: string }): boolean {
  if (lightWindowMachine.state !== 'mini' || !miniStore.getState().visible) return false;
  const notice: MiniNotice = {
    id: `mini-notice-from-toast:${toast.level}:${toast.message}`,
    severity: toast.level,
    title: toast.message,
    placement: 'toast',
    lifecycle: 'automatic',
    diagnosticCopy: toast.copyText,
  };
  miniStore.setState({ productNotice: notice });
  setTimeout(() => {
    if (miniStore.getState().productNotice === notice) miniStore.setState({ productNotice: null });
  }, toast.duration ?? NOTICE_DURATION_MS[toast.level] ?? 800);
  return true;
}
