// The three executable slots of the panel (title bar, input toolbar, result
// cards). The light window's area fills them with its executable bar and
// slot editor; an unfilled slot shows no buttons.
import type { ReactNode } from 'react';
import { create } from 'zustand';
import type { Executable } from './results/executable-runner';

export type TranslationSlotId = 'builtin.translation/header' | 'builtin.translation/input-executables' | 'builtin.translation/result-executables';

export interface SlotContext {
  /** Card of the result slot: its id, extension, results and primary text. */
  card?: { id: string; extensionId: string; result?: unknown; resultCardId: string; text: string };
  /** Text of the input slot. */
  text?: string;
}

export interface SlotImplementation {
  /** The executables placed in the slot, for a context; the panel runs them. */
  executables: (context: SlotContext) => Executable[];
  /** Opens an executable's context menu at a point; its open state is reported to smart follow under `interactionToken`. */
  contextMenu?: (executableId: string, point: { x: number; y: number }, interactionToken: string) => void;
  /** The slot editor shown in management mode. */
  Editor?: () => ReactNode;
}

interface SlotState {
  slots: Partial<Record<TranslationSlotId, SlotImplementation>>;
}

export const useTranslationSlots = create<SlotState>(() => ({ slots: {} }));

export function fillTranslationSlot(id: TranslationSlotId, implementation: SlotImplementation | null): void {
  const slots = { ...useTranslationSlots.getState().slots };
  if (implementation) slots[id] = implementation;
  else delete slots[id];
  useTranslationSlots.setState({ slots });
}

export function useTranslationSlot(id: TranslationSlotId): SlotImplementation | undefined {
  return useTranslationSlots((state) => state.slots[id]);
}
