import { render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';

import { MarkdownBlocks, warmUpMarkdown } from './MarkdownBlocks';

describe('markdown warm-up', () => {
  it('renders its sample off screen and leaves nothing in the page', () => {
    const before = document.body.innerHTML;
    const observer = new MutationObserver(() => {});
    observer.observe(document.body, { childList: true, subtree: true });
    warmUpMarkdown();
    const added = observer.takeRecords().flatMap((record) => [...record.addedNodes]);
    observer.disconnect();
    // The sample was really rendered: its table reached the hidden container.
    expect(added.some((node) => node instanceof HTMLElement && node.querySelector('table'))).toBe(true);
    expect(document.body.innerHTML).toBe(before);
  });

  it('leaves later renders as they were', () => {
    warmUpMarkdown();
    render(<MarkdownBlocks text={'## Heading\n\n| a | b |\n| --- | --- |\n| c | d |'} itemType="markdown" links={{}} />);
    expect(screen.getByRole('heading', { name: 'Heading' })).toBeTruthy();
    expect(screen.getByRole('table')).toBeTruthy();
  });
});
