// How an executable button reports a run: the spinner only after a while,
// success and errors for a fixed time, a second click cancelling a
// cancellable run. A small controller with timers, rendered by ExecutableButton.
export const executableFeedbackTiming = {
  loadingDelayMs: 150,
  iconOnlySuccessMs: 250,
  successMs: 800,
  errorMs: 2000,
  successCloseLeadMs: 50,
} as const;

export type FeedbackKind = 'icon-only-success' | 'message-success' | 'error';

export function feedbackDurationMs(kind: FeedbackKind): number {
  if (kind === 'error') return executableFeedbackTiming.errorMs;
  return kind === 'message-success' ? executableFeedbackTiming.successMs : executableFeedbackTiming.iconOnlySuccessMs;
}

/** What a run answered, as the button and the capsule's after-execution logic read it. */
export type RunReading =
  | { kind: 'cancelled' }
  | { kind: 'failure'; message: string }
  | { kind: 'message'; message: string; level: string }
  | { kind: 'success' };

export function readRunResult(result: unknown): RunReading {
  if (result && typeof result === 'object') {
    const r = result as Record<string, unknown>;
    if (r.outcome === 'cancelled') return { kind: 'cancelled' };
    if (r.kind === 'failure') {
      const error = r.error as { message?: unknown } | undefined;
      return { kind: 'failure', message: String(error?.message ?? '') };
    }
    if (typeof r.message === 'string') return { kind: 'message', message: r.message, level: typeof r.level === 'string' ? r.level : 'info' };
  }
  return { kind: 'success' };
}

/** How long the button shows a result before it returns to rest. */
export function feedbackTimeOf(reading: RunReading): number {
  if (reading.kind === 'failure') return executableFeedbackTiming.errorMs;
  if (reading.kind === 'message') return reading.level === 'error' ? executableFeedbackTiming.errorMs : executableFeedbackTiming.successMs;
  return executableFeedbackTiming.iconOnlySuccessMs;
}

export type ButtonStatus = 'idle' | 'loading' | 'success' | 'error';

export interface ButtonView {
  status: ButtonStatus;
  running: boolean;
  message: { text: string; level: string } | null;
  resetting: boolean;
}

export interface ButtonOptions {
  execute: (signal: AbortSignal) => Promise<unknown> | unknown;
  cancellable?: boolean;
  onCancel?: () => void;
  onSuccess?: () => void;
  onAfterSuccess?: () => unknown;
  successSettleDelayMs?: number;
  onActiveChange?: (active: boolean) => void;
}

export class ExecutableButtonController {
  private view: ButtonView = { status: 'idle', running: false, message: null, resetting: false };
  private controller: AbortController | null = null;
  private loadingTimer: ReturnType<typeof setTimeout> | undefined;
  private resetTimer: ReturnType<typeof setTimeout> | undefined;
  private runId = 0;
  private active = false;

  constructor(
    private options: ButtonOptions,
    private readonly onChange: (view: ButtonView) => void = () => {},
  ) {}

  setOptions(options: ButtonOptions): void {
    this.options = options;
  }

  get state(): ButtonView {
    return this.view;
  }

  private set(patch: Partial<ButtonView>): void {
    this.view = { ...this.view, ...patch };
    const active = this.view.running || this.view.status !== 'idle' || this.view.message !== null;
    if (active !== this.active) {
      this.active = active;
      this.options.onActiveChange?.(active);
    }
    this.onChange(this.view);
  }

  dispose(): void {
    clearTimeout(this.loadingTimer);
    clearTimeout(this.resetTimer);
    this.controller?.abort();
  }

  async click(disabled = false): Promise<void> {
    if (disabled || this.view.resetting) return;
    if (this.view.running && !this.view.message) {
      if (this.options.cancellable && this.controller) {
        clearTimeout(this.loadingTimer);
        this.controller.abort();
        this.options.onCancel?.();
        this.set({ status: 'idle', running: false });
      }
      return;
    }
    if (this.view.status !== 'idle') {
      clearTimeout(this.resetTimer);
      this.set({ status: 'idle', message: null });
    }
    await this.run();
  }

  private async run(): Promise<void> {
    const id = ++this.runId;
    const controller = new AbortController();
    this.controller = controller;
    this.set({ running: true, message: null });
    this.loadingTimer = setTimeout(() => {
      if (this.runId === id && this.view.running) this.set({ status: 'loading' });
    }, executableFeedbackTiming.loadingDelayMs);
    let result: unknown;
    try {
      result = await this.options.execute(controller.signal);
    } catch (error) {
      if (this.runId !== id) return;
      clearTimeout(this.loadingTimer);
      if (controller.signal.aborted) return this.set({ status: 'idle', running: false });
      const message = error instanceof Error ? error.message : String(error);
      this.set({ status: 'error', running: false, message: { text: message, level: 'error' } });
      this.resetTimer = setTimeout(() => this.set({ status: 'idle', message: null }), executableFeedbackTiming.errorMs);
      return;
    }
    if (this.runId !== id) return;
    clearTimeout(this.loadingTimer);
    if (controller.signal.aborted) return this.set({ status: 'idle', running: false });
    const reading = readRunResult(result);
    switch (reading.kind) {
      case 'cancelled':
        return this.set({ status: 'idle', running: false });
      case 'failure':
        this.set({ status: 'error', running: false, message: { text: reading.message, level: 'error' } });
        this.resetTimer = setTimeout(() => this.set({ status: 'idle', message: null }), executableFeedbackTiming.errorMs);
        return;
      case 'message': {
        const error = reading.level === 'error';
        this.set({ status: error ? 'error' : 'success', running: false, message: { text: reading.message, level: reading.level } });
        if (!error) this.options.onSuccess?.();
        this.resetTimer = setTimeout(
          () => (error ? this.set({ status: 'idle', message: null }) : void this.afterSuccess(true)),
          error ? executableFeedbackTiming.errorMs : executableFeedbackTiming.successMs,
        );
        return;
      }
      default:
        this.set({ status: 'success', running: false });
        this.options.onSuccess?.();
        this.resetTimer = setTimeout(() => void this.afterSuccess(false), this.options.successSettleDelayMs ?? executableFeedbackTiming.iconOnlySuccessMs);
    }
  }

  private async afterSuccess(clearMessage: boolean): Promise<void> {
    this.set({ resetting: true });
    try {
      const answer = (await this.options.onAfterSuccess?.()) as { resetDelayMs?: unknown } | undefined;
      const delay = answer?.resetDelayMs;
      if (typeof delay === 'number' && Number.isFinite(delay) && delay > 0) await new Promise((r) => setTimeout(r, delay));
    } catch (error) {
      console.warn('[executable-button] onAfterSuccess failed:', error);
    }
    this.set({ status: 'idle', running: false, resetting: false, ...(clearMessage ? { message: null } : {}) });
  }
}
