// Grouping items by the local day of a time, and the day keys the timeline uses.
export interface DayGroup<T> {
  label: string;
  dateKey: string;
  items: T[];
}

const pad = (n: number) => String(n).padStart(2, '0');
export const dayKeyOf = (date: Date) => `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;

/** Local midnight of the day `daysAgo` before today, in Unix seconds. */
export function localMidnight(daysAgo = 0, now = new Date()): number {
  return Math.floor(new Date(now.getFullYear(), now.getMonth(), now.getDate() - daysAgo).getTime() / 1000);
}

/** Unix seconds of local midnight of a "YYYY-MM-DD" day. */
export function midnightOfDay(day: string): number {
  const [y, m, d] = day.split('-').map(Number);
  return Math.floor(new Date(y, m - 1, d).getTime() / 1000);
}

export function groupHistoryByDay<T>(
  items: T[],
  timeOf: (item: T) => number,
  labels: { today: string; yesterday: string },
  language: string,
  now = new Date(),
): Array<DayGroup<T>> {
  const today = dayKeyOf(now);
  const yesterday = dayKeyOf(new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1));
  const groups = new Map<string, DayGroup<T>>();
  for (const item of items) {
    const date = new Date(timeOf(item) * 1000);
    const day = dayKeyOf(date);
    const key = day === today ? 'today' : day === yesterday ? 'yesterday' : day;
    let group = groups.get(key);
    if (!group) {
      const label =
        key === 'today' ? labels.today : key === 'yesterday' ? labels.yesterday : date.toLocaleDateString(language, { month: 'long', day: 'numeric' });
      group = { label, dateKey: key, items: [] };
      groups.set(key, group);
    }
    group.items.push(item);
  }
  return [...groups.values()];
}

/**
 * The day a scrolled history list shows at its top: of the day headers
 * (elements with `data-day`) the last one at or above 40 px into the list,
 * else the first; null without headers.
 */
export function dayAtTopOf(list: HTMLElement): string | null {
  const top = list.getBoundingClientRect().top + 40;
  let current: string | null = null;
  for (const header of list.querySelectorAll<HTMLElement>('[data-day]')) {
    if (header.getBoundingClientRect().top <= top || current === null) current = header.dataset.day ?? null;
  }
  return current;
}
