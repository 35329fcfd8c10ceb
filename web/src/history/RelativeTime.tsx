// A time as "Just now", "5 min ago", "Today 09:30", "Yesterday 18:02" or
// "2026-03-01 09:30", with the full local date and time as its tooltip.
import { useAppTranslation } from '../shell/i18n';

const pad = (n: number) => String(n).padStart(2, '0');
const clock = (d: Date) => `${pad(d.getHours())}:${pad(d.getMinutes())}`;
const dateText = (d: Date) => `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;

export function relativeTimeText(seconds: number, t: (key: string, options?: Record<string, unknown>) => string, now = new Date()): string {
  const at = new Date(seconds * 1000);
  const elapsed = Math.floor(now.getTime() / 1000) - seconds;
  if (elapsed < 60) return t('history.time.justNow');
  if (elapsed < 3600) return t('history.time.minutesAgo', { count: Math.floor(elapsed / 60) });
  const yesterday = new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1);
  if (dateText(at) === dateText(now)) return `${t('history.time.today')} ${clock(at)}`;
  if (dateText(at) === dateText(yesterday)) return `${t('history.time.yesterday')} ${clock(at)}`;
  return `${dateText(at)} ${clock(at)}`;
}

export function RelativeTime({ seconds }: { seconds: number }) {
  const { t } = useAppTranslation();
  const at = new Date(seconds * 1000);
  return (
    <time className="vl-muted" dateTime={at.toISOString()} title={`${dateText(at)} ${clock(at)}:${pad(at.getSeconds())}`}>
      {relativeTimeText(seconds, (key, options) => t(key, options ?? {}))}
    </time>
  );
}
