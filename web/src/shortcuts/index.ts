// The main window's shortcut and gesture routing, wired to the window's
// executable registry, the settings and the host.
import { globalShortcut, invoke, listen } from '../host';
import { showToast } from '../executables/cursor';
import { recomputeMissingEntries } from '../executables/recompute';
import { executableCatalog, executableMap } from '../executables/registry';
import type { CatalogEntry } from '../executables/types';
import { storeGet, storeSet } from '../shell/store/settings-store';
import { GestureManager, GestureRegistry, GESTURE_SLOTS, isGestureFeatureEntry, type GestureSlot } from './gestures';
import { runShortcutExecutable } from './runExecutable';
import { ShortcutManager } from './shortcutManager';

export { convertToShortcut, isMouseShortcut, parseShortcut } from './shortcutStrings';
export { ShortcutManager, SHORTCUT_ERRORS } from './shortcutManager';
export { GestureManager, GestureRegistry, GESTURE_SLOTS, isGestureFeatureEntry };
export { runShortcutExecutable } from './runExecutable';

const record = (value: unknown): Record<string, string> =>
  value && typeof value === 'object' && !Array.isArray(value) ? ({ ...(value as Record<string, string>) }) : {};

export const shortcutManager = new ShortcutManager({
  catalog: executableCatalog,
  executables: executableMap,
  service: {
    register: (shortcut, handler) => globalShortcut.register(shortcut, handler),
    unregister: (shortcut) => globalShortcut.unregister(shortcut),
    unregisterAll: () => globalShortcut.unregisterAll(),
    isRegistered: (shortcut) => globalShortcut.isRegistered(shortcut),
  },
  invoke: (cmd, args) => invoke(cmd, args),
  listen: (event, handler) => listen(event, handler),
  readBindings: () => record(storeGet('shortcuts.bindings')),
  writeBindings: (bindings) => storeSet('shortcuts.bindings', bindings),
  recomputeMissing: () => void recomputeMissingEntries(),
  run: (definition, point) => runShortcutExecutable(definition, point),
  toast: (message, level) => showToast({ message, level }),
});

export const initShortcutManager = () => shortcutManager.init();
export const setKeybinding = (id: string, shortcut: string) => shortcutManager.setKeybinding(id, shortcut);
export const clearKeybinding = (id: string) => shortcutManager.clearKeybinding(id);
export const getKeybinding = (id: string) => shortcutManager.getKeybinding(id);
export const findConflict = (shortcut: string, id: string) => shortcutManager.findConflict(shortcut, id);
export const canFeatureUseShortcut = (entry: Pick<CatalogEntry, 'input' | 'requiresCapabilities'>) => shortcutManager.canFeatureUseShortcut(entry);
export const pauseShortcuts = () => shortcutManager.pauseShortcuts();
export const markShortcutsPaused = () => shortcutManager.markShortcutsPaused();
export const clearShortcutsPaused = () => shortcutManager.clearShortcutsPaused();
export const resumeShortcuts = () => shortcutManager.resumeShortcuts();
export const registerShortcut = (shortcut: string, handler: (event: { shortcut: string; state: string }) => void, previous?: string) =>
  shortcutManager.registerShortcut(shortcut, handler, previous);
export const unregisterShortcut = (shortcut: string) => shortcutManager.unregisterShortcut(shortcut);
export const unregisterAllShortcut = () => shortcutManager.unregisterAllShortcut();
export const subscribeShortcutExecutableExecution = (listener: (event: { executableId: string }) => void) => shortcutManager.subscribeExecution(listener);

export const gestureRegistry = new GestureRegistry();

export const gestureManager = new GestureManager({
  registry: gestureRegistry,
  invoke: (cmd, args) => invoke(cmd, args),
  listen: (event, handler) => listen(event, handler),
  readBindings: () => record(storeGet('shortcuts.gestures')),
  writeBindings: (bindings) => storeSet('shortcuts.gestures', bindings),
  toast: (message, level) => showToast({ message, level }),
});

export const initGestureManager = () => gestureManager.init();
export const disposeGestureManager = () => gestureManager.dispose();
export const setGestureBinding = (slot: GestureSlot, featureId: string) => gestureManager.setGestureBinding(slot, featureId);
export const clearGestureBinding = (slot: GestureSlot) => gestureManager.clearGestureBinding(slot);
export const findGestureConflict = (slot: GestureSlot, featureId: string) => gestureManager.findGestureConflict(slot, featureId);
export const getSlotForFeature = (featureId: string) => gestureManager.getSlotForFeature(featureId);
export const pauseGestures = () => gestureManager.pauseGestures();
export const resumeGestures = () => gestureManager.resumeGestures();
