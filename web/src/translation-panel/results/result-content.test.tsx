import { cleanup, render } from '@testing-library/react';
import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import { initI18n } from '../../shell/i18n';
import { ResultContent } from './ResultContent';

beforeAll(() => initI18n('en'));
afterEach(cleanup);

describe('dictionary items in a card', () => {
  it('shows each pronunciation between one pair of slashes, whether the service wrote them or not', () => {
    const { container } = render(
      <ResultContent
        model={{
          isLoading: false,
          items: [
            { type: 'phonetics', items: [{ text: '/haus/' }, { text: 'haʊs' }, { ipa: '/həˈləʊ/' }] },
            { type: 'definitions', items: [{ pos: '', meanings: ['casa'] }, { pos: '', meanings: ['servicio'] }] },
          ],
        }}
      />,
    );
    const readings = [...container.querySelectorAll('.vl-result-phonetics span[style*="monospace"]')].map((e) => e.textContent);
    expect(readings).toEqual(['/haus/', '/haʊs/', '/həˈləʊ/']);
    expect(container.textContent).toContain('casa；servicio');
  });
});
