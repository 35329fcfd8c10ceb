// Running an executable from the capsule bar: fetching the selection on
// demand, the interaction transaction, the native pre-hide of copy, cut and
// paste, and the after-execution dismissal.
import { storeGet } from '../shell/store/settings-store';
import { capsuleStore, SELECTION_TRIGGERS } from './capsule-store';
import { afterExecutionModeFor, resolveConfig } from './config';
import { interactionOf, surfaceCoordinator, type SurfaceInteraction } from './coordinator';
import { dismissCapsule } from './dismissal';
import { lightWindowMachine } from './machine';
import { text } from './text';
import { feedbackTimeOf, readRunResult } from '../executables/ui/feedback';

/** What the capsule needs of an executable of the registry. */
export interface CapsuleExecutable {
  id: string;
  label?: string;
  icon?: string;
  input?: string;
  output?: string;
  displayOutput?: boolean;
  disabled?: boolean;
  execute(context: CapsuleInvocationContext, options: ExecuteOptions): Promise<unknown> | unknown;
}

export interface ExecuteOptions {
  signal?: AbortSignal;
  surfaceInteraction?: SurfaceInteraction;
  /** Hide the light window and press the key in the source application. */
  nativePrehide?: boolean;
}

export interface CapsuleInvocationContext {
  text?: string;
  trigger?: string;
  cursorPosition: { x: number; y: number };
  sourceProcess?: string;
  sourceHwnd?: number | null;
  sourcePid?: number | null;
}

/** The seams to the areas a run reaches: the selection request and the mini panel's session opener. */
export interface CapsuleRunServices {
  requestSelection(request: { consumer: 'executable'; maxAgeMs: number }): Promise<{ text: string }>;
  openPanelSession(executable: CapsuleExecutable, context: CapsuleInvocationContext, interaction: SurfaceInteraction, signal?: AbortSignal): Promise<{ kind: string; failure?: { message?: string }; feedback?: unknown }>;
  showErrorToast(message: string): Promise<unknown>;
}

export const NATIVE_PREHIDE_DELAY_MS = 250;
const NATIVE_PREHIDE_IDS = ['app:core/cut', 'app:core/paste'];

export function invocationContext(): CapsuleInvocationContext {
  const c = capsuleStore.getState();
  return {
    text: c.selectedText ?? undefined,
    trigger: c.trigger,
    cursorPosition: c.cursorPosition ?? { x: 0, y: 0 },
    sourceProcess: c.sourceProcess,
    sourceHwnd: c.sourceHwnd,
    sourcePid: c.sourcePid,
  };
}

export function showsResult(executable: CapsuleExecutable): boolean {
  return executable.displayOutput !== false && (executable.output === 'text' || executable.output === 'translation-result');
}

/** The text on demand: the context as it is, the context with the fetched selection, or a message result. */
export async function fetchCapsuleText(
  executable: CapsuleExecutable,
  context: CapsuleInvocationContext,
  failureMessage: string,
  services: CapsuleRunServices,
): Promise<{ context: CapsuleInvocationContext } | { message: string; level: 'error' }> {
  const input = executable.input ?? 'text';
  if (executable.id === 'app:core/copy' || input !== 'text' || (context.text ?? '').trim() || !context.trigger || !SELECTION_TRIGGERS.includes(context.trigger)) {
    return { context };
  }
  try {
    const { text: fetched } = await services.requestSelection({ consumer: 'executable', maxAgeMs: 1500 });
    capsuleStore.setState({ selectedText: fetched });
    return { context: { ...context, text: fetched } };
  } catch {
    return { message: failureMessage, level: 'error' };
  }
}

export function shouldDismissAfterExecution(executableId: string | null, surface: string): boolean {
  if (surface !== 'capsule') return false;
  return afterExecutionModeFor(resolveConfig(storeGet('capsule.config')), executableId) === 'dismiss';
}

/** Schedules the dismissal after a run; true when scheduled. */
export function dismissAfterExecution(executableId: string | null): boolean {
  const id = executableId ?? 'none';
  const log = (message: string) =>
    console.debug(`[light-window-dismiss] ${message} mode=${lightWindowMachine.state} visible=${capsuleStore.getState().visible}`);
  if (!shouldDismissAfterExecution(executableId, lightWindowMachine.state)) {
    log(`skip after-execution executable=${id}`);
    return false;
  }
  log(`schedule after-execution executable=${id}`);
  const showKey = capsuleStore.getState().showKey;
  setTimeout(() => {
    if (capsuleStore.getState().showKey !== showKey) return log(`skip after-execution-fire executable=${id} reason=stale-trigger`);
    if (!shouldDismissAfterExecution(executableId, lightWindowMachine.state)) return log(`skip after-execution-fire executable=${id}`);
    log(`fire after-execution executable=${id}`);
    void dismissCapsule();
  }, 0);
  return true;
}

function needsNativePrehide(executable: CapsuleExecutable, context: CapsuleInvocationContext): boolean {
  return NATIVE_PREHIDE_IDS.includes(executable.id) || (executable.id === 'app:core/copy' && context.text === undefined);
}

function wait(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

/**
 * Runs an executable from the bar; the answer goes to its button. The
 * after-execution dismissal waits for the button's feedback time and gives up
 * when a newer trigger arrived, the run was cancelled or a panel opened.
 */
export async function runCapsuleExecutable(executable: CapsuleExecutable, services: CapsuleRunServices, signal?: AbortSignal): Promise<unknown> {
  const showKey = capsuleStore.getState().showKey;
  const context = invocationContext();
  const failText = text('executableBar.fetchTextFailed', 'Failed to fetch text');
  const stale = () => signal?.aborted === true || capsuleStore.getState().showKey !== showKey;

  if (needsNativePrehide(executable, context)) {
    // The mark shows at once; the key goes to the source application once the window is gone.
    setTimeout(() => {
      if (stale()) return;
      void (async () => {
        const transaction = surfaceCoordinator.beginTransaction('capsule', executable.id, 'pointer');
        try {
          const result = await executable.execute(context, { signal, surfaceInteraction: interactionOf(transaction), nativePrehide: true });
          const reading = readRunResult(result);
          if (reading.kind === 'failure' || (reading.kind === 'message' && reading.level === 'error')) {
            await services.showErrorToast(reading.message).catch((e) => console.warn('[capsule-executable-lifecycle] native prehide error toast failed:', e));
          } else if (!stale()) {
            dismissAfterExecution(executable.id);
          }
        } catch (error) {
          await services
            .showErrorToast(error instanceof Error ? error.message : String(error))
            .catch((e) => console.warn('[capsule-executable-lifecycle] native prehide error toast failed:', e));
        } finally {
          surfaceCoordinator.endTransaction(transaction.id);
        }
      })();
    }, NATIVE_PREHIDE_DELAY_MS);
    return { kind: 'success' };
  }

  const fetched = await fetchCapsuleText(executable, context, failText, services);
  if ('message' in fetched) return fetched;
  const transaction = surfaceCoordinator.beginTransaction('capsule', executable.id, 'pointer');
  const interaction = interactionOf(transaction);
  if (showsResult(executable)) {
    try {
      const outcome = await services.openPanelSession(executable, fetched.context, interaction, signal);
      if (outcome.kind === 'owner-blocked') return { message: outcome.failure?.message ?? '', level: 'warning', panelOpened: false };
      if (outcome.kind === 'feedback') return outcome.feedback;
      if (outcome.kind === 'cancelled' && outcome.feedback) return { kind: 'cancelled', feedback: outcome.feedback };
      return { outcome: 'cancelled' };
    } finally {
      surfaceCoordinator.endTransaction(transaction.id);
    }
  }
  let result: unknown;
  try {
    result = await executable.execute(fetched.context, { signal, surfaceInteraction: interaction });
  } catch (error) {
    void wait(2000).then(() => {
      if (!stale()) dismissAfterExecution(executable.id);
    });
    throw error;
  } finally {
    surfaceCoordinator.endTransaction(transaction.id);
  }
  const reading = readRunResult(result);
  if (reading.kind !== 'cancelled') {
    void wait(feedbackTimeOf(reading)).then(() => {
      if (!stale()) dismissAfterExecution(executable.id);
    });
  }
  return result;
}
