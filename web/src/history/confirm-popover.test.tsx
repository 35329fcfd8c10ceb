import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { initI18n } from '../shell/i18n';
import { ConfirmPopover } from './ConfirmPopover';

beforeAll(() => initI18n('en'));
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

/** Boxes on the page: the clipping list starts at x = 100; the panel, hanging left of its button, starts at `panelLeft`. */
function layout(panelLeft: number) {
  vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
    const left = this.classList.contains('vl-popover') ? panelLeft : this.dataset.testid === 'list' ? 100 : 0;
    return { left, right: left + 220, top: 0, bottom: 40, width: 220, height: 40, x: left, y: 0, toJSON: () => ({}) } as DOMRect;
  });
}

describe('the delete confirmation', () => {
  it.each([
    ['opens to the right where hanging left would cut it off', 40, { left: '0px', right: 'auto' }],
    ['hangs to the left of its button where there is room', 160, { left: '', right: '' }],
  ])('%s', (_name, panelLeft, expected) => {
    layout(panelLeft);
    render(
      <div data-testid="list" style={{ overflow: 'auto' }}>
        <ConfirmPopover title="Delete this entry?" destructive onConfirm={() => undefined}>
          {(open) => (
            <button type="button" onClick={open}>
              Delete
            </button>
          )}
        </ConfirmPopover>
      </div>,
    );
    fireEvent.click(screen.getByRole('button', { name: 'Delete' }));
    const dialog = screen.getByRole('dialog', { name: 'Delete this entry?' });
    expect({ left: dialog.style.left, right: dialog.style.right }).toEqual(expected);
  });
});
