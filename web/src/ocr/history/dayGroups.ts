// Day groups and the day timeline of the OCR history. The shared history
// pieces (day grouping, timeline, confirmation popover) are not in the
// program yet; these small ones stand behind the same names until they are.
export interface DayGroup<T> {
  key: string;
  label: string;
  items: T[];
}

const pad = (n: number) => String(n).padStart(2, '0');

/** "YYYY-MM-DD" of a Unix-seconds time in local time. */
export function localDayKey(seconds: number): string {
  const d = new Date(seconds * 1000);
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

/** Items (newest first) grouped by local day, labelled "Today", "Yesterday" or the date. */
export function groupHistoryByDay<T>(items: T[], timeOf: (item: T) => number, labels: { today: string; yesterday: string }, now = Date.now()): DayGroup<T>[] {
  const today = localDayKey(now / 1000);
  const yesterdayDate = new Date(now);
  yesterdayDate.setDate(yesterdayDate.getDate() - 1);
  const yesterday = localDayKey(yesterdayDate.getTime() / 1000);
  const groups: DayGroup<T>[] = [];
  for (const item of items) {
    const key = localDayKey(timeOf(item));
    let group = groups.at(-1);
    if (!group || group.key !== key) {
      group = { key, label: key === today ? labels.today : key === yesterday ? labels.yesterday : key, items: [] };
      groups.push(group);
    }
    group.items.push(item);
  }
  return groups;
}

/** The timeline's cut-off: local midnight seven days before today, in Unix seconds ("Earlier" is before it). */
export function earlierCutoffSeconds(now = Date.now()): number {
  const d = new Date(now);
  d.setHours(0, 0, 0, 0);
  d.setDate(d.getDate() - 7);
  return Math.floor(d.getTime() / 1000);
}
