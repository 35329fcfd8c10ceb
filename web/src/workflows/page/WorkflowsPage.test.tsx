import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { storeGet } from '../../shell/store';
import type { Workflow } from '../types';
import { WorkflowsPage } from './WorkflowsPage';
import { useWorkflowPageSetup } from '../__fixtures__/pageSetup';

const props = { tab: null, onTabChange: () => {}, meta: null, requestSerial: 0 };

useWorkflowPageSetup();

describe('workflows page', () => {
  it('refuses a nameless workflow, warns about a missing source, and saves once named', async () => {
    render(<WorkflowsPage {...props} />);
    fireEvent.click(await screen.findByTestId('workflow-new'));
    fireEvent.change(screen.getByTestId('workflow-add-step'), { target: { value: 'app:translation/translate' } });
    expect(await screen.findByText('Add an input source step first, such as Get Text or Read Clipboard')).toBeTruthy();
    fireEvent.click(screen.getByTestId('workflow-save'));
    expect(await screen.findByText('Name is required')).toBeTruthy();
    expect(storeGet('workflows.definitions')).toEqual([]);
    fireEvent.change(screen.getByTestId('workflow-name'), { target: { value: 'Translate it' } });
    fireEvent.click(screen.getByTestId('workflow-save'));
    await waitFor(() => expect((storeGet('workflows.definitions') as Workflow[]).map((w) => w.label)).toEqual(['Translate it']));
    const [saved] = storeGet('workflows.definitions') as Workflow[];
    expect(saved.nodes).toMatchObject([{ nodeType: 'step', executableId: 'app:translation/translate' }]);
    expect(await screen.findByTestId('workflow-row')).toBeTruthy();
  });

  it('builds read clipboard, change case and copy from the picker with the uppercase default', async () => {
    render(<WorkflowsPage {...props} />);
    fireEvent.click(await screen.findByTestId('workflow-new'));
    fireEvent.change(screen.getByTestId('workflow-name'), { target: { value: 'Shout' } });
    for (const id of ['app:workflow/source/read-clipboard', 'app:text/change-case', 'app:core/copy']) {
      fireEvent.change(screen.getByTestId('workflow-add-step'), { target: { value: id } });
    }
    fireEvent.click(screen.getByTestId('workflow-save'));
    await waitFor(() => expect(storeGet('workflows.definitions')).toHaveLength(1));
    const [saved] = storeGet('workflows.definitions') as Workflow[];
    expect(saved.nodes.map((n) => ('executableId' in n ? [n.executableId, n.params] : null))).toEqual([
      ['app:workflow/source/read-clipboard', undefined],
      ['app:text/change-case', { type: 'uppercase' }],
      ['app:core/copy', undefined],
    ]);
  });
});
