// The three executable slots of the panel (title bar, input toolbar, result
// cards). The light window's area fills them with its executable bar and
// slot editor; an unfilled slot shows no buttons.
import type { ReactNode } from 'react';
import { create } from 'zustand';
import type { ActionButton } from './results/ActionRow';

export type TranslationSlotId = 'builtin.translation/header' | 'builtin.translation/input-executables' | 'builtin.translation/result-executables';

export interface SlotContext {
  /** Card of the result slot: its id, extension, results and primary text. */
  card?: { id: string; extensionId: string; result?: unknown; resultCardId: string; text: string };
  /** Text of the input slot. */
  text?: string;
}

export interface SlotImplementation {
  /** The slot's buttons for a context, with their run state. */
  buttons: (context: SlotContext) => ActionButton[];
  run: (buttonId: string, context: SlotContext) => void;
  contextMenu?: (buttonId: string, event: { clientX: number; clientY: number }) => void;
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
