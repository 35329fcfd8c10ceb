import { describe, expect, it } from 'vitest';
import { resolveIconReference } from '../../executables/ui/icon-text';
import { builtinIconDescriptor } from './icons';

describe('built-in icons without the built-ins', () => {
  it('give each built-in its icon file as a data address, and nothing for another extension', () => {
    const icon = builtinIconDescriptor('extension:official/velnor.apertium')?.icon ?? '';
    expect(icon.startsWith('data:image/svg+xml;base64,')).toBe(true);
    expect(atob(icon.slice(icon.indexOf(',') + 1))).toContain('<svg');
    expect(builtinIconDescriptor('extension:community/someone.else')).toBeNull();
  });

  it('resolve the icon reference a result card draws, where no catalogue knows the extension', () => {
    const drawn = resolveIconReference('extension:official/velnor.dictd#icon', { lookup: (id) => builtinIconDescriptor(id), warn: false });
    expect(typeof drawn === 'string' && drawn.startsWith('data:image/svg+xml;base64,')).toBe(true);
  });
});
