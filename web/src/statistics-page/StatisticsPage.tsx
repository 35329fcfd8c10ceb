// The statistics section: how much was translated in a period against the
// period before, with trends, capabilities, languages and hours of the day.
import { TrendingDown, TrendingUp } from 'lucide-react';
import { useDeferredValue, useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { Bar, BarChart, CartesianGrid, Cell, Legend, Line, LineChart, Pie, PieChart, Tooltip, XAxis, YAxis } from 'recharts';
import { capabilityInstanceIndex } from '../extension-host/service';
import { loadStatistics } from '../history/loaders';
import { STATISTICS_PREFETCH_KEYS, takePrefetch, useBusyKey } from '../history/prefetch';
import type { StatisticsResult } from '../history/statistics';
import { cn } from '../shell/components/cn';
import { useAppTranslation } from '../shell/i18n';
import { useHistoryVersion } from '../shell/main-window/navigation-store';
import { notifyUserError } from '../shell/notify/notify-user-error';
import { getLanguageLabel } from '../shell/settings/languages';
import { capabilityLines, changeIndicator, NOT_APPLICABLE, perDay, pieSlices, volumeSeries, type ChangeIndicator } from './figures';
import { RANGE_DAYS, STATISTICS_RANGES, statisticsWindowFor, type StatisticsRange } from './range';
import './statistics.css';

const TONE_COLOURS: Record<ChangeIndicator['tone'], string> = {
  secondary: 'var(--vl-text-secondary, #64748b)',
  success: 'var(--vl-success, #16a34a)',
  error: 'var(--vl-error, #dc2626)',
};
const AXIS = { fontSize: 11 };

/** Loads of the page: only the answer of the latest one is shown. */
function useStatisticsLoads() {
  const { t } = useAppTranslation();
  const [data, setData] = useState<StatisticsResult | null>(null);
  const [pending, setPending] = useState(0);
  const latest = useRef(0);
  const follow = async (promise: Promise<StatisticsResult>) => {
    const id = ++latest.current;
    setPending((n) => n + 1);
    try {
      const result = await promise;
      if (id === latest.current) setData(result);
    } catch (error) {
      console.error('Failed to load statistics:', error);
      if (id === latest.current) notifyUserError(t('history.loadFailed'), { dedupeKey: 'history.loadFailed' });
    } finally {
      setPending((n) => n - 1);
    }
  };
  return { data, isLoading: pending > 0, follow };
}

function Measured({ children }: { children: (size: { width: number; height: number }) => ReactNode }) {
  const box = useRef<HTMLDivElement>(null);
  const [size, setSize] = useState({ width: 0, height: 0 });
  useLayoutEffect(() => {
    const element = box.current;
    if (!element) return;
    const measure = () => setSize({ width: Math.trunc(element.clientWidth), height: Math.trunc(element.clientHeight) });
    measure();
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  }, []);
  return (
    <div ref={box} className="vl-stats-chart">
      {size.width > 0 && size.height > 0 ? children(size) : null}
    </div>
  );
}

function Card({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="vl-stats-card" aria-label={title}>
      <h3>{title}</h3>
      {children}
    </section>
  );
}

function SummaryCard({ label, value, compare, extra }: { label: string; value: number; compare: number; extra?: ReactNode }) {
  const { t, i18n } = useAppTranslation();
  const change = changeIndicator(value, compare);
  const Icon = change.trend === 'up' ? TrendingUp : change.trend === 'down' ? TrendingDown : null;
  return (
    <section className="vl-stats-summary" aria-label={label}>
      <div className="vl-muted">{label}</div>
      <div className="vl-stats-summary__value">{value.toLocaleString(i18n.language)}</div>
      {extra ? <div className="vl-muted">{extra}</div> : null}
      <div className="vl-stats-summary__change">
        <span data-testid="change" data-tone={change.tone} style={{ color: TONE_COLOURS[change.tone] }}>
          {Icon ? <Icon size={12} aria-hidden /> : null}
          {change.text === NOT_APPLICABLE ? t('statistics.notApplicable') : change.text}
        </span>{' '}
        <span className="vl-muted">{t('statistics.vsLastPeriod')}</span>
      </div>
    </section>
  );
}

function Charts({ data }: { data: StatisticsResult }) {
  const { t } = useAppTranslation();
  const nativeName = (lang: string | null) => (lang ? getLanguageLabel(lang) : '');
  const sourceName = (lang: string | null) => (lang === 'auto' ? t('translation.auto') : nativeName(lang));
  const sources = pieSlices(data.sourceLangDistribution, sourceName, t('statistics.other'), 3);
  const targets = pieSlices(data.targetLangDistribution, nativeName, t('statistics.other'), 0);
  const lines = capabilityLines(data, (refKey) => capabilityInstanceIndex.getEntry(refKey)?.capabilityDisplayModel.qualifiedCapabilityDisplayName);
  const capabilityRows = data.capabilityUsageTrend.map((bucket) => ({ ...bucket }));
  const percentLabel = ({ name, percent }: { name?: string; percent?: number }) => `${name} ${Math.round((percent ?? 0) * 100)}%`;
  const hourLabel = (hour: number) => `${hour}:00`;
  return (
    <>
      <div className="vl-stats-row">
        <Card title={t('statistics.translationTrend')}>
          <Measured>
            {({ width, height }) => (
              <LineChart width={width} height={height} data={data.dailyCountTrend}>
                <CartesianGrid strokeDasharray="3 3" />
                <XAxis dataKey="label" tick={AXIS} />
                <YAxis allowDecimals={false} tick={AXIS} />
                <Tooltip contentStyle={AXIS} />
                <Line type="monotone" dataKey="count" name={t('statistics.translationCount')} stroke="#6366f1" strokeWidth={2} dot={false} isAnimationActive={false} />
              </LineChart>
            )}
          </Measured>
        </Card>
        <Card title={t('statistics.volumeTrend')}>
          <Measured>
            {({ width, height }) => (
              <LineChart width={width} height={height} data={volumeSeries(data)}>
                <CartesianGrid strokeDasharray="3 3" />
                <XAxis dataKey="label" tick={AXIS} />
                <YAxis allowDecimals={false} tick={AXIS} />
                <Tooltip contentStyle={AXIS} />
                <Legend />
                <Line type="monotone" dataKey="words" name={t('statistics.wordCount')} stroke="#f59e0b" strokeWidth={2} dot={false} isAnimationActive={false} />
                <Line type="monotone" dataKey="chars" name={t('statistics.charCount')} stroke="#10b981" strokeWidth={1.5} strokeDasharray="4 2" dot={false} isAnimationActive={false} />
              </LineChart>
            )}
          </Measured>
        </Card>
      </div>
      <Card title={t('statistics.capabilityUsage')}>
        <Measured>
          {({ width, height }) => (
            <LineChart width={width} height={height} data={capabilityRows}>
              <CartesianGrid strokeDasharray="3 3" />
              <XAxis dataKey="label" tick={AXIS} />
              <YAxis allowDecimals={false} tick={AXIS} />
              <Tooltip contentStyle={AXIS} />
              <Legend />
              {lines.map((line) => (
                <Line key={line.key} type="monotone" dataKey={(row: Record<string, unknown>) => Number(row[line.key] ?? 0)} name={line.name} stroke={line.color} strokeWidth={2} dot={false} isAnimationActive={false} />
              ))}
            </LineChart>
          )}
        </Measured>
      </Card>
      <div className="vl-stats-row">
        {[
          { title: t('statistics.sourceLangDist'), slices: sources },
          { title: t('statistics.targetLangDist'), slices: targets },
        ].map(({ title, slices }) => (
          <Card key={title} title={title}>
            <Measured>
              {({ width, height }) => (
                <PieChart width={width} height={height}>
                  <Pie data={slices} dataKey="value" nameKey="name" outerRadius={70} labelLine={false} label={percentLabel} isAnimationActive={false}>
                    {slices.map((slice) => (
                      <Cell key={slice.name} fill={slice.color} />
                    ))}
                  </Pie>
                  <Tooltip contentStyle={AXIS} />
                </PieChart>
              )}
            </Measured>
          </Card>
        ))}
      </div>
      <Card title={t('statistics.hourlyActivity')}>
        <Measured>
          {({ width, height }) => (
            <BarChart width={width} height={height} data={data.hourlyActivity}>
              <CartesianGrid strokeDasharray="3 3" />
              <XAxis dataKey="hour" tickFormatter={hourLabel} tick={AXIS} />
              <YAxis allowDecimals={false} tick={AXIS} />
              <Tooltip contentStyle={AXIS} labelFormatter={(hour) => hourLabel(Number(hour))} />
              <Bar dataKey="count" name={t('statistics.translationCount')} fill="#06b6d4" radius={[4, 4, 0, 0]} isAnimationActive={false} />
            </BarChart>
          )}
        </Measured>
      </Card>
    </>
  );
}

export function StatisticsPage() {
  const { t } = useAppTranslation();
  const [range, setRange] = useState<StatisticsRange>('7d');
  const { data, isLoading, follow } = useStatisticsLoads();
  const deferred = useDeferredValue(data);
  const historyVersion = useHistoryVersion((s) => s.version);
  const rangeRef = useRef(range);
  rangeRef.current = range;
  useBusyKey('statistics', isLoading);

  const loadRange = (next: StatisticsRange) => void follow(loadStatistics(statisticsWindowFor(next)));

  useEffect(() => {
    const prefetched = takePrefetch<StatisticsResult>(STATISTICS_PREFETCH_KEYS.data);
    if (prefetched) void follow(prefetched);
    else loadRange(rangeRef.current);
  }, []);

  useEffect(() => {
    if (historyVersion > 0) loadRange(rangeRef.current);
  }, [historyVersion]);

  const days = RANGE_DAYS[range];
  return (
    <div className="vl-statistics-page">
      <h2>{t('mainPanel.nav.statistics')}</h2>
      <div role="tablist" aria-label={t('statistics.capabilityTabs')} className="vl-tabs">
        <button type="button" role="tab" aria-selected="true" className="vl-tab vl-tab--active">
          {t('terms.translation')}
        </button>
        <button type="button" role="tab" aria-selected="false" aria-disabled="true" disabled className="vl-tab">
          {t('terms.ocr')}
        </button>
      </div>
      <div className="vl-stats-ranges" role="group">
        {STATISTICS_RANGES.map((option) => (
          <button
            key={option}
            type="button"
            aria-pressed={option === range}
            className={cn('vl-stats-range', option === range && 'vl-stats-range--active')}
            onClick={() => {
              setRange(option);
              loadRange(option);
            }}
          >
            {t(`statistics.${option}`)}
          </button>
        ))}
      </div>
      {!data && isLoading ? <div className="vl-spinner" role="status" aria-label={t('common.status.loading')} /> : null}
      {data ? (
        <>
          <div className="vl-stats-row">
            <SummaryCard label={t('statistics.translationCount')} value={data.totalCount} compare={data.compareCount} />
            <SummaryCard
              label={t('statistics.wordCount')}
              value={data.totalWords}
              compare={data.compareWords}
              extra={`${data.totalChars.toLocaleString()} ${t('statistics.charCount')}`}
            />
            <SummaryCard label={t('statistics.avgTranslationsPerDay')} value={perDay(data.totalCount, days)} compare={perDay(data.compareCount, days)} />
          </div>
          {data.totalCount === 0 ? (
            <div className="vl-muted">{t('statistics.noData')}</div>
          ) : deferred && deferred.totalCount > 0 ? (
            <Charts data={deferred} />
          ) : null}
        </>
      ) : null}
    </div>
  );
}
