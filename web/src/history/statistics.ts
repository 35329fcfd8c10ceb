// The statistics aggregate: settled runs of a window and of the window before
// it, their words and characters, trends per hour or day, languages,
// capabilities and hours of the day.
import { ensureDb } from '../database/clientDb';

export interface StatisticsWindow {
  from: number;
  to: number;
  compareFrom: number;
  compareTo: number;
  hourly: boolean;
}

export interface LangCount {
  lang: string | null;
  count: number;
}

export interface StatisticsResult {
  totalCount: number;
  compareCount: number;
  totalWords: number;
  compareWords: number;
  totalChars: number;
  compareChars: number;
  dailyCountTrend: Array<{ label: string; count: number }>;
  dailyWordsTrend: Array<{ label: string; words: number }>;
  dailyCharsTrend: Array<{ label: string; chars: number }>;
  granularity: 'hour' | 'day';
  targetLangDistribution: LangCount[];
  sourceLangDistribution: LangCount[];
  capabilitySeries: Array<{ capabilityInstanceRefKey: string; displayName: string }>;
  capabilityUsageTrend: Array<Record<string, string | number>>;
  hourlyActivity: Array<{ hour: number; count: number }>;
}

type Row = Record<string, unknown>;

const num = (value: unknown): number => (typeof value === 'number' ? value : Number(value ?? 0) || 0);

// A run counts when settled and its start second lies in the window; the
// millisecond bounds give the same rows as dividing each start and let the
// start-time index find them.
const COUNTED = (from: string, to: string) =>
  `r.state = 'settled' AND r.started_at_ms BETWEEN ${from} * 1000 AND ${to} * 1000 + 999`;
export const WORDS_SQL = `(LENGTH(TRIM(s.text)) - LENGTH(REPLACE(TRIM(s.text), ' ', '')) + 1)`;
const START = `r.started_at_ms / 1000, 'unixepoch', 'localtime'`;
const RUNS_WITH_SOURCE = 'FROM runtime_runs r LEFT JOIN text_sources s ON s.id = r.source_id';

const pad = (n: number) => String(n).padStart(2, '0');
export const localDateKey = (d: Date) => `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
const localHourKey = (d: Date) => `${localDateKey(d)} ${pad(d.getHours())}`;

/** One record per local hour from the hour that holds `from` to the one that holds `to`, labelled "9:00". */
export function fillHourlySeries<T extends { label: string }>(rows: T[], from: number, to: number, empty: Omit<T, 'label'>): T[] {
  const byLabel = new Map(rows.map((row) => [row.label, row]));
  const start = new Date(from * 1000);
  start.setMinutes(0, 0, 0);
  const out: T[] = [];
  // Stepping in absolute hours keeps every local hour, also across a change of clocks.
  for (let at = start.getTime(); at <= to * 1000; at += 3_600_000) {
    const bucket = new Date(at);
    const label = `${bucket.getHours()}:00`;
    const found = byLabel.get(localHourKey(bucket));
    out.push({ ...(found ?? empty), label } as T);
  }
  return out;
}

/** One record per local day from the day of `from` to the day of `to`, labelled "YYYY-MM-DD". */
export function fillDailySeries<T extends { label: string }>(rows: T[], from: number, to: number, empty: Omit<T, 'label'>): T[] {
  const byLabel = new Map(rows.map((row) => [row.label, row]));
  const first = new Date(from * 1000);
  const last = new Date(to * 1000);
  const end = new Date(last.getFullYear(), last.getMonth(), last.getDate(), 23, 59, 59, 999).getTime();
  const out: T[] = [];
  for (let day = new Date(first.getFullYear(), first.getMonth(), first.getDate()); day.getTime() <= end; day = new Date(day.getFullYear(), day.getMonth(), day.getDate() + 1)) {
    const label = localDateKey(day);
    out.push(byLabel.get(label) ?? ({ ...empty, label } as T));
  }
  return out;
}

/** Text order as SQLite's ORDER BY gives it: NULL first, then by code unit. */
const compareText = (x: unknown, y: unknown) => {
  if (x === y) return 0;
  if (x === null || x === undefined) return -1;
  if (y === null || y === undefined) return 1;
  return String(x) < String(y) ? -1 : 1;
};

/**
 * The window's trend, languages, capabilities and hours in one statement:
 * each counted run's local time is taken once (DATE and the hour label are
 * prefixes of DATETIME), and the parts are told apart by `part`.
 */
export function breakdownSql(hourly: boolean): string {
  const label = `substr(w.local, 1, ${hourly ? 13 : 10})`;
  return `WITH w AS MATERIALIZED (
      SELECT DATETIME(${START}) AS local, r.source_id AS source_id, r.processing_result_id AS result_id,
        r.capability_instance_ref_key AS cap_key, r.capability_qualified_display_name AS cap_name
      FROM runtime_runs r WHERE ${COUNTED('$1', '$2')})
    SELECT 'trend' AS part, ${label} AS label, NULL AS key, NULL AS name, COUNT(*) AS count,
      SUM(${WORDS_SQL}) AS words, SUM(LENGTH(s.text)) AS chars
      FROM w LEFT JOIN text_sources s ON s.id = w.source_id GROUP BY 2
    UNION ALL SELECT 'lang', p.target_lang, COALESCE(p.source_lang, 'auto'), NULL, COUNT(*), NULL, NULL
      FROM w JOIN processing_results p ON p.id = w.result_id GROUP BY 2, 3
    UNION ALL SELECT 'capability', ${label}, w.cap_key, w.cap_name, COUNT(*), NULL, NULL
      FROM w WHERE w.cap_key IS NOT NULL AND w.cap_name IS NOT NULL GROUP BY 2, 3, 4
    UNION ALL SELECT 'hour', CAST(substr(w.local, 12, 2) AS INTEGER), NULL, NULL, COUNT(*), NULL, NULL
      FROM w GROUP BY 2`;
}

export async function getStatistics(window: StatisticsWindow): Promise<StatisticsResult> {
  const db = await ensureDb();
  const { from, to, compareFrom, compareTo, hourly } = window;
  const span = [from, to];
  const [totals, parts] = await Promise.all([
    db.select<Row>(
      `SELECT COUNT(*) AS count, SUM(${WORDS_SQL}) AS words, SUM(LENGTH(s.text)) AS chars ${RUNS_WITH_SOURCE} WHERE ${COUNTED('$1', '$2')}`,
      [compareFrom, compareTo],
    ),
    db.select<Row>(breakdownSql(hourly), span),
  ]);
  const part = (name: string) => parts.filter((row) => row.part === name);
  const trend = part('trend').sort((x, y) => compareText(x.label, y.label));
  const byCount = (x: Row, y: Row) => num(y.count) - num(x.count) || compareText(x.label, y.label);
  // One join to the results gives both distributions: counts per language pair, summed per side.
  const sumBy = (side: 'label' | 'key') => {
    const sums = new Map<unknown, number>();
    for (const row of part('lang')) sums.set(row[side], (sums.get(row[side]) ?? 0) + num(row.count));
    return [...sums].map(([label, count]) => ({ label, count }) as Row).sort(byCount).map((row) => ({ lang: row.label, count: row.count }));
  };
  const targets = sumBy('label');
  const sources = sumBy('key');
  const capabilities = part('capability')
    .sort((x, y) => compareText(x.label, y.label) || compareText(x.name, y.name))
    .map((row) => ({ label: row.label, key: row.key, name: row.name, count: row.count }));
  const hours = part('hour').map((row) => ({ hour: row.label, count: row.count }));
  // The window's totals are the sums of its buckets.
  const current = trend.reduce<Record<string, number>>(
    (sum, row) => ({ count: sum.count + num(row.count), words: sum.words + num(row.words), chars: sum.chars + num(row.chars) }),
    { count: 0, words: 0, chars: 0 },
  );
  const previous = totals[0] ?? {};
  const fill = hourly ? fillHourlySeries : fillDailySeries;
  const trendRow = (key: 'count' | 'words' | 'chars') => trend.map((row) => ({ label: row.label as string, [key]: num(row[key]) }));

  const names = new Map<string, string>();
  const perLabel = new Map<string, Map<string, number>>();
  for (const row of capabilities) {
    const key = row.key as string;
    names.set(key, row.name as string);
    const counts = perLabel.get(row.label as string) ?? new Map<string, number>();
    counts.set(key, (counts.get(key) ?? 0) + num(row.count));
    perLabel.set(row.label as string, counts);
  }
  const zero: Record<string, number> = Object.fromEntries([...names.keys()].map((key) => [key, 0]));
  const capabilityRows = [...perLabel].map(([rowLabel, counts]) => ({ ...zero, ...Object.fromEntries(counts), label: rowLabel }));
  const hourCounts = new Map(hours.map((row) => [num(row.hour), num(row.count)]));

  return {
    totalCount: num(current.count),
    compareCount: num(previous.count),
    totalWords: num(current.words),
    compareWords: num(previous.words),
    totalChars: num(current.chars),
    compareChars: num(previous.chars),
    dailyCountTrend: fill(trendRow('count') as Array<{ label: string; count: number }>, from, to, { count: 0 }),
    dailyWordsTrend: fill(trendRow('words') as Array<{ label: string; words: number }>, from, to, { words: 0 }),
    dailyCharsTrend: fill(trendRow('chars') as Array<{ label: string; chars: number }>, from, to, { chars: 0 }),
    granularity: hourly ? 'hour' : 'day',
    targetLangDistribution: targets.map((row) => ({ lang: typeof row.lang === 'string' ? row.lang : null, count: num(row.count) })),
    sourceLangDistribution: sources.map((row) => ({ lang: row.lang as string, count: num(row.count) })),
    capabilitySeries: [...names].map(([capabilityInstanceRefKey, displayName]) => ({ capabilityInstanceRefKey, displayName })),
    capabilityUsageTrend: fill(capabilityRows as Array<{ label: string } & Record<string, number | string>>, from, to, zero),
    hourlyActivity: Array.from({ length: 24 }, (_, hour) => ({ hour, count: hourCounts.get(hour) ?? 0 })),
  };
}
