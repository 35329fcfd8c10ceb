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
export const bucketLabelSql = (hourly: boolean) => (hourly ? `strftime('%Y-%m-%d %H', ${START})` : `DATE(${START})`);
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

export async function getStatistics(window: StatisticsWindow): Promise<StatisticsResult> {
  const db = await ensureDb();
  const { from, to, compareFrom, compareTo, hourly } = window;
  const label = bucketLabelSql(hourly);
  const inWindow = COUNTED('$1', '$2');
  const span = [from, to];
  const [totals, trend, targets, sources, capabilities, hours] = await Promise.all([
    db.select<Row>(
      `SELECT 0 AS which, COUNT(*) AS count, SUM(${WORDS_SQL}) AS words, SUM(LENGTH(s.text)) AS chars ${RUNS_WITH_SOURCE} WHERE ${inWindow}
       UNION ALL
       SELECT 1, COUNT(*), SUM(${WORDS_SQL}), SUM(LENGTH(s.text)) ${RUNS_WITH_SOURCE} WHERE ${COUNTED('$3', '$4')}`,
      [from, to, compareFrom, compareTo],
    ),
    db.select<Row>(
      `SELECT ${label} AS label, COUNT(*) AS count, SUM(${WORDS_SQL}) AS words, SUM(LENGTH(s.text)) AS chars
       ${RUNS_WITH_SOURCE} WHERE ${inWindow} GROUP BY label ORDER BY label ASC`,
      span,
    ),
    db.select<Row>(
      `SELECT p.target_lang AS lang, COUNT(*) AS count FROM runtime_runs r JOIN processing_results p ON p.id = r.processing_result_id
       WHERE ${inWindow} GROUP BY p.target_lang ORDER BY count DESC, lang ASC`,
      span,
    ),
    db.select<Row>(
      `SELECT COALESCE(p.source_lang, 'auto') AS lang, COUNT(*) AS count FROM runtime_runs r JOIN processing_results p ON p.id = r.processing_result_id
       WHERE ${inWindow} GROUP BY COALESCE(p.source_lang, 'auto') ORDER BY count DESC, lang ASC`,
      span,
    ),
    db.select<Row>(
      `SELECT ${label} AS label, r.capability_instance_ref_key AS key, r.capability_qualified_display_name AS name, COUNT(*) AS count
       FROM runtime_runs r WHERE ${inWindow} AND r.capability_instance_ref_key IS NOT NULL AND r.capability_qualified_display_name IS NOT NULL
       GROUP BY label, key, name ORDER BY label ASC, name ASC`,
      span,
    ),
    db.select<Row>(
      `SELECT CAST(strftime('%H', ${START}) AS INTEGER) AS hour, COUNT(*) AS count FROM runtime_runs r WHERE ${inWindow}
       GROUP BY hour ORDER BY hour ASC`,
      span,
    ),
  ]);
  const current = totals.find((row) => num(row.which) === 0) ?? {};
  const previous = totals.find((row) => num(row.which) === 1) ?? {};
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
