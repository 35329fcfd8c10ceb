// How the update dialog shows a download: sizes and the percentage.
import type { InstallProgress } from './update-policy';

export function formatSize(bytes: number | null | undefined): string {
  if (bytes === null || bytes === undefined || !(bytes > 0)) return '—';
  if (bytes < 1_048_576) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / 1_048_576).toFixed(1)} MB`;
}

export function progressPercent(progress: InstallProgress | null): number {
  if (!progress || progress.event === 'Started') return 0;
  if (progress.event === 'Finished') return 100;
  const total = progress.data.contentLength;
  if (!total) return 0;
  return Math.round((progress.data.downloaded / total) * 100);
}

/** "1.0 MB / 3.0 MB" */
export function progressSizes(progress: InstallProgress | null): string {
  return `${formatSize(progress?.data.downloaded)} / ${formatSize(progress?.data.contentLength)}`;
}
