import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { commandBus } from '../../command-bus/command-bus';
import { setTransport } from '../../host';
import { fakeTransport, type FakeTransport } from '../../host/fakeTransport';
import { i18n, initI18n } from '../../shell/i18n';
import { storeSet } from '../../shell/store';
import { openMemoryStores } from '../testing/stores';
import type { HistoryNavigation } from './history-navigation';
import { historyLabels, InputArea, type InputAreaProps } from './InputArea';

let host: FakeTransport;
const live: HistoryNavigation = {
  entries: [],
  currentIndex: -1,
  current: null,
  emptyVersion: 0,
  canGoBack: false,
  canGoForward: false,
  goBack: async () => {},
  goForward: async () => {},
  restoreEntry: async () => {},
  resetToLatest: async () => {},
};

function setup(over: Partial<InputAreaProps> = {}) {
  const handlers = {
    onInputChange: vi.fn(),
    onTranslate: vi.fn(),
    onSwap: vi.fn(),
    onSourceChange: vi.fn(),
    onTargetChange: vi.fn(),
    onDismissWord: vi.fn(() => false),
  };
  const props: InputAreaProps = {
    inputText: '',
    sourceLang: null,
    targetLang: 'en',
    detectedLang: null,
    detectedBy: null,
    detecting: false,
    targetJustSwitched: false,
    history: live,
    readOnly: false,
    hideLanguagePair: false,
    ...handlers,
    ...over,
  };
  const view = render(<InputArea {...props} />);
  return { ...handlers, props, view };
}

beforeAll(() => initI18n('en'));
beforeEach(async () => {
  await openMemoryStores();
  host = fakeTransport(() => null, 'translation');
  setTransport(host);
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('history button labels', () => {
  const entries = Array.from({ length: 5 }, (_, i) => ({ sourceId: `s${i}`, targetLang: 'en' })) as HistoryNavigation['entries'];
  it.each([
    [1, 'Previous (↑)  4 / 5', 'Next (↓)  4 / 5'],
    [0, 'Previous (↑)  5 / 5', 'Back to start (↓)'],
  ])('with entry %i shown', (index, back, forward) => {
    expect(historyLabels(i18n.t.bind(i18n) as never, { entries, currentIndex: index, current: entries[index] })).toEqual({ back, forward });
  });
});

describe('input area keys', () => {
  it('Escape empties the text, and hides the window when it is already empty', () => {
    const { onInputChange, view, props } = setup({ inputText: 'hello' });
    fireEvent.keyDown(screen.getByRole('textbox'), { key: 'Escape' });
    expect(onInputChange).toHaveBeenCalledWith('');
    view.rerender(<InputArea {...props} inputText="" />);
    fireEvent.keyDown(screen.getByRole('textbox'), { key: 'Escape' });
    expect(host.calls.map((c) => c.cmd)).toContain('plugin:window|hide');
  });

  it('with selected words the first Escape only clears the word lookup', () => {
    const { onInputChange } = setup({ inputText: 'hello world', onDismissWord: vi.fn(() => true) });
    fireEvent.keyDown(screen.getByRole('textbox'), { key: 'Escape' });
    expect(onInputChange).not.toHaveBeenCalled();
  });

  it('Ctrl+Enter submits with forceRefresh, Enter without it', () => {
    const execute = vi.spyOn(commandBus, 'execute').mockResolvedValue(undefined as never);
    setup({ inputText: 'hello' });
    fireEvent.keyDown(screen.getByRole('textbox'), { key: 'Enter', ctrlKey: true });
    fireEvent.keyDown(screen.getByRole('textbox'), { key: 'Enter' });
    expect(execute.mock.calls).toEqual([
      ['translate.panel.submit', { forceRefresh: true }],
      ['translate.panel.submit', { forceRefresh: false }],
    ]);
  });

  it('auto-translate runs 600 ms after the last keystroke', async () => {
    await storeSet('translation.autoTranslate', true);
    vi.useFakeTimers();
    const { onTranslate } = setup();
    fireEvent.change(screen.getByRole('textbox'), { target: { value: 'a' } });
    await act(async () => void vi.advanceTimersByTime(500));
    fireEvent.change(screen.getByRole('textbox'), { target: { value: 'ab' } });
    await act(async () => void vi.advanceTimersByTime(500));
    expect(onTranslate).not.toHaveBeenCalled();
    await act(async () => void vi.advanceTimersByTime(100));
    expect(onTranslate).toHaveBeenCalledTimes(1);
  });
});

describe('input hint', () => {
  it.each([
    ['', 'Type to translate…'],
    ['house', null],
  ])('with %j in the box the hint is %j', (inputText, hint) => {
    setup({ inputText });
    expect(screen.getByRole('textbox').getAttribute('placeholder')).toBe(hint);
  });
});

describe('swap button', () => {
  it('offers Swap on Auto when the panel says there is something to swap to', () => {
    const { onSwap } = setup({ sourceLang: null, detectedLang: null, canSwap: true });
    const button = screen.getByRole('button', { name: 'Swap languages' }) as HTMLButtonElement;
    expect(button.disabled).toBe(false);
    fireEvent.click(button);
    expect(onSwap).toHaveBeenCalledTimes(1);
    cleanup();
    setup({ sourceLang: null, detectedLang: null, canSwap: false });
    expect((screen.getByRole('button', { name: 'Swap languages' }) as HTMLButtonElement).disabled).toBe(true);
  });
});
