// Markdown of a text or markdown item, rendered block by block: a growing
// text re-renders only the block that changed. Raw HTML is never rendered.
import { memo, type ReactNode } from 'react';
import ReactMarkdown, { type Components } from 'react-markdown';
import remarkGfm from 'remark-gfm';
import { splitMarkdownBlocks } from './markdown-blocks';

export interface LinkHandlers {
  resolveExternalHref?: (href: string) => string | null;
  onOpenExternalLink?: (href: string) => Promise<void> | void;
  onActionError?: (error: unknown, context: { kind: 'external-link' | 'audio'; target: string }) => void;
}

const SLOW_RENDER_MS = 16;

function components(links: LinkHandlers): Components {
  return {
    a: ({ href, title, children }) => {
      const resolved = href && links.resolveExternalHref ? links.resolveExternalHref(href) : null;
      const tip = title || href || '';
      if (resolved && links.onOpenExternalLink) {
        const open = () => {
          Promise.resolve(links.onOpenExternalLink!(resolved)).catch((error) =>
            links.onActionError?.(error, { kind: 'external-link', target: resolved }),
          );
        };
        return (
          <button type="button" className="vl-md-link" title={tip} onClick={open}>
            {children}
          </button>
        );
      }
      return (
        <span className="vl-md-link vl-md-link--inert" title={tip} style={{ textDecoration: 'underline' }}>
          {children}
        </span>
      );
    },
    img: ({ alt, title, src }) => <span className="vl-md-image">{alt || title || (typeof src === 'string' ? src : '') || 'Image'}</span>,
    table: ({ children }) => (
      <div className="vl-md-table" style={{ overflowX: 'auto' }}>
        <table>{children}</table>
      </div>
    ),
  };
}

interface BlockProps {
  id: string;
  text: string;
  links: LinkHandlers;
  onRendered?: (id: string, ms: number) => void;
}

const MarkdownBlock = memo(
  function MarkdownBlock({ id, text, links, onRendered }: BlockProps) {
    const started = performance.now();
    const element = (
      <ReactMarkdown remarkPlugins={[remarkGfm]} skipHtml components={components(links)}>
        {text}
      </ReactMarkdown>
    );
    const ms = performance.now() - started;
    if (ms > SLOW_RENDER_MS) console.warn(`[md-perf] slow render ${id} ${ms.toFixed(1)}ms`);
    onRendered?.(id, ms);
    return <div className="vl-md-block">{element}</div>;
  },
  (a, b) => a.text === b.text && a.id === b.id && a.links === b.links,
);

export interface MarkdownBlocksProps {
  text: string;
  itemType: string;
  links: LinkHandlers;
  onRendered?: (id: string, ms: number) => void;
}

export function MarkdownBlocks({ text, itemType, links, onRendered }: MarkdownBlocksProps): ReactNode {
  const blocks = splitMarkdownBlocks(text);
  return (
    <div className="vl-markdown text-body-lg" style={{ lineHeight: 1.625 }}>
      {blocks.map((block, index) => (
        <MarkdownBlock key={index} id={`${itemType}:${index}:${block.length}`} text={block} links={links} onRendered={onRendered} />
      ))}
    </div>
  );
}
