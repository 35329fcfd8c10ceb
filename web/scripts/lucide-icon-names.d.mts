import type { Plugin } from 'vite';

export function lucideIconNames(exportsOfLucide: Record<string, unknown>): string[];
export function lucideIconNamesPlugin(): Plugin;
