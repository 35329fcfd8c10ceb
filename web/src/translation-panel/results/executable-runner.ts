// Runs the executables behind action buttons (a card's or the input area's)
// with their loading, success and error feedback.
import type { LucideIcon } from 'lucide-react';
import type { ActionButton } from './ActionRow';

export const FEEDBACK_TIMING = {
  loadingDelayMs: 150,
  iconSuccessMs: 250,
  messageSuccessMs: 800,
  errorMs: 2_000,
  successCloseLeadMs: 50,
} as const;

export type FeedbackLevel = 'info' | 'success' | 'warning' | 'error';

export interface Executable {
  id: string;
  label: string;
  icon: LucideIcon;
  active?: boolean;
  disabled?: boolean;
  unconfigured?: boolean;
  contextMenu?: unknown;
  cancellable?: boolean;
  onCancel?: () => void;
  successFeedback?: 'none' | 'default';
  execute: (signal: AbortSignal) => Promise<unknown>;
}

interface RunState {
  state: 'idle' | 'loading' | 'success' | 'error';
  feedback: { level: FeedbackLevel; message: string } | null;
  tooltip?: string;
}

export interface RunnerOptions {
  dedupePrefix: string;
  logPrefix: string;
  errorTitle: string;
  reportError: (message: string, options: { dedupeKey: string; title: string }) => void;
  cancelTooltip: string;
}

type Outcome = { kind?: string; message?: string; level?: FeedbackLevel; error?: { message?: string } } | null | undefined;

export class ExecutableRunner {
  private readonly states = new Map<string, RunState>();
  private readonly runs = new Map<string, AbortController>();
  private readonly timers = new Map<string, ReturnType<typeof setTimeout>>();
  private readonly listeners = new Set<() => void>();

  constructor(private readonly options: RunnerOptions) {}

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private emit(): void {
    for (const listener of [...this.listeners]) listener();
  }

  private set(key: string, state: RunState | null, clearAfterMs?: number): void {
    const timer = this.timers.get(key);
    if (timer) clearTimeout(timer);
    this.timers.delete(key);
    if (state) this.states.set(key, state);
    else this.states.delete(key);
    if (state && clearAfterMs !== undefined) this.timers.set(key, setTimeout(() => this.set(key, null), clearAfterMs));
    this.emit();
  }

  stateOf(key: string): RunState {
    return this.states.get(key) ?? { state: 'idle', feedback: null };
  }

  async runExecutable(cardId: string | null, executable: Executable): Promise<void> {
    if (executable.disabled) return;
    const key = cardId ? `${cardId}:${executable.id}` : executable.id;
    const running = this.runs.get(key);
    if (running) {
      if (!executable.cancellable) return;
      running.abort();
      this.runs.delete(key);
      executable.onCancel?.();
      this.set(key, null);
      return;
    }
    this.set(key, executable.cancellable ? { state: 'idle', feedback: null, tooltip: this.options.cancelTooltip } : null);
    const controller = new AbortController();
    this.runs.set(key, controller);
    const loading = setTimeout(() => {
      if (this.runs.get(key) === controller) this.set(key, { ...this.stateOf(key), state: 'loading' });
    }, FEEDBACK_TIMING.loadingDelayMs);
    try {
      const outcome = (await executable.execute(controller.signal)) as Outcome;
      clearTimeout(loading);
      if (this.runs.get(key) !== controller || controller.signal.aborted) return void this.set(key, null);
      this.runs.delete(key);
      if (outcome?.kind === 'cancelled') return void this.set(key, null);
      if (outcome?.kind === 'failure') {
        return void this.set(key, { state: 'error', feedback: { level: 'error', message: outcome.error?.message ?? this.options.errorTitle } }, FEEDBACK_TIMING.errorMs);
      }
      if (outcome && typeof outcome.message === 'string') {
        const level = outcome.level ?? 'info';
        return void this.set(
          key,
          { state: level === 'error' ? 'error' : 'success', feedback: { level, message: outcome.message } },
          level === 'error' ? FEEDBACK_TIMING.errorMs : FEEDBACK_TIMING.messageSuccessMs,
        );
      }
      if (executable.successFeedback === 'none') return void this.set(key, null);
      this.set(key, { state: 'success', feedback: null }, FEEDBACK_TIMING.iconSuccessMs);
    } catch (error) {
      clearTimeout(loading);
      const current = this.runs.get(key) === controller;
      if (current) this.runs.delete(key);
      if (controller.signal.aborted || !current) return void this.set(key, null);
      const message = error instanceof Error ? error.message : String(error);
      console.error(this.options.logPrefix, error);
      this.options.reportError(message, { dedupeKey: `${this.options.dedupePrefix}:${key}`, title: this.options.errorTitle });
      this.set(key, { state: 'error', feedback: { level: 'error', message } }, FEEDBACK_TIMING.errorMs);
    }
  }

  /** Action buttons for the executables, carrying their current run state. */
  toSurfaceExecutableButtons(executables: Executable[], cardId: string | null): ActionButton[] {
    return executables.map((executable) => {
      const run = this.stateOf(cardId ? `${cardId}:${executable.id}` : executable.id);
      return {
        id: executable.id,
        label: executable.label,
        icon: executable.icon,
        tooltip: run.tooltip,
        active: executable.active,
        disabled: executable.disabled,
        tone: executable.unconfigured ? 'amber' : 'neutral',
        state: run.state,
        feedback: run.feedback,
        contextMenuAvailable: !!executable.contextMenu,
      };
    });
  }

  dispose(): void {
    for (const timer of this.timers.values()) clearTimeout(timer);
    for (const run of this.runs.values()) run.abort();
    this.timers.clear();
    this.runs.clear();
    this.listeners.clear();
  }
}
