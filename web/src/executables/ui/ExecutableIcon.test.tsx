import { fireEvent, render, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';

import { lucideIconNames } from '../../../scripts/lucide-icon-names.mjs';
import { PRESET_WORKFLOWS } from '../../workflows/presets';
import { BUILTIN_DECLARATIONS } from '../builtins';
import { ExecutableIcon, ExecutableIconWithBadge, lucideIconName } from './ExecutableIcon';
import { readyIconDrawing } from './icon-drawings';
import { CHOOSABLE_ICONS, namedIconOf, resetIconMemoryForTests } from './icon-text';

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

describe('icons beyond those every page has at hand', () => {
  it('draws an empty square of the icon size first, then the icon once the whole set has loaded', async () => {
    const { container } = render(<ExecutableIcon icon="anchor" size={20} />);
    expect(container.textContent).toBe('');
    await waitFor(() => expect(container.querySelector('svg')).not.toBeNull());
    expect(container.querySelector('svg')?.getAttribute('width')).toBe('20');
  });

  it('has at hand every choosable icon and every icon of the built-in actions and preset workflows', () => {
    const icons = [...CHOOSABLE_ICONS, ...BUILTIN_DECLARATIONS.map((d) => d.icon), ...PRESET_WORKFLOWS.map((w) => w.icon)];
    const missing = icons
      .filter((icon): icon is string => typeof icon === 'string' && icon !== 'SelectAllKey')
      .map((icon) => namedIconOf(icon) ?? lucideIconName(icon) ?? icon)
      .filter((name) => !readyIconDrawing(name));
    expect(missing).toEqual([]);
  });
});

describe('the list of lucide icon names', () => {
  it('keeps icons and their aliases, and leaves out the library helpers and the duplicate spellings', () => {
    const icon = { render: () => null };
    const names = lucideIconNames({ Anchor: icon, Code2: icon, AnchorIcon: icon, LucideAnchor: icon, createLucideIcon: () => null, icons: {}, Version: '1' });
    expect(names).toEqual(['Anchor', 'Code2']);
  });
});
