import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../shell/notify', () => ({ notifyUserError: vi.fn() }));

import { commandBus } from '../../command-bus';
import { initI18n } from '../../shell/i18n';
import { installMockHost } from '../../shell/testing/mock-transport';
import { lightWindowMachine } from '../machine';
import { commitMiniEdit } from './mini-edit';
import { MiniPanel } from './MiniPanel';
import { resetMiniRunForTests } from './mini-run';
import { initialMiniState, miniStore, resetMiniForTests, type MiniPanelState } from './mini-store';

let runs: Array<Record<string, unknown>>;

beforeAll(() => initI18n('en'));

beforeEach(() => {
  installMockHost('capsule', { activate_window: () => null, write_clipboard: () => null });
  while (lightWindowMachine.state !== 'idle') lightWindowMachine.to('idle');
  resetMiniForTests();
  resetMiniRunForTests();
  runs = [];
  vi.spyOn(commandBus, 'execute').mockImplementation(async (id: string, args?: unknown) => {
    if (id === 'translate.engine.translateText') runs.push(args as Record<string, unknown>);
    return null as never;
  });
  vi.spyOn(console, 'debug').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const show = (patch: Partial<MiniPanelState> = {}) =>
  act(() =>
    miniStore.setState({
      ...initialMiniState(2),
      visible: true,
      windowPhase: 'shown',
      inputText: 'Hello world',
      candidateIds: ['deepl'],
      switchableSourceIds: ['deepl', 'google'],
      sourceDisplayNames: { deepl: 'DeepL', google: 'Google' },
      selectedSourceId: 'deepl',
      activeSourceId: 'deepl',
      sourceStatus: 'done',
      results: [{ type: 'text', text: 'Hallo Welt' }],
      ...patch,
    }),
  );

const field = () => screen.getByRole('textbox') as HTMLTextAreaElement;

describe('the mini panel header', () => {
  it('keeps the text read-only until pressed; Enter commits it on one line and translates again keeping the caret', () => {
    render(<MiniPanel />);
    show();
    expect(field().readOnly).toBe(true);
    fireEvent.pointerDown(field());
    expect(field().readOnly).toBe(false);
    fireEvent.change(field(), { target: { value: 'Good  \n morning' } });
    field().setSelectionRange(9, 9);
    fireEvent.keyDown(field(), { key: 'Enter' });
    expect(field().value).toBe('Good morning');
    expect(field().selectionStart).toBe(6);
    expect(runs).toEqual([expect.objectContaining({ text: 'Good morning', capabilityInstanceRefKeys: ['deepl'], trigger: 'mini-retranslate' })]);
  });

  it('Escape restores the text from before editing without closing the panel', () => {
    render(<MiniPanel />);
    show();
    fireEvent.focus(field());
    fireEvent.change(field(), { target: { value: 'changed' } });
    const documentKeys = vi.fn();
    document.addEventListener('keydown', documentKeys);
    fireEvent.keyDown(field(), { key: 'Escape' });
    document.removeEventListener('keydown', documentKeys);
    expect(documentKeys).not.toHaveBeenCalled();
    expect(miniStore.getState()).toMatchObject({ inputText: 'Hello world', isEditing: false, visible: true });
    expect(field().value).toBe('Hello world');
  });

  it('leaving the field commits without translating; a paste loses its line breaks', () => {
    render(<MiniPanel />);
    show();
    fireEvent.focus(field());
    field().setSelectionRange(11, 11);
    fireEvent.paste(field(), { clipboardData: { getData: () => '\nand\r\nmore' } });
    expect(field().value).toBe('Hello world and more');
    fireEvent.blur(field());
    expect(miniStore.getState()).toMatchObject({ inputText: 'Hello world and more', isEditing: false });
    expect(runs).toEqual([]);
  });

  it('an edit in progress is committed from outside the field', () => {
    render(<MiniPanel />);
    show();
    fireEvent.focus(field());
    fireEvent.change(field(), { target: { value: 'two\nlines' } });
    act(() => void commitMiniEdit());
    expect(miniStore.getState().inputText).toBe('two lines');
  });

  it('switches the source from its list', () => {
    render(<MiniPanel />);
    show();
    fireEvent.click(screen.getByRole('button', { name: 'Switch translation source' }));
    fireEvent.click(screen.getByRole('option', { name: 'Google' }));
    expect(runs).toEqual([expect.objectContaining({ capabilityInstanceRefKeys: ['google'] })]);
    expect(screen.getByText('Loading…')).toBeTruthy();
  });
});

describe('the mini panel body', () => {
  it('offers a retry on a failure, which translates the text again', () => {
    render(<MiniPanel />);
    show({ sourceStatus: 'error', results: [], failure: { message: 'Quota exceeded' } });
    expect(screen.getByRole('alert').textContent).toContain('Quota exceeded');
    fireEvent.click(screen.getByRole('button', { name: 'Retry' }));
    expect(runs).toEqual([expect.objectContaining({ text: 'Hello world' })]);
  });

  it('summarises the skipped sources with their reasons and the current one', () => {
    render(<MiniPanel />);
    show({
      candidateIds: ['gone', 'bing', 'deepl'],
      fallbackChain: [
        { instanceId: 'gone', reason: 'not-exist' },
        { instanceId: 'bing', reason: 'error' },
      ],
      sourceDisplayNames: { bing: 'Bing', deepl: 'DeepL' },
    });
    const summary = document.querySelector('details.mini-fallback')!;
    expect(summary.querySelector('summary')!.textContent).toBe('2 skipped · showing DeepL');
    expect([...summary.querySelectorAll('li')].map((li) => li.textContent)).toEqual(['Unavailable service — Not available', 'Bing — Failed', 'DeepL — Shown']);
  });
});
