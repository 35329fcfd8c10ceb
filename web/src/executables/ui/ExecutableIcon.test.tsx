import { fireEvent, render } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';

import { ExecutableIcon, ExecutableIconWithBadge } from './ExecutableIcon';
import { resetIconMemoryForTests } from './icon-text';

afterEach(() => resetIconMemoryForTests());

describe('ExecutableIcon', () => {
  it('draws the fallback at once for a file image that failed before on the page', () => {
    const first = render(<ExecutableIcon icon="file:///missing.png" fallbackIcon="Ab" />);
    fireEvent.error(first.container.querySelector('img')!);
    expect(first.container.textContent).toBe('Ab');
    const second = render(<ExecutableIcon icon="file:///missing.png" fallbackIcon="Ab" />);
    expect(second.container.querySelector('img')).toBeNull();
    expect(second.container.textContent).toBe('Ab');
  });

  it('draws the same named icon with or without the prefix, and a badge at the corner', () => {
    const plain = render(<ExecutableIcon icon="Copy" />).container.innerHTML;
    expect(render(<ExecutableIcon icon="lucide:Copy" />).container.innerHTML).toBe(plain);
    const badged = render(<ExecutableIconWithBadge icon="Globe" badgeIcon="Star" badgeSize="md" warning />);
    expect(badged.getByTestId('executable-icon-badge').querySelector('svg')?.getAttribute('width')).toBe('12');
  });
});

describe('icons of the program\'s own actions', () => {
  // Save to Library, Remove Line Breaks and Show Capsule use lucide icons outside the choosable set.
  it.each(['BookmarkPlus', 'Eraser', 'PanelTopOpen', 'bookmark-plus', 'lucide:Eraser'])('draws %s as an icon, not as letters', (icon) => {
    const { container } = render(<ExecutableIcon icon={icon} />);
    expect(container.querySelector('svg')).not.toBeNull();
    expect(container.textContent).toBe('');
  });

  it.each(['X', 'Ok', 'NotAnIconName', '★'])('keeps %s a glyph', (icon) => {
    const { container } = render(<ExecutableIcon icon={icon} />);
    expect(container.querySelector('svg')).toBeNull();
    expect(container.textContent).toBe(Array.from(icon).slice(0, 2).join(''));
  });
});
