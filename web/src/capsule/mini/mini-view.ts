// What the mini panel shows, derived from its state: the view state, the
// text of a result item, and the diagnostics snapshot with its debug drafts.
import type { MiniPanelState } from './mini-store';

export type MiniViewState = 'no-service' | 'loading' | 'error' | 'empty' | 'result';

/** The text an item of the results shows: its text, its markdown, else nothing. */
export function resultItemText(item: unknown): string {
  if (typeof item === 'string') return item;
  if (!item || typeof item !== 'object') return '';
  const record = item as Record<string, unknown>;
  for (const key of ['text', 'markdown', 'translation', 'content']) {
    if (typeof record[key] === 'string') return record[key] as string;
  }
  return '';
}

const hasVisibleResult = (state: Pick<MiniPanelState, 'results'>) => state.results.some((item) => resultItemText(item).trim() !== '');

export function miniViewState(state: Pick<MiniPanelState, 'noServiceAvailable' | 'sourceStatus' | 'results' | 'failure' | 'pendingActivationIds'>): MiniViewState {
  const visible = hasVisibleResult(state);
  if (state.noServiceAvailable) return 'no-service';
  if ((state.sourceStatus === 'loading' || state.sourceStatus === 'idle') && !visible) return 'loading';
  if (!visible && state.sourceStatus === 'error' && state.failure) return 'error';
  if (state.sourceStatus !== 'loading' && !visible && state.pendingActivationIds.length === 0) return 'empty';
  return 'result';
}

export const failureMessage = (failure: unknown): string | null => {
  if (!failure) return null;
  if (typeof failure === 'string') return failure;
  const message = (failure as { message?: unknown }).message;
  return typeof message === 'string' ? message : null;
};

export type MiniDebugPreset = 'loading' | 'fallback-loading' | 'no-service' | 'error' | 'result';

export interface MiniDebugDraft {
  activeSourceId: string;
  errorMessage: string;
  fallbackInstanceId: string;
  fallbackReason: string;
  inputText: string;
  preset: string;
  resultText: string;
}

export interface MiniDebugSnapshot {
  activeSourceId: string | null;
  draft: MiniDebugDraft;
  sourceStatus: MiniPanelState['sourceStatus'];
  viewState: MiniViewState;
  visible: boolean;
  windowPhase: MiniPanelState['windowPhase'];
}

export function miniDebugSnapshot(state: MiniPanelState): MiniDebugSnapshot {
  const viewState = miniViewState(state);
  const fallback = state.fallbackChain[0];
  let preset: string = viewState === 'empty' ? 'result' : viewState;
  if (viewState === 'loading' && state.fallbackChain.length > 0) preset = 'fallback-loading';
  return {
    activeSourceId: state.activeSourceId,
    draft: {
      activeSourceId: state.activeSourceId ?? 'Debug Source',
      errorMessage: failureMessage(state.failure) ?? 'Debug error',
      fallbackInstanceId: fallback?.instanceId ?? '',
      fallbackReason: fallback?.reason ?? 'error',
      inputText: state.inputText || 'Debug text',
      preset,
      resultText: state.results.map(resultItemText).find((t) => t.trim() !== '') ?? 'Debug result',
    },
    sourceStatus: state.sourceStatus,
    viewState,
    visible: state.visible,
    windowPhase: state.windowPhase,
  };
}

const trimmed = (value: unknown): string => (typeof value === 'string' ? value.trim() : '');

const FALLBACK_REASONS = ['disabled', 'not-exist', 'error'] as const;

/** The state a debug draft puts on show (before the show's own fields: showKey, visibility, phase). */
export function miniDraftPatch(draft: Partial<MiniDebugDraft>, current: MiniPanelState): Partial<MiniPanelState> {
  const inputText = trimmed(draft.inputText) || current.inputText || 'Debug text';
  const source = trimmed(draft.activeSourceId) || current.activeSourceId || 'Debug Source';
  const preset = trimmed(draft.preset) || 'result';
  const reason = FALLBACK_REASONS.find((r) => r === draft.fallbackReason) ?? 'error';
  const fallbackId = trimmed(draft.fallbackInstanceId);
  const noService = preset === 'no-service';
  const base: Partial<MiniPanelState> = {
    inputText,
    activeSourceId: noService ? null : source,
    candidateIds: noService ? [] : [source],
    fallbackChain: fallbackId ? [{ instanceId: fallbackId, reason }] : [],
    correlationId: `mini-debug:${preset}`,
    failure: null,
    isEditing: false,
    pendingActivationIds: [],
    results: [],
    selectedSourceId: null,
    sourceDisplayNames: {},
    noServiceAvailable: false,
    sourceStatus: 'idle',
  };
  switch (preset) {
    case 'loading':
      return { ...base, sourceStatus: 'loading' };
    case 'fallback-loading':
      return { ...base, fallbackChain: [{ instanceId: fallbackId || 'Failed Source', reason }], sourceStatus: 'loading' };
    case 'no-service':
      return { ...base, noServiceAvailable: true, sourceStatus: 'error' };
    case 'error':
      return { ...base, failure: { message: trimmed(draft.errorMessage) || 'Debug error', retryable: true }, sourceStatus: 'error' };
    default:
      return {
        ...base,
        results: [{ type: 'text', text: trimmed(draft.resultText) || 'Debug result' }],
        selectedSourceId: source,
        sourceStatus: 'done',
      };
  }
}
