// Where a named icon's drawing comes from. The whole lucide set is large (it
// held 11–16 MB in each window that loaded it), so pages carry a few icons
// (./ready-icons) and load the rest in one piece when a page first draws one.
import * as READY_ICONS from './ready-icons';
import lucideIconNames from 'virtual:lucide-icon-names';
import type { ComponentType } from 'react';

export type IconComponent = ComponentType<{ size?: number; className?: string; 'aria-hidden'?: boolean | 'true' }>;

const READY = READY_ICONS as unknown as Record<string, unknown>;

const LUCIDE_NAMES = new Set<string>(lucideIconNames);

/** Whether lucide has an icon of this PascalCase name. */
export function isLucideIconName(name: string): boolean {
  return LUCIDE_NAMES.has(name);
}

let wholeSet: Record<string, unknown> | null = null;
let loadingWholeSet: Promise<Record<string, unknown>> | null = null;

/** The drawing of a lucide icon when the page has it now, else undefined. */
export function readyIconDrawing(name: string): IconComponent | undefined {
  return (READY[name] ?? wholeSet?.[name]) as IconComponent | undefined;
}

/** Loads the whole icon set once per page; every caller gets the same load. */
export function loadWholeIconSet(): Promise<Record<string, unknown>> {
  loadingWholeSet ??= import('./whole-icon-set').then(
    (module) => (wholeSet = module as unknown as Record<string, unknown>),
    (error: unknown) => {
      loadingWholeSet = null;
      throw error;
    },
  );
  return loadingWholeSet;
}
