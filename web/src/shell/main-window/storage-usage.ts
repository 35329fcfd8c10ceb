// Sizes for the storage tab.
import { invoke } from '../../host';
import type { HistoryUsageCapability, ServiceStorageUsage } from './integrations';

export function formatBytes(bytes: number): string {
  if (!Number.isFinite(bytes) || bytes <= 0) return '0 B';
  const units = ['B', 'KB', 'MB', 'GB', 'TB'];
  const exponent = Math.min(units.length - 1, Math.floor(Math.log(bytes) / Math.log(1024)));
  const value = bytes / 1024 ** exponent;
  return `${exponent === 0 ? value : value.toFixed(value < 10 ? 1 : 0)} ${units[exponent]}`;
}

/** A size as the OCR history card shows it: bytes, then KB and MB with one decimal, GB with two. */
export function formatOcrHistoryBytes(bytes: number): string {
  if (!Number.isFinite(bytes) || bytes < 1024) return `${Math.max(0, Math.round(bytes || 0))} B`;
  if (bytes < 1024 ** 2) return `${(bytes / 1024).toFixed(1)} KB`;
  if (bytes < 1024 ** 3) return `${(bytes / 1024 ** 2).toFixed(1)} MB`;
  return `${(bytes / 1024 ** 3).toFixed(2)} GB`;
}

export interface OcrHistorySize {
  count: number;
  bytes: number;
}

/** The OCR history folder's size; a failure counts as empty. */
/** The OCR history folder's files and bytes; a failed read rejects, so that it is never shown as empty. */
export async function readOcrHistorySize(): Promise<OcrHistorySize> {
  const answer = await invoke<Partial<OcrHistorySize>>('get_ocr_history_size', {});
  return { count: Number(answer?.count) || 0, bytes: Number(answer?.bytes) || 0 };
}

export interface HistoryOwnerGroup {
  key: string;
  ownerKind: HistoryUsageCapability['ownerKind'];
  ownerName: string;
  bytes: number;
  entries: number;
  capabilities: HistoryUsageCapability[];
}

/** History usage by owner, then by capability, largest first. */
export function groupHistoryByOwner(items: readonly HistoryUsageCapability[]): HistoryOwnerGroup[] {
  const groups = new Map<string, HistoryOwnerGroup>();
  for (const item of items) {
    const key = `${item.ownerKind}:${item.ownerId}`;
    const group = groups.get(key) ?? { key, ownerKind: item.ownerKind, ownerName: item.ownerName, bytes: 0, entries: 0, capabilities: [] };
    group.bytes += item.bytes;
    group.entries += item.entries;
    group.capabilities.push(item);
    groups.set(key, group);
  }
  return [...groups.values()]
    .map((group) => ({ ...group, capabilities: [...group.capabilities].sort((a, b) => b.bytes - a.bytes) }))
    .sort((a, b) => b.bytes - a.bytes);
}

export const SEGMENT_PALETTE = ['#3b82f6', '#10b981', '#f59e0b', '#ef4444', '#8b5cf6', '#06b6d4', '#ec4899', '#84cc16'] as const;
export const MIN_SEGMENT_PERCENT = 0.8;

export interface BarSegment {
  key: string;
  bytes: number;
  percent: number;
  color: string;
}

/** Segment widths in percent of the total; non-empty segments are at least 0.8 % wide. */
export function barSegments(parts: ReadonlyArray<{ key: string; bytes: number }>): BarSegment[] {
  const total = parts.reduce((sum, part) => sum + Math.max(0, part.bytes), 0);
  return parts.map((part, index) => ({
    key: part.key,
    bytes: part.bytes,
    percent: total > 0 && part.bytes > 0 ? Math.max(MIN_SEGMENT_PERCENT, (part.bytes / total) * 100) : 0,
    color: SEGMENT_PALETTE[index % SEGMENT_PALETTE.length],
  }));
}

export function totalServiceBytes(items: readonly ServiceStorageUsage[]): number {
  return items.reduce((sum, item) => sum + item.bytes, 0);
}
