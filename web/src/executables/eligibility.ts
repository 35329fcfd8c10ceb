// Who may use an executable where: global shortcuts and the surface slots.
import { isValueKind, type CatalogEntry, type InvocationSlot, type SurfaceName, type ValueKind } from './types';

const SHORTCUT_SLOTS: readonly string[] = ['trigger', 'pointerHint', 'selectionTarget'];

/** Text or void input (unknown and absent read as text), and only slots a shortcut can provide. */
export function isShortcutEligibleShape(input: string | undefined, requires: readonly string[] | undefined): boolean {
  const kind = !input || input === 'unknown' ? 'text' : input;
  if (kind !== 'text' && kind !== 'void') return false;
  return (requires ?? []).every((slot) => SHORTCUT_SLOTS.includes(slot));
}

/** Offered for binding: ready, not a workflow-only node, shortcut eligible. */
export function isOfferedForShortcut(entry: CatalogEntry | undefined): boolean {
  return !!entry && entry.status === 'ready' && !entry.workflowNodeOnly && entry.shortcutEligible;
}

export interface SurfaceSlot {
  id: string;
  accepts: ValueKind[];
  provides: InvocationSlot[];
  surface: SurfaceName;
}

export const SURFACE_SLOTS: readonly SurfaceSlot[] = [
  { id: 'builtin.translation/header', accepts: ['text'], provides: ['trigger'], surface: 'translation-panel' },
  { id: 'builtin.translation/input-executables', accepts: ['text'], provides: ['trigger'], surface: 'translation-panel' },
  {
    id: 'builtin.translation/result-executables',
    accepts: ['text', 'json', 'translation-result'],
    provides: ['trigger', 'resultCardRef'],
    surface: 'translation-panel',
  },
  { id: 'builtin.capsule/executables', accepts: ['text'], provides: ['trigger', 'selectionTarget', 'pointerHint'], surface: 'capsule' },
  { id: 'builtin.ocr/bottom-executables', accepts: ['text'], provides: ['trigger', 'selectionTarget', 'pointerHint'], surface: 'ocr-panel' },
];

export function surfaceSlot(slotId: string): SurfaceSlot {
  const slot = SURFACE_SLOTS.find((s) => s.id === slotId);
  if (!slot) throw new Error(`Unknown surface slot: ${slotId}`);
  return slot;
}

const PANEL_IO_SLOTS = ['builtin.translation/input-executables', 'builtin.translation/result-executables'];

function fitsSlot(entry: CatalogEntry, slot: SurfaceSlot): boolean {
  const flag = entry.surfaceEligibility[slot.surface];
  if (flag === false) return false;
  if (entry.category === 'extension' && !PANEL_IO_SLOTS.includes(slot.id) && flag !== true) return false;
  const input = entry.input;
  const accepted = input === 'void' || input === 'any' || (slot.accepts as string[]).includes(input);
  return accepted && (entry.requiresCapabilities ?? []).every((s) => slot.provides.includes(s));
}

/** Whether a picker offers the entry for the slot. */
export function isEligibleForSlot(entry: CatalogEntry, slotId: string): boolean {
  if (entry.status !== 'ready' || entry.workflowNodeOnly || entry.entryType === 'gesture' || !isValueKind(entry.input)) return false;
  return fitsSlot(entry, surfaceSlot(slotId));
}

/** Whether an entry already bound to the slot is listed there: missing ones always, unready ones when they fit. */
export function isListedInSlot(entry: CatalogEntry, slotId: string): boolean {
  if (entry.status === 'missing') return true;
  if (entry.workflowNodeOnly || entry.entryType === 'gesture' || !isValueKind(entry.input)) return false;
  return fitsSlot(entry, surfaceSlot(slotId));
}
