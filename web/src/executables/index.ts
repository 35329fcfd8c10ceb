// The executable registry of a window: definitions, catalog, built-ins,
// eligibility rules, invocations, surface bindings and result display.
import { ensureStoreInitialized, storeGet, storeSet } from '../shell/store/settings-store';
import { executableCatalog } from './registry';
import { SurfaceBindings } from './surfaceBindings';

export * from './types';
export { ExecutableMap, ExecutableCatalog, executableMap, executableCatalog, compareCatalogEntries, buildSearchText } from './registry';
export * from './eligibility';
export * from './missing';
export * from './invocation';
export { BUILTIN_DECLARATIONS, builtinCatalogEntry, builtinDefinition, registerBuiltinExecutables, registerBuiltinsInto } from './builtins';
export { readDisplayKind, isDisplayed, openPanelSession, type PanelSessionOutcome, type OpenPanelSessionOptions } from './resultDisplay';
export {
  panelSessions,
  PanelSessionStore,
  setupMiniPanelSessionMainEvents,
  openMiniPanelSession,
  emitMiniPanelSessionUpdate,
  markMiniPanelSessionExpanded,
  unmarkMiniPanelSessionExpanded,
  getExpandedMiniPanelSessionSnapshot,
  forwardedMiniPanelSessionUpdate,
  closeMiniSession,
  activeSessionSnapshot,
  type MiniCloseAnswer,
  type PanelSession,
  type MiniPanelChannel,
} from './panelSessions';
export { recomputeMissingEntries } from './recompute';
export {
  CURSOR_WORD_SCOPE_SWITCH_APPLIED_EVENT,
  CURSOR_WORD_SCOPE_SWITCH_REQUEST_EVENT,
  CURSOR_WORD_WORKFLOW_ID,
  createCursorWordScopeSwitchUpdate,
  getCursorWordRepeatedWorkflowSwitchScope,
  requestCursorWordScopeSwitch,
  setupCursorWordScopeSwitchRequestEvents,
  subscribeCursorWordScopeSwitchApplied,
  switchActiveCursorWordSelectionRange,
  switchCursorWordRepeatedWorkflowTrigger,
} from './cursorWordScope';
export { SurfaceBindings, normalizeBindings, refKeyOf, type SurfaceBinding, type ExecutableRef } from './surfaceBindings';
export { buildPanelSlotActions, type PanelSlotAction } from './panelSlotActions';

/** What `executableCatalog.list` answers: the display fields of every entry. */
export function catalogListing() {
  return executableCatalog.list().map(({ id, label, icon, category, entryType, input, output, source, status }) => ({
    id,
    label,
    icon,
    category,
    entryType,
    input,
    output,
    source,
    status,
  }));
}

/** The window's surface bindings over `surface.bindings`. */
export const surfaceBindings = new SurfaceBindings({
  ready: () => ensureStoreInitialized(),
  read: () => storeGet('surface.bindings'),
  write: (bindings) => storeSet('surface.bindings', bindings),
});
