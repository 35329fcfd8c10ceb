// The day timeline beside the history list: today and the seven days before
// it one by one, older days summed up as "Earlier".
import { cn } from '../shell/components/cn';
import { useAppTranslation } from '../shell/i18n';
import { dayKeyOf } from './day-groups';

export interface HistoryTimelineProps {
  summary: Array<{ date: string; count: number }>;
  visibleDay: string | null;
  onSelect: (day: string) => void;
  disabled?: boolean;
  now?: Date;
}

export function timelineEntries(summary: Array<{ date: string; count: number }>, now = new Date()) {
  const today = dayKeyOf(now);
  const yesterday = dayKeyOf(new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1));
  const oldest = dayKeyOf(new Date(now.getFullYear(), now.getMonth(), now.getDate() - 7));
  const days = summary.filter((d) => d.date >= oldest && d.date <= today).sort((a, b) => (a.date < b.date ? 1 : -1));
  const earlier = summary.filter((d) => d.date < oldest).reduce((sum, d) => sum + d.count, 0);
  const hasEarlier = summary.some((d) => d.date < oldest);
  return { today, yesterday, oldest, days, earlier: hasEarlier ? earlier : null };
}

export function HistoryTimeline({ summary, visibleDay, onSelect, disabled = false, now = new Date() }: HistoryTimelineProps) {
  const { t, i18n } = useAppTranslation();
  const { today, yesterday, oldest, days, earlier } = timelineEntries(summary, now);
  const visible = visibleDay === 'today' ? today : visibleDay === 'yesterday' ? yesterday : visibleDay;
  const highlighted = visible && visible < oldest ? 'earlier' : (days.find((d) => d.date === visible)?.date ?? days[0]?.date ?? null);
  const label = (date: string) => {
    if (date === today) return t('history.timeline.today');
    if (date === yesterday) return t('history.timeline.yesterday');
    const [y, m, d] = date.split('-').map(Number);
    return new Date(y, m - 1, d).toLocaleDateString(i18n.language, { month: 'short', day: 'numeric' });
  };
  const entry = (key: string, text: string, count: number) => (
    <li key={key}>
      <button
        type="button"
        className={cn('vl-timeline__entry', highlighted === key && 'vl-timeline__entry--active')}
        aria-current={highlighted === key || undefined}
        onClick={() => !disabled && onSelect(key)}
      >
        <span>{text}</span>
        <span className="vl-muted">{count}</span>
      </button>
    </li>
  );
  return (
    <nav className={cn('vl-timeline', disabled && 'vl-timeline--disabled')} aria-disabled={disabled || undefined} style={disabled ? { opacity: 0.5 } : undefined}>
      <ul>
        {days.map((day) => entry(day.date, label(day.date), day.count))}
        {earlier !== null ? entry('earlier', t('history.timeline.earlier'), earlier) : null}
      </ul>
    </nav>
  );
}
