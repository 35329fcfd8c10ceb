// Markdown of a text or markdown item, rendered block by block: a growing
// text re-renders only the block that changed. Raw HTML is never rendered.
import { memo, useRef, type ReactNode, type RefObject } from 'react';
import ReactMarkdown, { type Components } from 'react-markdown';
import remarkGfm from 'remark-gfm';
import { splitMarkdownBlocks } from './markdown-blocks';

export interface LinkHandlers {
  resolveExternalHref?: (href: string) => string | null;
  onOpenExternalLink?: (href: string) => Promise<void> | void;
  onActionError?: (error: unknown, context: { kind: 'external-link' | 'audio'; target: string }) => void;
}

const SLOW_RENDER_MS = 16;

// The handlers are read through a ref at click time, so a block re-renders
// only when its own text changes.
function components(linksRef: RefObject<LinkHandlers>): Components {
  return {
    a: ({ href, title, children }) => {
      const links = linksRef.current;
      const resolved = href && links.resolveExternalHref ? links.resolveExternalHref(href) : null;
      const tip = title || href || '';
      if (resolved && links.onOpenExternalLink) {
        const open = () => {
          const current = linksRef.current;
          Promise.resolve(current.onOpenExternalLink?.(resolved)).catch((error) =>
            current.onActionError?.(error, { kind: 'external-link', target: resolved }),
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
  linksRef: RefObject<LinkHandlers>;
  onRendered?: (id: string, ms: number) => void;
}

const MarkdownBlock = memo(
  function MarkdownBlock({ id, text, linksRef, onRendered }: BlockProps) {
    const started = performance.now();
    const element = (
      <ReactMarkdown remarkPlugins={[remarkGfm]} skipHtml components={components(linksRef)}>
        {text}
      </ReactMarkdown>
    );
    const ms = performance.now() - started;
    if (ms > SLOW_RENDER_MS) console.warn(`[md-perf] slow render ${id} ${ms.toFixed(1)}ms`);
    onRendered?.(id, ms);
    return <div className="vl-md-block">{element}</div>;
  },
  (a, b) => a.text === b.text && a.id === b.id && a.linksRef === b.linksRef,
);

export interface MarkdownBlocksProps {
  text: string;
  itemType: string;
  links: LinkHandlers;
  onRendered?: (id: string, ms: number) => void;
}

export function MarkdownBlocks({ text, itemType, links, onRendered }: MarkdownBlocksProps): ReactNode {
  const linksRef = useRef<LinkHandlers>(links);
  linksRef.current = links;
  const blocks = splitMarkdownBlocks(text);
  return (
    <div className="vl-markdown text-body-lg" style={{ lineHeight: 1.625 }}>
      {blocks.map((block, index) => (
        <MarkdownBlock key={index} id={`${itemType}:${index}:${block.length}`} text={block} linksRef={linksRef} onRendered={onRendered} />
      ))}
    </div>
  );
}
