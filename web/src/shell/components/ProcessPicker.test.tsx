import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import { initI18n } from '../i18n';
import { installMockHost } from '../testing/mock-transport';
import { executableName, ProcessPicker } from './ProcessPicker';

beforeAll(() => initI18n('en'));
afterEach(cleanup);

function Harness({ initial = [] as string[] }) {
  const [tags, setTags] = useState(initial);
  return (
    <>
      <ProcessPicker tags={tags} onChange={setTags} emptyLabel="none yet" />
      <output data-testid="tags">{tags.join('|')}</output>
    </>
  );
}

const tags = () => screen.getByTestId('tags').textContent;

// An answer the test releases when it wants.
function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

describe('ProcessPicker', () => {
  it('adds a typed name once, trimmed, and removes every equal entry', () => {
    installMockHost();
    render(<Harness initial={['a', 'a']} />);
    const input = screen.getByPlaceholderText('Add a process name');
    fireEvent.change(input, { target: { value: '  Editor  ' } });
    fireEvent.keyDown(input, { key: 'Enter' });
    expect(tags()).toBe('a|a|Editor');
    fireEvent.change(input, { target: { value: 'Editor' } });
    fireEvent.click(screen.getByText('Add'));
    expect(tags()).toBe('a|a|Editor');
    expect(screen.getByText('Add').hasAttribute('disabled')).toBe(true);
    fireEvent.click(screen.getAllByLabelText('Delete a')[0]);
    expect(tags()).toBe('Editor');
  });

  it('shows the empty label without names', () => {
    installMockHost();
    render(<Harness />);
    expect(screen.getByText('none yet')).toBeTruthy();
  });

  it('browses without an extension filter and adds the lower-cased file name', async () => {
    const host = installMockHost('main', { 'plugin:dialog|open': () => '/opt/Tools/MyEditor' });
    render(<Harness />);
    fireEvent.click(screen.getByText('Browse…'));
    await waitFor(() => expect(tags()).toBe('myeditor'));
    expect(host.callsOf('plugin:dialog|open')[0].filters).toBeUndefined();
    // The chooser carries its own title, not the program's name.
    expect(host.callsOf('plugin:dialog|open')[0].title).toBe('Choose an application');
    expect(executableName('C:\\Apps\\Tool.EXE')).toBe('tool.exe');
  });

  it('lists running apps with icons loaded one at a time and adds a name as listed', async () => {
    const host = installMockHost('main', {
      list_running_processes: () => [
        { name: 'Bash', exe_path: '/usr/bin/bash' },
        { name: 'kworker' },
        { name: 'sleep', exe_path: '/usr/bin/sleep' },
      ],
      get_process_icon: ({ path }) => (path === '/usr/bin/bash' ? 'QkFTSA==' : null),
    });
    render(<Harness />);
    fireEvent.click(screen.getByText('Pick from running apps'));
    await waitFor(() => expect(screen.getByText('Bash')).toBeTruthy());
    await waitFor(() => expect(host.callsOf('get_process_icon')).toEqual([{ path: '/usr/bin/bash' }, { path: '/usr/bin/sleep' }]));
    await waitFor(() => expect(document.querySelector('img')?.getAttribute('src')).toBe('data:image/png;base64,QkFTSA=='));
    expect(document.activeElement).toBe(screen.getByPlaceholderText('Search running applications'));
    fireEvent.change(screen.getByPlaceholderText('Search running applications'), { target: { value: 'xyz' } });
    expect(screen.getByText('No matching application')).toBeTruthy();
    fireEvent.change(screen.getByPlaceholderText('Search running applications'), { target: { value: 'BA' } });
    fireEvent.click(screen.getByText('Bash'));
    expect(tags()).toBe('Bash');
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('a new search stops the old icon loop and keeps the icons loaded', async () => {
    const first = deferred<string | null>();
    const host = installMockHost('main', {
      list_running_processes: () => [
        { name: 'alpha', exe_path: '/a' },
        { name: 'beta', exe_path: '/b' },
        { name: 'gamma', exe_path: '/g' },
      ],
    });
    host.handle('get_process_icon', ({ path }) => (path === '/a' ? first.promise : 'R0FNTUE='));
    render(<Harness />);
    fireEvent.click(screen.getByText('Pick from running apps'));
    await waitFor(() => expect(host.callsOf('get_process_icon')).toEqual([{ path: '/a' }]));
    fireEvent.change(screen.getByPlaceholderText('Search running applications'), { target: { value: 'gam' } });
    await act(async () => first.resolve('QUxQSEE='));
    await waitFor(() => expect(host.callsOf('get_process_icon').map((a) => a.path)).toEqual(['/a', '/g']));
    // The stale loop never asked for beta.
    expect(host.callsOf('get_process_icon').some((a) => a.path === '/b')).toBe(false);
  });

  it('a failed listing keeps the earlier list', async () => {
    let fail = false;
    installMockHost('main', {
      list_running_processes: () => {
        if (fail) throw new Error('no snapshot');
        return [{ name: 'first' }];
      },
    });
    render(<Harness />);
    fireEvent.click(screen.getByText('Pick from running apps'));
    await waitFor(() => expect(screen.getByText('first')).toBeTruthy());
    fireEvent.click(screen.getByLabelText('Close'));
    fail = true;
    fireEvent.click(screen.getByText('Pick from running apps'));
    await waitFor(() => expect(screen.getByText('first')).toBeTruthy());
  });
});
