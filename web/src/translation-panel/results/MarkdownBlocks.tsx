// Markdown of a text or markdown item, rendered block by block: a growing
// text scans only its tail for block ends and re-renders only the block that
// changed. Raw HTML is never rendered.
import { memo, useRef, type ReactNode, type RefObject } from 'react';
import { flushSync } from 'react-dom';
import { createRoot } from 'react-dom/client';
import ReactMarkdown, { type Components, type Options } from 'react-markdown';
import remarkGfm from 'remark-gfm';
import { extendMarkdownBlocks, type BlockSplit } from './markdown-blocks';

export interface LinkHandlers {
  resolveExternalHref?: (href: string) => string | null;
  onOpenExternalLink?: (href: string) => Promise<void> | void;
  onActionError?: (error: unknown, context: { kind: 'external-link' | 'audio'; target: string }) => void;
}

const SLOW_RENDER_MS = 16;

type ExtensionLists = Record<'micromarkExtensions' | 'fromMarkdownExtensions' | 'toMarkdownExtensions', unknown[]>;
let gfmExtensions: ExtensionLists | null = null;

// remark-gfm builds its parser extensions anew for every processor, and the
// renderer makes a processor per block render: that building cost more than
// parsing a paragraph. The extensions hold no state, so they are built once
// and handed to every processor.
function remarkGfmShared(this: { data: () => Partial<ExtensionLists> }) {
  if (!gfmExtensions) {
    const built: Partial<ExtensionLists> = {};
    (remarkGfm as unknown as (this: { data: () => Partial<ExtensionLists> }) => void).call({ data: () => built });
    gfmExtensions = { micromarkExtensions: built.micromarkExtensions ?? [], fromMarkdownExtensions: built.fromMarkdownExtensions ?? [], toMarkdownExtensions: built.toMarkdownExtensions ?? [] };
  }
  const data = this.data();
  for (const key of Object.keys(gfmExtensions) as Array<keyof ExtensionLists>) (data[key] ??= []).push(...gfmExtensions[key]);
}
const REMARK_PLUGINS = [remarkGfmShared] as unknown as NonNullable<Options['remarkPlugins']>;

// Something of every construct the answers use, so that the parser's code is
// compiled before the first streamed chunk needs it.
const WARM_UP_TEXT = '## Title\n\nSome **bold**, *tone*, `code` and a [link](https://example.com).\n\n- one\n- two\n\n1. first\n\n| a | b |\n| --- | --- |\n| c | d |\n\n```\ncode\n```\n\n> quote ~~old~~';

/**
 * Renders a sample answer once into a hidden container, laid out and then
 * removed, so that the parser, the renderer's element paths and the styles of
 * every construct are ready before the first streamed chunk; the panel calls
 * it while idle.
 */
export function warmUpMarkdown(): void {
  const container = document.createElement('div');
  container.setAttribute('aria-hidden', 'true');
  container.style.cssText = 'position:fixed;left:-10000px;top:0;width:360px;visibility:hidden;pointer-events:none';
  document.body.appendChild(container);
  const root = createRoot(container);
  try {
    flushSync(() => root.render(<MarkdownBlocks text={WARM_UP_TEXT} itemType="warm-up" links={{}} />));
    void container.offsetHeight;
  } finally {
    root.unmount();
    container.remove();
  }
}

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

const componentSets = new WeakMap<RefObject<LinkHandlers>, Components>();
function componentsFor(linksRef: RefObject<LinkHandlers>): Components {
  let set = componentSets.get(linksRef);
  if (!set) componentSets.set(linksRef, (set = components(linksRef)));
  return set;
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
      <ReactMarkdown remarkPlugins={REMARK_PLUGINS} skipHtml components={componentsFor(linksRef)}>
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
  const split = useRef<BlockSplit | null>(null);
  split.current = extendMarkdownBlocks(split.current, text);
  const blocks = split.current.blocks;
  return (
    <div className="vl-markdown text-body-lg" style={{ lineHeight: 1.625 }}>
      {blocks.map((block, index) => (
        <MarkdownBlock key={index} id={`${itemType}:${index}:${block.length}`} text={block} linksRef={linksRef} onRendered={onRendered} />
      ))}
    </div>
  );
}
