// Prompt sessions: values the user is asked for while a workflow runs. The
// main window holds the sessions; the light window shows the active one and
// answers over the command bus.
import { resolveCatalogLangCode } from '../shell/settings/languages';
import type { PromptAnswer } from './expressions';
import { shortSummary } from './values';
import type { Point } from '../executables/types';

export type PromptStatus = 'pending' | 'submitted' | 'cancelled' | 'expired';

export interface PromptSession {
  sessionId: string;
  workflowId: string;
  runId: string;
  stepNodeId: string;
  stepExecutableId: string;
  paramPath: string;
  promptId: string;
  label: string;
  expectedType: string;
  defaultValue?: unknown;
  validation?: PromptValidation;
  status: PromptStatus;
  revision: number;
  createdAt: number;
  updatedAt: number;
  triggerPoint?: Point;
  resultSummary?: string;
}

export interface PromptValidation {
  required?: boolean;
  min?: number;
  max?: number;
  pattern?: string;
  options?: Array<{ value: unknown; label?: string }>;
}

export interface PromptRequest {
  expression: { promptId: string; label: string; expectedType: string; defaultValue?: unknown; validation?: PromptValidation };
  paramPath: string;
  workflowId: string;
  runId: string;
  stepNodeId: string;
  stepExecutableId: string;
  triggerPoint?: Point;
  signal?: AbortSignal;
}

export type PromptRefusal = 'missing-session' | 'stale-revision' | 'session-completed' | 'invalid-value';
export type PromptReply = { ok: true } | { ok: false; reason: PromptRefusal; message?: string };

export interface PromptSurface {
  open(sessionId: string, triggerPoint?: Point): Promise<unknown>;
  close(sessionId: string): Promise<unknown>;
}

type Check = { ok: true; value: unknown } | { ok: false; message: string };

const isBlank = (v: unknown) => v === null || v === undefined || v === '';

function convert(expectedType: string, value: unknown): Check {
  const mismatch: Check = { ok: false, message: 'workflow.error.promptTypeMismatch' };
  switch (expectedType) {
    case 'void':
      return { ok: true, value: null };
    case 'number': {
      if (typeof value === 'number') return Number.isFinite(value) ? { ok: true, value } : mismatch;
      if (typeof value !== 'string' || value.trim() === '') return mismatch;
      const n = Number(value);
      return Number.isFinite(n) ? { ok: true, value: n } : mismatch;
    }
    case 'boolean':
      if (typeof value === 'boolean') return { ok: true, value };
      if (typeof value === 'string' && ['true', 'false'].includes(value.toLowerCase())) return { ok: true, value: value.toLowerCase() === 'true' };
      return mismatch;
    case 'language-code': {
      const code = typeof value === 'string' ? resolveCatalogLangCode(value) : undefined;
      return code ? { ok: true, value: code } : mismatch;
    }
    case 'json':
    case 'dictionary':
    case 'list': {
      let v = value;
      if (typeof v === 'string') {
        try {
          v = JSON.parse(v);
        } catch {
          return mismatch;
        }
      }
      const wantList = expectedType === 'list';
      const fits = wantList ? Array.isArray(v) : !!v && typeof v === 'object' && !Array.isArray(v);
      return fits ? { ok: true, value: v } : mismatch;
    }
    default:
      return { ok: true, value: isBlank(value) ? '' : typeof value === 'string' ? value : typeof value === 'object' ? JSON.stringify(value) : String(value) };
  }
}

/** The value check of a submitted answer; answers the converted value or the refusal's message key. */
export function checkPromptValue(expectedType: string, validation: PromptValidation | undefined, raw: unknown): Check {
  if (validation?.required && (isBlank(raw) || (typeof raw === 'string' && raw === ''))) return { ok: false, message: 'workflow.error.promptRequired' };
  const converted = convert(expectedType, raw);
  if (!converted.ok) return converted;
  const v = converted.value;
  const measure = typeof v === 'string' ? v.length : typeof v === 'number' ? v : Array.isArray(v) ? v.length : null;
  if (measure !== null && typeof validation?.min === 'number' && measure < validation.min) return { ok: false, message: 'workflow.error.promptMin' };
  if (measure !== null && typeof validation?.max === 'number' && measure > validation.max) return { ok: false, message: 'workflow.error.promptMax' };
  if (typeof validation?.pattern === 'string' && typeof v === 'string') {
    let matched = false;
    try {
      matched = new RegExp(validation.pattern).test(v);
    } catch {
      matched = false;
    }
    if (!matched) return { ok: false, message: 'workflow.error.promptPattern' };
  }
  if (validation?.options?.length && !validation.options.some((o) => JSON.stringify(o.value) === JSON.stringify(v))) {
    return { ok: false, message: 'workflow.error.promptOptionMismatch' };
  }
  return converted;
}

export class PromptService {
  private sessions = new Map<string, PromptSession>();
  private waiting = new Map<string, (answer: PromptAnswer) => void>();
  private listeners = new Set<() => void>();

  constructor(private surface: PromptSurface) {}

  setSurface(surface: PromptSurface): void {
    this.surface = surface;
  }

  request(req: PromptRequest): Promise<PromptAnswer> {
    const now = Date.now();
    const session: PromptSession = {
      sessionId: crypto.randomUUID(),
      workflowId: req.workflowId,
      runId: req.runId,
      stepNodeId: req.stepNodeId,
      stepExecutableId: req.stepExecutableId,
      paramPath: req.paramPath,
      promptId: req.expression.promptId,
      label: req.expression.label,
      expectedType: req.expression.expectedType,
      ...(req.expression.defaultValue !== undefined ? { defaultValue: req.expression.defaultValue } : {}),
      ...(req.expression.validation ? { validation: req.expression.validation } : {}),
      status: 'pending',
      revision: 1,
      createdAt: now,
      updatedAt: now,
      ...(req.triggerPoint ? { triggerPoint: req.triggerPoint } : {}),
    };
    const answer = new Promise<PromptAnswer>((resolve) => this.waiting.set(session.sessionId, resolve));
    this.sessions.set(session.sessionId, session);
    this.tell();
    if (req.signal?.aborted) {
      this.end(session, 'cancelled');
      return answer;
    }
    const onAbort = () => this.cancel(session.sessionId, this.sessions.get(session.sessionId)?.revision ?? session.revision);
    req.signal?.addEventListener('abort', onAbort, { once: true });
    void answer.then(() => req.signal?.removeEventListener('abort', onAbort));
    // A surface that cannot open could never be answered: the run would wait for ever and block
    // every later run, so the session ends cancelled.
    Promise.resolve()
      .then(() => this.surface.open(session.sessionId, session.triggerPoint))
      .catch((error) => {
        console.error('[workflow.prompt] open surface failed', error);
        const current = this.sessions.get(session.sessionId);
        if (current?.status === 'pending') this.end(current, 'cancelled');
      });
    return answer;
  }

  submit(sessionId: string, revision: number, value: unknown): PromptReply {
    const refused = this.refusal(sessionId, revision);
    if (refused) return refused;
    const session = this.sessions.get(sessionId)!;
    const checked = checkPromptValue(session.expectedType, session.validation, value);
    if (!checked.ok) return { ok: false, reason: 'invalid-value', message: checked.message };
    this.end(session, 'submitted', checked.value);
    return { ok: true };
  }

  cancel(sessionId: string, revision: number): PromptReply {
    const refused = this.refusal(sessionId, revision);
    if (refused) return refused;
    this.end(this.sessions.get(sessionId)!, 'cancelled');
    return { ok: true };
  }

  expire(sessionId: string, revision: number): PromptReply {
    const refused = this.refusal(sessionId, revision);
    if (refused) return refused;
    this.end(this.sessions.get(sessionId)!, 'expired');
    return { ok: true };
  }

  get(sessionId: string): PromptSession | undefined {
    return this.sessions.get(sessionId);
  }

  active(): PromptSession | null {
    return [...this.sessions.values()].find((s) => s.status === 'pending') ?? null;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  reset(): void {
    this.sessions.clear();
    this.waiting.clear();
    this.tell();
  }

  private refusal(sessionId: string, revision: number): PromptReply | null {
    const session = this.sessions.get(sessionId);
    if (!session) return { ok: false, reason: 'missing-session' };
    if (session.status !== 'pending') return { ok: false, reason: 'session-completed' };
    if (session.revision !== revision) return { ok: false, reason: 'stale-revision' };
    return null;
  }

  private end(session: PromptSession, status: Exclude<PromptStatus, 'pending'>, value?: unknown): void {
    const summary = status === 'submitted' ? shortSummary(session.expectedType, value) : status;
    const ended: PromptSession = { ...session, status, resultSummary: summary, revision: session.revision + 1, updatedAt: Date.now() };
    this.sessions.set(session.sessionId, ended);
    const resolve = this.waiting.get(session.sessionId);
    this.waiting.delete(session.sessionId);
    resolve?.(status === 'submitted' ? { status, sessionId: session.sessionId, value, summary } : { status, sessionId: session.sessionId, summary });
    this.tell();
    Promise.resolve()
      .then(() => this.surface.close(session.sessionId))
      .catch((error) => console.error('[workflow.prompt] close surface failed', error));
  }

  private tell(): void {
    for (const listener of [...this.listeners]) listener();
  }
}
