// Browser side of the markdown streaming benchmark: one card's answer grows
// chunk by chunk, rendered block by block (as the panel does) and as one
// whole markdown text, each render flushed, laid out and timed. The parser is
// warmed up first, as the panel page does while idle.
import { flushSync } from 'react-dom';
import { createRoot } from 'react-dom/client';
import ReactMarkdown from 'react-markdown';
import remarkGfm from 'remark-gfm';
import { MarkdownBlocks, warmUpMarkdown } from '../src/translation-panel/results/MarkdownBlocks';

function answer(targetBytes: number): string {
  const blocks: string[] = [];
  for (let i = 0; blocks.join('\n\n').length < targetBytes; i++) {
    if (i % 4 === 0) blocks.push(`## Section ${i}\n\nThe **translation** of part ${i} keeps its *tone* and its [terms](https://example.com/${i}).`);
    else if (i % 4 === 1) blocks.push(`- first point ${i}\n- second point with \`code ${i}\`\n- third point`);
    else if (i % 4 === 2) blocks.push(`| term | meaning |\n| --- | --- |\n| word ${i} | sense ${i} |`);
    else blocks.push(`A longer paragraph ${i} that reads like a natural answer of a language model, explaining the nuance of the sentence and why one wording fits better than another in this context.`);
  }
  return blocks.join('\n\n');
}

const links = {};

function time(container: HTMLElement, render: () => void): number {
  const started = performance.now();
  flushSync(render);
  // Reading the height makes the browser lay the change out inside the timing.
  void container.offsetHeight;
  return performance.now() - started;
}

function mount() {
  const container = document.body.appendChild(document.createElement('div'));
  return { container, root: createRoot(container) };
}

export function run(chunks: number, bytes: number): { blocksMs: number[]; wholeMs: number[]; length: number } {
  const text = answer(bytes);
  const step = Math.ceil(text.length / chunks);
  const prefixes = Array.from({ length: chunks }, (_, i) => text.slice(0, Math.min(text.length, (i + 1) * step)));
  warmUpMarkdown();
  const blocks = mount();
  const blocksMs = prefixes.map((prefix) => time(blocks.container, () => blocks.root.render(<MarkdownBlocks text={prefix} itemType="markdown" links={links} />)));
  blocks.root.unmount();
  blocks.container.remove();
  const whole = mount();
  const wholeMs = prefixes.map((prefix) =>
    time(whole.container, () =>
      whole.root.render(
        <ReactMarkdown remarkPlugins={[remarkGfm]} skipHtml>
          {prefix}
        </ReactMarkdown>,
      ),
    ),
  );
  whole.root.unmount();
  whole.container.remove();
  return { blocksMs, wholeMs, length: text.length };
}

(window as unknown as { runMarkdownBench: typeof run }).runMarkdownBench = run;
