import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';

import { initI18n } from '../../shell/i18n';
import type { CapabilityProvider } from '../../translation-engine/targets';
import { bindPanelStore } from '../panel-store';
import { panelStoreHarness } from '../testing/panel-store-harness';
import { ResultArea } from './ResultArea';
import type { DefaultSetRow } from './result-area-model';

const renderCounts = vi.hoisted(() => ({ texts: [] as string[] }));
const cardRenders = vi.hoisted(() => ({ ids: [] as string[] }));
vi.mock('./ResultCard', async (importOriginal) => {
  const actual = await importOriginal<typeof import('./ResultCard')>();
  return {
    ...actual,
    ResultCard: (props: Parameters<typeof actual.ResultCard>[0]) => {
      cardRenders.ids.push(props.card.id);
      return actual.ResultCard(props);
    },
  };
});
vi.mock('react-markdown', () => ({
  default: ({ children }: { children: string }) => {
    renderCounts.texts.push(children);
    return <p>{children}</p>;
  },
}));

function row(key: string, over: Partial<DefaultSetRow> = {}): DefaultSetRow {
  const provider = { refKey: `prov:${key}`, capabilityInstanceRefKey: key, label: `Service ${key}`, status: 'ready', ref: { source: 'service-capability', refKey: key } } as CapabilityProvider;
  return { index: 0, refKey: key, label: `Service ${key}`, icon: null, status: 'ready', enabled: true, effective: true, displayMode: 'expanded', member: true, provider, ...over };
}

function setup(rows: DefaultSetRow[]) {
  const harness = panelStoreHarness();
  bindPanelStore(harness.store);
  const handlers = { onOpenSettings: vi.fn(), onOpenExtensions: vi.fn(), onDisplayModeChange: vi.fn(), onSearchText: vi.fn() };
  render(<ResultArea rows={rows} extensionIdOf={() => ''} historyEntry={null} {...handlers} />);
  return { ...harness, ...handlers };
}

const failed = { status: 'error' as const, results: [], failure: { message: 'boom' } };

beforeAll(() => initI18n('en'));
beforeEach(() => {
  renderCounts.texts = [];
  cardRenders.ids = [];
});
afterEach(() => {
  cleanup();
  bindPanelStore(null);
});

describe('result area', () => {
  it('three failed cards show only the all-failed notice with Retry All, disabled for a blank input', async () => {
    const { store, sent } = setup([row('a'), row('b'), row('c')]);
    act(() => store.setState({ inputText: ' ', correlationId: 'cid', sources: { a: failed, b: failed, c: failed } }));
    expect(screen.getByText('Translation failed. Check your network or translation capability configuration.')).toBeTruthy();
    expect(document.querySelectorAll('[data-card-id]')).toHaveLength(0);
    const retryAll = screen.getByRole('button', { name: 'Retry All' }) as HTMLButtonElement;
    expect(retryAll.disabled).toBe(true);
    act(() => store.setState({ inputText: 'hello' }));
    fireEvent.click(screen.getByRole('button', { name: 'Retry All' }));
    expect(sent('translate.engine.translateProviderRef').map((a) => a.providerRef)).toEqual(['a', 'b', 'c']);
  });

  it('without services shows "No translation capabilities yet" with Add', () => {
    const { onOpenExtensions } = setup([]);
    fireEvent.click(screen.getByRole('button', { name: /No translation capabilities yet/ }));
    expect(screen.getByText('Add')).toBeTruthy();
    expect(onOpenExtensions).toHaveBeenCalled();
  });

  it('counts ready members that are switched off in the empty state', () => {
    setup([row('a', { enabled: false, effective: false }), row('b', { enabled: false, effective: false })]);
    expect(screen.getByText('2 translation capabilities are not enabled in this panel')).toBeTruthy();
    expect(screen.getByText('Manage')).toBeTruthy();
  });

  it('a collapsed-lazy card stays idle until expanded, then runs its service', () => {
    const { store, sent } = setup([row('lazy', { displayMode: 'collapsed-lazy' })]);
    act(() => store.setState({ inputText: 'hello', correlationId: 'cid', isTranslating: true }));
    expect(sent('translate.engine.translateProviderRef')).toEqual([]);
    fireEvent.click(screen.getByRole('button', { name: 'Expand' }));
    expect(sent('translate.engine.translateProviderRef')).toEqual([expect.objectContaining({ providerRef: 'lazy', text: 'hello' })]);
  });

  it('a streamed second paragraph re-renders only the second block', () => {
    const { store } = setup([row('ai')]);
    const entry = (content: string) => ({ status: 'loading' as const, results: [{ type: 'markdown', content }], failure: null });
    act(() => store.setState({ inputText: 'hello', correlationId: 'cid', isTranslating: true, sources: { ai: entry('First paragraph.\n\nSecond') } }));
    expect(renderCounts.texts).toEqual(['First paragraph.\n\n', 'Second']);
    act(() => store.setState({ sources: { ai: entry('First paragraph.\n\nSecond paragraph grows') } }));
    expect(renderCounts.texts).toEqual(['First paragraph.\n\n', 'Second', 'Second paragraph grows']);
  });

  it('a result streaming into one card re-renders that card only, and its handlers still act on the current view', () => {
    const { store, sent } = setup([row('a'), row('b'), row('c', { displayMode: 'collapsed-lazy' })]);
    const entry = (content: string) => ({ status: 'loading' as const, results: [{ type: 'markdown', content }], failure: null });
    act(() => store.setState({ inputText: 'hello', correlationId: 'cid', isTranslating: true, sources: { a: entry('A'), b: entry('B') } }));
    cardRenders.ids = [];
    act(() => store.setState((s) => ({ sources: { ...s.sources, b: entry('B grows') } })));
    expect(cardRenders.ids).toEqual(['b']);
    // Card a has not re-rendered since; collapsing it must keep c's expansion made meanwhile.
    fireEvent.click(screen.getByRole('button', { name: 'Expand' }));
    expect(sent('translate.engine.translateProviderRef')).toEqual([expect.objectContaining({ providerRef: 'c' })]);
    const cardA = () => within(document.querySelector('[data-card-id="a"]') as HTMLElement);
    fireEvent.click(cardA().getByRole('button', { name: 'Translate again' }));
    expect(sent('translate.engine.translateProviderRef').map((a) => a.providerRef)).toEqual(['c', 'a']);
    fireEvent.click(cardA().getByRole('button', { name: 'Collapse' }));
    expect(screen.queryAllByRole('button', { name: 'Expand' }).length).toBe(1);
    expect(screen.queryAllByRole('button', { name: 'Collapse' }).length).toBe(2);
  });

  it('shows the loader, then "No results" for a finished card without items', () => {
    const { store } = setup([row('a')]);
    act(() => store.setState({ inputText: 'hello', correlationId: 'cid', isTranslating: true, sources: { a: { status: 'loading', results: [], failure: null } } }));
    expect(screen.getByRole('progressbar')).toBeTruthy();
    act(() => store.setState({ sources: { a: { status: 'done', results: [], failure: null } } }));
    expect(screen.getByText('No results')).toBeTruthy();
  });

  it('every card of an ended run ends with its result, its error or "No results"; a panel with nothing to show has no empty cards', () => {
    const { store } = setup([row('answered'), row('failed'), row('unstarted'), row('lazy', { displayMode: 'collapsed-lazy' })]);
    // A reopened panel, or one a capture that found no text showed: no card shells.
    expect(document.querySelectorAll('[data-card-id]')).toHaveLength(0);
    const text = { status: 'done' as const, results: [{ type: 'text', text: 'Hola' }], failure: null };
    act(() => store.setState({ inputText: 'hello', correlationId: 'cid', isTranslating: false, sources: { answered: text, failed } }));
    const card = (id: string) => document.querySelector(`[data-card-id="${id}"]`) as HTMLElement;
    expect(within(card('answered')).getByText('Hola')).toBeTruthy();
    expect(within(card('failed')).getByText('boom')).toBeTruthy();
    // A member the run never started (a fallback not needed, one outside the run's services).
    expect(within(card('unstarted')).getByText('No results')).toBeTruthy();
    // A card that starts only when expanded waits for the user.
    expect(within(card('lazy')).queryByText('No results')).toBeNull();
  });

  it('puts the "capabilities not used" pill into the strip below the results, not over the cards', () => {
    const harness = panelStoreHarness();
    bindPanelStore(harness.store);
    const strip = document.createElement('div');
    document.body.appendChild(strip);
    const handlers = { onOpenSettings: vi.fn(), onOpenExtensions: vi.fn(), onDisplayModeChange: vi.fn(), onSearchText: vi.fn() };
    render(<ResultArea rows={[row('a')]} extensionIdOf={() => ''} historyEntry={null} pillHost={strip} {...handlers} />);
    const skipped = [
      { id: 'x', name: 'Service x', reason: 'condition' as const },
      { id: 'y', name: 'Service y', reason: 'language' as const },
    ];
    act(() => harness.store.setState({ inputText: 'a long text', correlationId: 'cid', isTranslating: true, sources: { a: { status: 'loading', results: [], failure: null } }, filteredServices: skipped }));
    const pill = within(strip).getByRole('button', { name: /2 capabilities not used/ });
    expect(document.querySelector('.vl-result-area')?.contains(pill)).toBe(false);
    expect((document.querySelector('.vl-result-area') as HTMLElement).style.paddingBottom).toBe('');
    fireEvent.click(pill);
    expect(within(strip).getByText('Service y')).toBeTruthy();
    strip.remove();
  });
});
