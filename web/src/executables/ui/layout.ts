// How many buttons fit a measured width: the executable bar with its
// overflow button, and the slot editor with its add and overflow buttons.
export const BAR_GAP = 4;

/** Largest k ≤ n with k buttons (and the overflow button when k < n) within the bar; all until measured. */
export function visibleButtonCount(n: number, barWidth: number | null, buttonWidth: number | null, overflowWidth: number | null): number {
  if (!barWidth || !buttonWidth || !overflowWidth) return n;
  for (let k = n; k > 0; k--) {
    const width = k * buttonWidth + (k - 1) * BAR_GAP + (k < n ? BAR_GAP + overflowWidth : 0);
    if (width <= barWidth) return k;
  }
  return 0;
}

export interface SlotWidths {
  chip: number | null;
  overflow: number | null;
  add: number | null;
  container: number | null;
}

/** Visible bindings of a slot editor: all while anything is unmeasured or 0 wide. */
export function visibleSlotCount(n: number, widths: SlotWidths): number {
  const { chip, overflow, add, container } = widths;
  if (!container || !chip || !overflow || !add) return n;
  for (let k = n; k >= 0; k--) {
    const elements = 1 + (k > 0 ? 1 : 0) + (k < n ? 1 : 0);
    const width = add + (k > 0 ? k * chip + (k - 1) * BAR_GAP : 0) + (k < n ? overflow : 0) + (elements - 1) * BAR_GAP;
    if (width <= container) return k;
  }
  return 0;
}

/** Promotes the binding at `index` to the last visible place k − 1 (0 when none is visible). */
export function promoteBinding<T>(list: readonly T[], index: number, visible: number): T[] {
  const next = [...list];
  const [item] = next.splice(index, 1);
  next.splice(Math.max(visible - 1, 0), 0, item);
  return next;
}
