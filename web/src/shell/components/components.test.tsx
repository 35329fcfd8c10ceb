import { act, cleanup, fireEvent, render, renderHook, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installMockHost } from '../testing/mock-transport';
import { stubMatchMedia } from '../testing/dom-stubs';
import { AppButton } from './AppButton';
import { clipboardRead, clipboardWrite, isRecentOwnWrite, recordOwnWrite, useCopyToClipboard } from './clipboard';
import { flashHighlight, HighlightFlashOverlay } from './highlight-flash';
import { installRadixPopperPositionLock } from './popper-position-lock';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('own clipboard writes', () => {
  it('remembers a copy for 5 s', () => {
    recordOwnWrite('hello', 10_000);
    expect(isRecentOwnWrite('hello', 14_000)).toBe(true);
    expect(isRecentOwnWrite('hello', 16_000)).toBe(false);
    expect(isRecentOwnWrite('other', 11_000)).toBe(false);
  });

  it('counts a copy exactly 5000 ms old and never remembers an empty text', () => {
    recordOwnWrite('edge', 20_000);
    expect(isRecentOwnWrite('edge', 25_000)).toBe(true);
    expect(isRecentOwnWrite('edge', 25_001)).toBe(false);
    recordOwnWrite('', 30_000);
    expect(isRecentOwnWrite('', 30_000)).toBe(false);
  });
});

describe('clipboard bus commands', () => {
  it('clipboard.write remembers the text and hands it to the host; clipboard.read answers the host text', async () => {
    const host = installMockHost('main', { read_clipboard: () => 'from host', write_clipboard: () => null });
    await clipboardWrite('copied by capsule');
    expect(host.callsOf('write_clipboard')).toEqual([{ text: 'copied by capsule' }]);
    expect(isRecentOwnWrite('copied by capsule')).toBe(true);
    await expect(clipboardRead()).resolves.toBe('from host');
  });
});

describe('useCopyToClipboard', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.stubGlobal('navigator', { clipboard: { writeText: vi.fn(async () => {}) } });
  });

  it('a second copy within 2 s keeps the copied state for 2 s after it', async () => {
    const { result } = renderHook(() => useCopyToClipboard());
    await act(() => result.current.copy('a', 'k1'));
    act(() => void vi.advanceTimersByTime(1_500));
    await act(() => result.current.copy('b', 'k2'));
    act(() => void vi.advanceTimersByTime(1_500));
    expect(result.current.copiedKey).toBe('k2');
    act(() => void vi.advanceTimersByTime(600));
    expect(result.current.copiedKey).toBeNull();
    expect(isRecentOwnWrite('b')).toBe(true);
  });

  it('falls back to the host clipboard and reports a failure to the caller', async () => {
    vi.stubGlobal('navigator', { clipboard: { writeText: vi.fn(async () => Promise.reject(new Error('denied'))) } });
    const host = installMockHost('main', {
      write_clipboard: (args) => {
        if (args.text === 'bad') throw new Error('host refused');
      },
    });
    const onError = vi.fn();
    const { result } = renderHook(() => useCopyToClipboard());
    await act(() => result.current.copy('good', 'k'));
    expect(host.callsOf('write_clipboard')).toEqual([{ text: 'good' }]);
    await act(() => result.current.copy('bad', 'k2', onError));
    expect(onError).toHaveBeenCalledTimes(1);
    expect(result.current.copiedKey).toBe('k');
  });
});

describe('AppButton', () => {
  it('a disabled button ignores clicks; the type is button unless asked', () => {
    const onClick = vi.fn();
    render(
      <>
        <AppButton disabled onClick={onClick}>
          off
        </AppButton>
        <AppButton type="submit">send</AppButton>
      </>,
    );
    fireEvent.click(screen.getByText('off'));
    expect(onClick).not.toHaveBeenCalled();
    expect(screen.getByText('off').getAttribute('type')).toBe('button');
    expect(screen.getByText('send').getAttribute('type')).toBe('submit');
  });
});

describe('highlight flash', () => {
  it('flashing an element twice shows one ring, gone 1,800 ms after the second call', () => {
    vi.useFakeTimers();
    stubMatchMedia();
    render(
      <>
        <div data-testid="target">x</div>
        <HighlightFlashOverlay />
      </>,
    );
    const target = screen.getByTestId('target');
    const rings = () => document.querySelectorAll('.vl-flash-ring').length;
    act(() => void flashHighlight(target));
    act(() => void vi.advanceTimersByTime(1_000));
    act(() => void flashHighlight(target, { tone: 'warning' }));
    expect(rings()).toBe(1);
    expect(document.querySelector('.vl-flash-ring--warning')).not.toBeNull();
    act(() => void vi.advanceTimersByTime(1_700));
    expect(rings()).toBe(1);
    act(() => void vi.advanceTimersByTime(100));
    expect(rings()).toBe(0);
  });

  it('draws without animation when reduced motion is asked for', () => {
    stubMatchMedia((query) => query.includes('reduce'));
    render(
      <>
        <div data-testid="target">x</div>
        <HighlightFlashOverlay />
      </>,
    );
    act(() => void flashHighlight(screen.getByTestId('target'), { padding: 6 }));
    expect(document.querySelector('.vl-flash-ring--still')).not.toBeNull();
  });
});

describe('popup position lock', () => {
  // The lock window runs on fake time so a busy machine cannot close it early.
  beforeEach(() => vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] }));
  afterEach(() => vi.useRealTimers());

  async function mutationsSettle() {
    await act(async () => {
      await Promise.resolve();
    });
  }

  it('keeps the first position against small changes and lets real moves through', async () => {
    installRadixPopperPositionLock();
    const wrapper = document.createElement('div');
    wrapper.setAttribute('data-radix-popper-content-wrapper', '');
    wrapper.style.transform = 'translate(0px, -200%)';
    document.body.appendChild(wrapper);
    await mutationsSettle();

    wrapper.style.transform = 'translate(100px, 50px)';
    await mutationsSettle();
    wrapper.style.transform = 'translate(103px, 50px)';
    await mutationsSettle();
    expect(wrapper.style.transform).toBe('translate(100px, 50px)');

    wrapper.style.transform = 'translate(110px, 50px)';
    await mutationsSettle();
    expect(wrapper.style.transform).toBe('translate(110px, 50px)');

    vi.advanceTimersByTime(220);
    wrapper.style.transform = 'translate(111px, 50px)';
    await mutationsSettle();
    expect(wrapper.style.transform).toBe('translate(111px, 50px)');
    wrapper.remove();
  });
});
