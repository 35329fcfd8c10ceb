// Result items of one service, by item kind, in a fixed kind order.
import { AlertCircle, AlertTriangle, CheckCircle2, Info, Pause, Play, Search } from 'lucide-react';
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { useAppTranslation } from '../../shell/i18n';
import type { ResultItem } from '../panel-store';
import { MarkdownBlocks, type LinkHandlers } from './MarkdownBlocks';

export const ITEM_TYPE_ORDER = [
  'phonetics', 'text', 'definitions', 'sentences', 'labels', 'metadata', 'word-forms',
  'phrases', 'custom-text', 'suggestion', 'related-words', 'markdown', 'notification',
];

const FALLBACK_LABELS = new Set(['translation.fallbackDisplayedAsPlainText', 'translation.unsupportedExtensionOutputItem']);

const POS_COLOURS: Record<string, string> = {
  'n.': '#45B673', 'v.': '#1a85ff', 'vt.': '#1a85ff', 'vi.': '#1a85ff', 'adj.': '#e8884a', 'adv.': '#b87fdb',
  'int.': '#db7fa8', 'interj.': '#db7fa8', 'prep.': '#7fc8db', 'conj.': '#7fc8db', 'pron.': '#d4aa30',
  'det.': '#db7f7f', 'num.': '#4ec9a8', 'art.': '#e0508a', 'aux.': '#e8a020', modal: '#8080d6',
};

export function partOfSpeechColour(pos: string): string {
  return POS_COLOURS[pos.trim().toLowerCase()] ?? '#888';
}

const WORD_FORM_LABELS: Record<string, string> = {
  base: 'base', '3rd person': '3rd', past: 'past', 'past participle': 'p.p.', gerund: '-ing',
  plural: 'pl.', singular: 'sg.', comparative: 'comp.', superlative: 'sup.',
};

const LEVEL_COLOURS: Record<string, string> = { info: 'var(--label-color)', success: '#7fdb98', warning: '#dba87f', error: 'var(--error-color, #e5484d)' };

/** Items sorted by kind; unknown kinds after the known ones; equal kinds keep their order. */
export function sortItems(items: ResultItem[]): ResultItem[] {
  const rank = (item: ResultItem) => {
    const index = ITEM_TYPE_ORDER.indexOf(item.type);
    return index === -1 ? ITEM_TYPE_ORDER.length : index;
  };
  return items.map((item, index) => ({ item, index })).sort((a, b) => rank(a.item) - rank(b.item) || a.index - b.index).map((e) => e.item);
}

export interface AudioController {
  play: (url: string) => Promise<void>;
  stop: () => Promise<void> | void;
  getCurrentUrl: () => string | null;
}

export interface ResultContentModel extends LinkHandlers {
  items: ResultItem[];
  isLoading: boolean;
  queryWord?: string;
  audio?: AudioController;
  onSearchWord?: (word: string) => void;
  onSearchText?: (text: string) => void;
}

const list = (value: unknown): Array<Record<string, unknown>> =>
  Array.isArray(value) ? value.filter((v): v is Record<string, unknown> => typeof v === 'object' && v !== null) : [];
const text = (value: unknown): string => (typeof value === 'string' ? value : '');
const withoutParentheses = (word: string) => word.replace(/\s*[(（][^)）]*[)）]\s*/g, ' ').trim();

function Highlighted({ sentence, terms }: { sentence: string; terms: string[] }) {
  if (terms.length === 0) return <>{sentence}</>;
  const pattern = new RegExp(`(${terms.map((t) => t.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')).join('|')})`, 'gi');
  return (
    <>
      {sentence.split(pattern).map((part, i) =>
        i % 2 === 1 ? (
          <mark key={i} style={{ fontWeight: 700, color: 'var(--error-color, #e5484d)', background: 'none' }}>
            {part}
          </mark>
        ) : (
          part
        ),
      )}
    </>
  );
}

function AudioButton({ url, expiresAt, audio, onError }: { url: string; expiresAt?: number; audio?: AudioController; onError?: LinkHandlers['onActionError'] }) {
  const { t } = useAppTranslation();
  const [state, setState] = useState<'idle' | 'pending' | 'playing'>('idle');
  useEffect(() => setState('idle'), [url]);
  useEffect(() => {
    if (state !== 'playing' || !audio) return;
    const timer = setInterval(() => {
      if (audio.getCurrentUrl() !== url) setState('idle');
    }, 500);
    return () => clearInterval(timer);
  }, [state, audio, url]);
  if (!audio) return null;
  const expired = typeof expiresAt === 'number' && Date.now() >= expiresAt;
  const press = async () => {
    if (state === 'playing') {
      setState('pending');
      await audio.stop();
      setState('idle');
      return;
    }
    setState('playing');
    try {
      await audio.play(url);
    } catch (error) {
      onError?.(error, { kind: 'audio', target: url });
    }
    setState('idle');
  };
  const label = expired ? t('translation.resultAudio.expired') : state === 'playing' ? t('translation.resultAudio.stop') : t('translation.resultAudio.play');
  return (
    <button type="button" className="vl-audio-button" aria-label={label} title={label} disabled={expired} onClick={() => void press()}>
      {state === 'playing' ? <Pause size={12} aria-hidden /> : <Play size={12} aria-hidden />}
    </button>
  );
}

const audioUrl = (value: unknown) => text((value as { url?: unknown } | undefined)?.url);
const audioExpiry = (value: unknown) => (value as { expiresAt?: number } | undefined)?.expiresAt;

function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="vl-result-section">
      <div className="vl-result-section__title">{title}</div>
      {children}
    </section>
  );
}

function Thinking({ item }: { item: ResultItem }) {
  const { t } = useAppTranslation();
  const [open, setOpen] = useState(false);
  const firstShown = useRef(Date.now());
  const [now, setNow] = useState(Date.now());
  const content = text(item.content);
  const thinking = text(item.thinking);
  const active = content === '';
  useEffect(() => {
    if (!active) return;
    const timer = setInterval(() => setNow(Date.now()), 200);
    return () => clearInterval(timer);
  }, [active]);
  const start = typeof item.thinkingStartedAt === 'number' ? item.thinkingStartedAt : firstShown.current;
  const ms = typeof item.thinkingDuration === 'number' ? item.thinkingDuration : now - start;
  const duration = (Math.max(0, ms) / 1000).toFixed(1);
  return (
    <div className="vl-thinking">
      <button type="button" className="vl-thinking__toggle" aria-expanded={open} onClick={() => setOpen(!open)}>
        {t(active ? 'translation.thinkingActive' : 'translation.thinkingDone', { duration })}
      </button>
      {open ? <MarkdownBlocks text={thinking} itemType="thinking" links={{}} /> : null}
    </div>
  );
}

/** A pronunciation without the slashes a service may already have put around it: the card adds its own. */
const withoutSlashes = (reading: string) => reading.replace(/^\/+|\/+$/g, '');

function renderItem(item: ResultItem, index: number, model: ResultContentModel, terms: string[], t: (key: string, options?: Record<string, unknown>) => string): ReactNode {
  const key = `${item.type}:${index}`;
  switch (item.type) {
    case 'text':
    case 'markdown': {
      const body = item.type === 'text' ? text(item.text) : text(item.content);
      const url = audioUrl(item.audio);
      return (
        <div key={key} className={`vl-result-${item.type}`}>
          {item.type === 'markdown' && text(item.thinking) !== '' ? <Thinking item={item} /> : null}
          {body !== '' ? <MarkdownBlocks text={body} itemType={item.type} links={model} /> : null}
          {url ? <AudioButton url={url} expiresAt={audioExpiry(item.audio)} audio={model.audio} onError={model.onActionError} /> : null}
        </div>
      );
    }
    case 'phonetics':
      return (
        <div key={key} className="vl-result-phonetics" style={{ display: 'flex', flexWrap: 'wrap', gap: 8 }}>
          {list(item.items).map((entry, i) => (
            <span key={i}>
              <small style={{ textTransform: 'uppercase' }}>{text(entry.region)}</small>{' '}
              <span style={{ fontFamily: 'monospace', fontSize: 15 }}>/{withoutSlashes(text(entry.ipa) || text(entry.text))}/</span>
              {audioUrl(entry.audio) ? <AudioButton url={audioUrl(entry.audio)} expiresAt={audioExpiry(entry.audio)} audio={model.audio} onError={model.onActionError} /> : null}
            </span>
          ))}
        </div>
      );
    case 'definitions': {
      const entries = list(item.items);
      const meanings = (entry: Record<string, unknown>) => (Array.isArray(entry.meanings) ? entry.meanings.filter((m) => typeof m === 'string').join('；') : '');
      if (!entries.some((e) => text(e.pos) !== '')) return <p key={key}>{entries.map(meanings).join('；')}</p>;
      return (
        <div key={key} className="vl-result-definitions">
          {entries.map((entry, i) => (
            <div key={i} style={entries.length > 1 ? { borderLeft: `2px solid ${partOfSpeechColour(text(entry.pos))}`, paddingLeft: 6 } : undefined}>
              {text(entry.pos) ? <span className="vl-pos-chip" style={{ color: partOfSpeechColour(text(entry.pos)) }}>{text(entry.pos)}</span> : null} {meanings(entry)}
              {list(entry.examples).map((example, j) => (
                <div key={j} className="vl-example" style={{ borderLeft: '1px solid var(--border-color)', paddingLeft: 8 }}>
                  <em><Highlighted sentence={text(example.original)} terms={terms} /></em>
                  <div>{text(example.translation)}</div>
                </div>
              ))}
            </div>
          ))}
        </div>
      );
    }
    case 'sentences':
      return (
        <Section key={key} title={t('translation.resultSection.examples')}>
          <ol>
            {list(item.items).map((entry, i) => (
              <li key={i}>
                <em><Highlighted sentence={text(entry.original)} terms={terms} /></em>
                <div>{text(entry.translation)}</div>
              </li>
            ))}
          </ol>
        </Section>
      );
    case 'labels':
      return (
        <div key={key} className="vl-result-labels">
          {list(item.items).map((entry, i) => <span key={i} className="vl-chip">{text(entry.text) || text(entry.label) || text(entry.value)}</span>)}
          {Array.isArray(item.items) ? item.items.filter((v) => typeof v === 'string').map((v, i) => <span key={`s${i}`} className="vl-chip">{v as string}</span>) : null}
        </div>
      );
    case 'metadata':
      return (
        <Section key={key} title={text(item.label)}>
          {list(item.items).map((entry, i) => (
            <span key={i} className={`vl-chip vl-tone--${text(entry.tone) || 'neutral'}`} title={text(entry.description) || undefined}>
              {text(entry.key)}: {text(entry.value)}
            </span>
          ))}
        </Section>
      );
    case 'word-forms':
      return (
        <div key={key} className="vl-result-word-forms" style={{ display: 'flex', flexWrap: 'wrap', gap: 6 }}>
          {list(item.items).map((form, i) => {
            const name = text(form.name) || text(form.label);
            const value = text(form.value);
            const label = WORD_FORM_LABELS[name] ?? name;
            const clickable = form.active !== true && form.clickable !== false && !!model.onSearchWord;
            return clickable ? (
              <button key={i} type="button" className="vl-word-form" onClick={() => model.onSearchWord!(withoutParentheses(value))}>
                <small>{label}</small> {value}
              </button>
            ) : (
              <span key={i} className="vl-word-form" data-active={form.active === true || undefined}>
                <small>{label}</small> {value}
              </span>
            );
          })}
        </div>
      );
    case 'phrases':
      return (
        <Section key={key} title={t('translation.resultSection.phrases')}>
          {list(item.items).map((entry, i) => (
            <div key={i}>
              <button type="button" className="vl-md-link" onClick={() => model.onSearchText?.(withoutParentheses(text(entry.phrase) || text(entry.text)))}>
                {text(entry.phrase) || text(entry.text)}
              </button>{' '}
              <span aria-hidden>·</span> {text(entry.translation)}
            </div>
          ))}
        </Section>
      );
    case 'custom-text': {
      const label = text(item.label);
      const warning = FALLBACK_LABELS.has(label);
      const params = (item.labelParams ?? {}) as Record<string, unknown>;
      const shown = label.startsWith('translation.')
        ? t(label, { ...params, type: params.type ?? t('translation.unknownExtensionOutputType') })
        : label;
      const lines = Array.isArray(item.items) ? item.items.filter((v): v is string => typeof v === 'string') : [];
      return (
        <Section key={key} title={shown}>
          <div style={warning ? { color: '#dba87f' } : undefined}>
            {lines.map((line, i) => <div key={i}>{line}</div>)}
          </div>
        </Section>
      );
    }
    case 'suggestion':
      return (
        <div key={key} className="vl-result-suggestion">
          {text(item.label) ? <span>{text(item.label)}</span> : null}
          {(Array.isArray(item.items) ? item.items : []).map((entry, i) => {
            const value = typeof entry === 'string' ? entry : text((entry as Record<string, unknown>)?.text);
            return (
              <button key={i} type="button" className="vl-pill-button" onClick={() => model.onSearchText?.(value.trim())}>
                <Search size={12} aria-hidden /> {value}
              </button>
            );
          })}
        </div>
      );
    case 'related-words':
      return (
        <Section key={key} title={t('translation.resultSection.relatedWords')}>
          {list(item.groups).filter((g) => list(g.words).length > 0).map((group, i) => (
            <div key={i}>
              {text(group.type) ? <span className="vl-pos-chip" style={{ color: partOfSpeechColour(text(group.type)) }}>{text(group.type)}</span> : null}
              {list(group.words).map((word, j) => (
                <button key={j} type="button" className="vl-word-button" onClick={() => model.onSearchWord?.(withoutParentheses(text(word.word)))}>
                  {text(word.word)} <small>{text(word.translation)}</small>
                </button>
              ))}
            </div>
          ))}
        </Section>
      );
    case 'notification': {
      const level = text(item.level) || 'info';
      const Icon = level === 'error' ? AlertCircle : level === 'warning' ? AlertTriangle : level === 'success' ? CheckCircle2 : Info;
      return (
        <div key={key} className="vl-result-notification" style={{ color: LEVEL_COLOURS[level] ?? LEVEL_COLOURS.info }}>
          <Icon size={12} aria-hidden /> {t(text(item.message), { defaultValue: text(item.message) })}
        </div>
      );
    }
    default:
      return null;
  }
}

export function ResultContent({ model }: { model: ResultContentModel }) {
  const { t } = useAppTranslation();
  const items = sortItems(model.items);
  const wordForms = items.find((item) => item.type === 'word-forms');
  const terms = [model.queryWord ?? text(wordForms?.query), ...list(wordForms?.items).map((form) => text(form.value))]
    .map((term) => term.trim())
    .filter((term) => term !== '');
  return (
    <div className="vl-result-content" style={{ display: 'flex', flexDirection: 'column', gap: 6 }}>
      {items.map((item, index) => renderItem(item, index, model, terms, (key, options) => t(key, options ?? {})))}
    </div>
  );
}
