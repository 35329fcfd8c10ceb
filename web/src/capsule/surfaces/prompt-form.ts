// What the workflow prompt form shows and sends: the active prompt (polled
// from the main window), its input kind and first value, and the answers.
import { commandBus } from '../../command-bus';
import type { PromptReply, PromptSession } from '../../workflows/prompt';

export const PROMPT_POLL_MS = 250;

export type PromptView = Pick<PromptSession, 'sessionId' | 'revision' | 'label' | 'expectedType' | 'defaultValue' | 'validation'>;
export type PromptInputKind = 'select' | 'checkbox' | 'number' | 'text';

export interface PromptBus {
  active(): Promise<PromptView | null>;
  submit(prompt: PromptView, value: unknown): Promise<PromptReply>;
  cancel(prompt: PromptView): Promise<PromptReply>;
}

export const busPrompt: PromptBus = {
  active: () => commandBus.execute('workflow.getActivePrompt', {}) as Promise<PromptView | null>,
  submit: (p, value) => commandBus.execute('workflow.submitPrompt', { sessionId: p.sessionId, revision: p.revision, value }) as Promise<PromptReply>,
  cancel: (p) => commandBus.execute('workflow.cancelPrompt', { sessionId: p.sessionId, revision: p.revision }) as Promise<PromptReply>,
};

export function promptInputKind(prompt: PromptView): PromptInputKind {
  if (prompt.validation?.options?.length) return 'select';
  if (prompt.expectedType === 'boolean') return 'checkbox';
  if (prompt.expectedType === 'number') return 'number';
  return 'text';
}

/** The default value, else the first option's, else false, null or empty text by type. */
export function initialPromptValue(prompt: PromptView): unknown {
  if (prompt.defaultValue !== undefined) return prompt.defaultValue;
  const options = prompt.validation?.options;
  if (options?.length) return options[0].value;
  if (prompt.expectedType === 'boolean') return false;
  if (prompt.expectedType === 'number') return null;
  return '';
}

/** Keys a prompt so the form resets when another prompt or revision arrives. */
export function promptKey(prompt: PromptView | null): string {
  return prompt ? `${prompt.sessionId}#${prompt.revision}` : '';
}

/** Polls the active prompt every 250 ms; a failed poll counts as none. Answers the stop function. */
export function watchActivePrompt(bus: PromptBus, onChange: (prompt: PromptView | null) => void): () => void {
  let stopped = false;
  let last = '-';
  const poll = async () => {
    let prompt: PromptView | null = null;
    try {
      prompt = (await bus.active()) ?? null;
    } catch {
      prompt = null;
    }
    if (stopped) return;
    const key = promptKey(prompt);
    if (key !== last) {
      last = key;
      onChange(prompt);
    }
  };
  void poll();
  const timer = setInterval(() => void poll(), PROMPT_POLL_MS);
  return () => {
    stopped = true;
    clearInterval(timer);
  };
}

/** Sends an answer; answers the message key to show, or null when the prompt took it. */
export async function answerPrompt(bus: PromptBus, prompt: PromptView, action: 'submit' | 'cancel', value?: unknown): Promise<string | null> {
  try {
    const reply = action === 'submit' ? await bus.submit(prompt, value) : await bus.cancel(prompt);
    if (reply && reply.ok === false) return reply.message || 'workflow.prompt.invalidValue';
    return null;
  } catch {
    return 'workflow.prompt.invalidValue';
  }
}

/** Outside input cancels whatever prompt is pending. */
export async function cancelPendingPrompt(bus: PromptBus = busPrompt): Promise<void> {
  try {
    const prompt = await bus.active();
    if (prompt) await bus.cancel(prompt);
  } catch (error) {
    console.warn('[workflow-prompt] cancel pending prompt failed:', error);
  }
}
