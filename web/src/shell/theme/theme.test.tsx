import { act, cleanup, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from '../../host';
import { storeSet } from '../store';
import { stubMatchMedia } from '../testing/dom-stubs';
import { startShellHost } from '../testing/shell-host';
import { ThemeProvider, useTheme } from './index';

let prefersDark = false;
let theme: ReturnType<typeof useTheme> | null = null;

function Probe() {
  theme = useTheme();
  return null;
}

beforeEach(async () => {
  prefersDark = false;
  stubMatchMedia((query) => query.includes('dark') && prefersDark);
  await startShellHost();
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  setTransport(null);
});

describe('ThemeProvider', () => {
  it('puts the mode class and colour theme on the root and follows the stored values', async () => {
    const root = document.documentElement;
    prefersDark = true;
    render(
      <ThemeProvider>
        <Probe />
      </ThemeProvider>,
    );
    expect(root.classList.contains('dark')).toBe(true);
    expect(root.getAttribute('data-theme')).toBe('liquid-glass');

    prefersDark = false;
    await act(() => theme!.setMode('light'));
    expect(root.classList.contains('light')).toBe(true);
    expect(root.classList.contains('dark')).toBe(false);

    await act(() => storeSet('app.themeMode', 'system'));
    expect(root.classList.contains('light')).toBe(true);
    await act(() => theme!.setTheme('classic'));
    expect(root.getAttribute('data-theme')).toBe('classic');
  });
});
