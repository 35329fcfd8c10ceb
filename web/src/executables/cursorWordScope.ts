// The cursor-word readings (word and sentence under the pointer) a cursor
// capture leaves for the mini panel, and the switch of an open cursor-word
// mini session between them: on request, or when the word workflow's
// shortcut is pressed again with the pointer still on the outlined word.
import { emitTo, listen } from '../host';
import { panelSessions, type PanelSession, type PanelSessionStore } from './panelSessions';
import type { Point } from './types';

export const CURSOR_WORD_SCOPE_SWITCH_REQUEST_EVENT = 'cursor-word:scope-switch-request';
export const CURSOR_WORD_SCOPE_SWITCH_APPLIED_EVENT = 'cursor-word:scope-switch-applied';
export const CURSOR_WORD_WORKFLOW_ID = 'app:workflow/cursor-translate-word';
const HIGHLIGHT_MARGIN_PX = 3;
const MIN_HIT_SIZE_PX = 8;

export type CursorWordScope = 'word' | 'sentence';
export const CURSOR_WORD_SCOPES: readonly CursorWordScope[] = ['word', 'sentence'];
export const isCursorWordScope = (value: unknown): value is CursorWordScope => value === 'word' || value === 'sentence';

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface CursorWordProjection {
  scope: CursorWordScope;
  text: string;
  context: string | null;
  cursorCharIndex: number | null;
  highlightRect: Rect | null;
}

export interface CursorWordPackage {
  activeScope: CursorWordScope;
  initialScope: CursorWordScope;
  projections: Partial<Record<CursorWordScope, CursorWordProjection>>;
}

/** What a cursor capture writes into the run's state as `cursorWord`. */
export interface CursorWordEntry {
  activeScope: CursorWordScope;
  package: CursorWordPackage;
  showHighlight: boolean;
  highlightColor: string;
  capturePosition: Point | null;
  captureLang: string | null;
  captureCjkLatinSpace: boolean | null;
}

export interface ScopeSwitchUpdate {
  sessionId: string;
  target: string;
  revision: number;
  input: Record<string, unknown>;
  rerunPlan: Record<string, unknown> | null;
}

export interface ScopeSwitchApplied {
  scope: CursorWordScope;
  projection: CursorWordProjection;
  update: ScopeSwitchUpdate;
}

const obj = (v: unknown): Record<string, unknown> | null => (v && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : null);

function rectOf(value: unknown): Rect | null {
  const r = obj(value);
  if (!r || ![r.x, r.y, r.width, r.height].every((n) => typeof n === 'number' && Number.isFinite(n))) return null;
  return { x: r.x as number, y: r.y as number, width: r.width as number, height: r.height as number };
}

/** A projection from one host reading (`text`, `context`, `cursor_char_index`, `highlight_rect`); missing values become null. */
export function projectionFromHost(scope: CursorWordScope, reading: Record<string, unknown>, text = typeof reading.text === 'string' ? reading.text : ''): CursorWordProjection {
  return {
    scope,
    text,
    context: typeof reading.context === 'string' ? reading.context : null,
    cursorCharIndex: typeof reading.cursor_char_index === 'number' ? reading.cursor_char_index : null,
    highlightRect: rectOf(reading.highlight_rect),
  };
}

/** The word and sentence readings of a host reply, for the requested scope. */
export function buildCursorWordPackage(reply: Record<string, unknown>, scope: CursorWordScope): CursorWordPackage {
  const scopes = obj(reply.scope_package) ?? {};
  const projections: CursorWordPackage['projections'] = {};
  for (const name of CURSOR_WORD_SCOPES) {
    const reading = obj(scopes[name]);
    const trimmed = typeof reading?.text === 'string' ? reading.text.trim() : '';
    if (reading && trimmed) projections[name] = projectionFromHost(name, reading, trimmed);
  }
  if (!projections[scope] && typeof reply.text === 'string' && reply.text.trim()) projections[scope] = projectionFromHost(scope, reply);
  return { activeScope: scope, initialScope: isCursorWordScope(scopes.initial_scope) ? scopes.initial_scope : scope, projections };
}

function entryOf(input: unknown): CursorWordEntry | null {
  const entry = obj(obj(input)?.cursorWord);
  return entry && isCursorWordScope(entry.activeScope) && obj(entry.package) ? (entry as unknown as CursorWordEntry) : null;
}

const projectionFor = (entry: CursorWordEntry, scope: CursorWordScope = entry.activeScope) => entry.package.projections?.[scope] ?? null;
const hasText = (p: CursorWordProjection | null): p is CursorWordProjection => !!p && typeof p.text === 'string' && p.text.trim() !== '';

/** The outlined rectangle (screen pixels) of the reading a cursor-word entry shows, or null. */
export function cursorWordHighlightRect(cursorWord: unknown): Rect | null {
  const entry = entryOf({ cursorWord });
  const rect = entry ? projectionFor(entry)?.highlightRect : null;
  return rect && rect.width > 0 && rect.height > 0 ? rect : null;
}

/** The scopes with a non-empty reading, word first. */
export function availableScopes(entry: CursorWordEntry): CursorWordScope[] {
  return CURSOR_WORD_SCOPES.filter((scope) => hasText(projectionFor(entry, scope)));
}

/** The scope after the shown one (cycling); null with fewer than two readings. */
export function nextScope(entry: CursorWordEntry): CursorWordScope | null {
  const scopes = availableScopes(entry);
  if (scopes.length < 2) return null;
  const at = scopes.indexOf(entry.activeScope);
  return at < 0 ? scopes[0] : scopes[(at + 1) % scopes.length];
}

const qualifies = (session: PanelSession | null): session is PanelSession => !!session && session.target === 'mini' && session.status !== 'cancelled';

/** The update that shows another reading of a cursor-word mini session, or null when there is none to show. */
export function createCursorWordScopeSwitchUpdate(session: PanelSession | null, scope?: CursorWordScope | null): ScopeSwitchApplied | null {
  if (!qualifies(session)) return null;
  const entry = entryOf(session.input);
  if (!entry) return null;
  const target = scope ?? nextScope(entry);
  const projection = target ? projectionFor(entry, target) : null;
  if (!target || !hasText(projection)) return null;
  const cursorWord: CursorWordEntry = { ...entry, activeScope: target, package: { ...entry.package, activeScope: target } };
  let rerunPlan = session.rerunPlan;
  if (rerunPlan?.kind === 'translation') {
    const { context: _old, ...rest } = rerunPlan;
    rerunPlan = projection.context?.trim() ? { ...rest, context: projection.context } : rest;
  }
  return {
    scope: target,
    projection,
    update: { sessionId: session.sessionId, target: session.target, revision: session.revision + 1, input: { ...session.input, text: projection.text, cursorWord }, rerunPlan },
  };
}

export interface RepeatedTrigger {
  workflowId?: string;
  cursorPosition?: Point | null;
}

/** Whether a point lies in a rectangle grown by the margin, at least the minimum size, edges included. */
function inHitArea(point: Point, rect: Rect): boolean {
  const left = rect.x - HIGHLIGHT_MARGIN_PX;
  const top = rect.y - HIGHLIGHT_MARGIN_PX;
  const right = left + Math.max(rect.width + 2 * HIGHLIGHT_MARGIN_PX, MIN_HIT_SIZE_PX);
  const bottom = top + Math.max(rect.height + 2 * HIGHLIGHT_MARGIN_PX, MIN_HIT_SIZE_PX);
  return point.x >= left && point.x <= right && point.y >= top && point.y <= bottom;
}

/** "sentence" when the word workflow's trigger lands on the outlined word of a shown word reading that has a sentence. */
export function getCursorWordRepeatedWorkflowSwitchScope(session: PanelSession | null, trigger: RepeatedTrigger): CursorWordScope | null {
  if (trigger.workflowId !== CURSOR_WORD_WORKFLOW_ID || !qualifies(session)) return null;
  const entry = entryOf(session.input);
  if (!entry || entry.activeScope !== 'word') return null;
  const rect = projectionFor(entry, 'word')?.highlightRect;
  if (!rect || rect.width <= 0 || rect.height <= 0 || !trigger.cursorPosition || !inHitArea(trigger.cursorPosition, rect)) return null;
  return hasText(projectionFor(entry, 'sentence')) ? 'sentence' : null;
}

type AppliedListener = (applied: ScopeSwitchApplied) => void;
const appliedListeners = new Set<AppliedListener>();

export function subscribeCursorWordScopeSwitchApplied(listener: AppliedListener): () => void {
  appliedListeners.add(listener);
  return () => appliedListeners.delete(listener);
}

/** Switches the active cursor-word mini session to a scope (null: the next one); true when it switched. */
export function switchActiveCursorWordSelectionRange(scope: CursorWordScope | null, options: { sessionId?: string } = {}, store: PanelSessionStore = panelSessions): boolean {
  const active = store.getActive();
  if (options.sessionId && options.sessionId !== active?.sessionId) return false;
  const applied = createCursorWordScopeSwitchUpdate(active, scope);
  if (!applied || !store.applyRevision(applied.update)) return false;
  emitTo('capsule', CURSOR_WORD_SCOPE_SWITCH_APPLIED_EVENT, applied).catch((error) => console.warn('[cursor-word] emit scope switch failed:', error));
  for (const listener of [...appliedListeners]) listener(applied);
  return true;
}

/** A repeated press of the word workflow: switches to the sentence instead of capturing anew. */
export function switchCursorWordRepeatedWorkflowTrigger(trigger: RepeatedTrigger, store: PanelSessionStore = panelSessions): boolean {
  const active = store.getActive();
  const scope = getCursorWordRepeatedWorkflowSwitchScope(active, trigger);
  return scope !== null && active !== null && switchActiveCursorWordSelectionRange(scope, { sessionId: active.sessionId }, store);
}

export interface ScopeSwitchRequest {
  scope?: unknown;
  sessionId?: string;
}

/** Asks the main window to switch the scope of its cursor-word mini session. */
export function requestCursorWordScopeSwitch(payload: ScopeSwitchRequest): Promise<void> {
  return emitTo('main', CURSOR_WORD_SCOPE_SWITCH_REQUEST_EVENT, payload);
}

/** Main window: switches on request; a scope that is not word or sentence means the next one. */
export function setupCursorWordScopeSwitchRequestEvents(store: PanelSessionStore = panelSessions): Promise<() => void> {
  return listen<ScopeSwitchRequest>(CURSOR_WORD_SCOPE_SWITCH_REQUEST_EVENT, ({ payload }) => {
    switchActiveCursorWordSelectionRange(isCursorWordScope(payload?.scope) ? payload.scope : null, { sessionId: payload?.sessionId }, store);
  });
}
