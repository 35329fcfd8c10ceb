import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { Copy } from 'lucide-react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ActionRow, type ActionButton } from './ActionRow';

afterEach(cleanup);

const buttons = (n: number): ActionButton[] => Array.from({ length: n }, (_, i) => ({ id: `b${i}`, label: `Button ${i}`, icon: Copy }));

describe('action row', () => {
  it('shows what fits and folds the rest into the overflow menu', () => {
    const onSelect = vi.fn();
    render(<ActionRow actions={buttons(5)} onSelect={onSelect} measure={{ rowWidth: 100, buttonWidth: 24, overflowWidth: 24, gap: 4 }} />);
    expect(screen.getByRole('button', { name: 'Button 1' })).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Button 2' })).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'More actions' }));
    fireEvent.click(screen.getByRole('button', { name: 'Button 4' }));
    expect(onSelect).toHaveBeenCalledWith('b4');
  });

  it('a disabled button with a context menu opens it and ignores clicks', () => {
    const onSelect = vi.fn();
    const onContextMenu = vi.fn();
    render(
      <ActionRow
        actions={[{ id: 'x', label: 'Executable', icon: Copy, disabled: true, contextMenuAvailable: true }]}
        onSelect={onSelect}
        onContextMenu={onContextMenu}
        autoCollapse={false}
      />,
    );
    const button = screen.getByRole('button', { name: 'Executable' });
    fireEvent.click(button);
    fireEvent.contextMenu(button, { clientX: 5, clientY: 6 });
    fireEvent.keyDown(button, { key: 'F10', shiftKey: true });
    expect(onSelect).not.toHaveBeenCalled();
    expect(onContextMenu).toHaveBeenCalledTimes(2);
    expect(onContextMenu.mock.calls[0]).toEqual(['x', { x: 5, y: 6 }]);
  });
});
