import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';

import { initI18n } from '../../shell/i18n';
import { ExecutableBar, type BarExecutable } from './ExecutableBar';

beforeAll(() => initI18n('en'));

let resize: (() => void) | null = null;

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  resize = null;
});

const executables = (prefix: string, n: number): BarExecutable[] =>
  Array.from({ length: n }, (_, i) => ({ id: `${prefix}${i}`, executableId: `${prefix}${i}`, label: `${prefix}${i}`, icon: 'Copy', execute: () => undefined }));

const shownIds = () => [...document.querySelectorAll('[data-executable-id]')].map((b) => b.getAttribute('data-executable-id'));

describe('ExecutableBar', () => {
  it('shows built-in executables before extension ones, all of them without auto-collapse', () => {
    render(<ExecutableBar builtinExecutables={executables('b', 2)} extensionExecutables={executables('e', 2)} />);
    expect(shownIds()).toEqual(['b0', 'b1', 'e0', 'e1']);
    expect(screen.queryByRole('button', { name: 'More actions' })).toBeNull();
  });

  it('folds what does not fit a 100 px bar of 24 px buttons into the overflow popup', () => {
    vi.stubGlobal(
      'ResizeObserver',
      class {
        constructor(callback: () => void) {
          resize = callback;
        }
        observe() {}
        disconnect() {}
      },
    );
    vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockReturnValue({ width: 100 } as DOMRect);
    render(<ExecutableBar builtinExecutables={executables('b', 6)} size="md" autoCollapse />);
    expect(shownIds()).toHaveLength(6);
    act(() => resize?.());
    expect(shownIds()).toEqual(['b0', 'b1']);
    fireEvent.click(screen.getByRole('button', { name: 'More actions' }));
    expect(shownIds()).toEqual(['b0', 'b1', 'b2', 'b3', 'b4', 'b5']);
    expect(screen.getByRole('menu').hasAttribute('data-capsule-portal')).toBe(true);
  });
});
