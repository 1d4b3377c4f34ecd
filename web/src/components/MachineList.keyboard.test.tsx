import { screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it, vi } from 'vitest';

import { apiCreateSession, apiListMachines, type MachineInfo } from '../lib/api';
import { useAuthStore } from '../stores/authStore';
import { MACHINE_MARKS_KEY } from '../stores/machineMarksStore';
import { renderPage, resetStores, signIn } from '../test/renderPage';

vi.mock('../lib/api', async () => (await import('../test/apiMock')).fakeApi());

const listMachines = vi.mocked(apiListMachines);
const createSession = vi.mocked(apiCreateSession);

function machine(id: string, name: string, is_online: boolean): MachineInfo {
  return { id, machine_name: name, os_info: 'Linux', is_online, last_seen: null };
}

const fleet = [
  machine('m1', 'Attic server', false),
  machine('m2', 'Desk PC', true),
  machine('m3', 'Lab box', true),
  machine('m4', 'Laptop', true),
];

const rows = () => screen.queryAllByTestId('machine-row');
const rowNames = () => rows().map((row) => row.querySelector('.truncate')!.textContent);
const search = () => screen.getByRole('textbox', { name: 'Search machines' });

beforeEach(() => {
  resetStores();
  signIn('http://server:1');
  listMachines.mockReset().mockResolvedValue(fleet);
  createSession.mockReset().mockResolvedValue({ session_id: 's-9' });
});

async function showList() {
  const page = renderPage();
  await waitFor(() => expect(rows()).toHaveLength(4));
  return page;
}

describe('machine list from the keyboard', () => {
  it.each([
    ['/', '/'],
    ['Ctrl+F', '{Control>}f{/Control}'],
    ['Cmd+F', '{Meta>}f{/Meta}'],
  ])('%s puts the focus in the search field', async (_name, keys) => {
    const user = userEvent.setup();
    await showList();
    expect(search()).not.toHaveFocus();
    await user.keyboard(keys);
    expect(search()).toHaveFocus();
    // The key that asked for the field is not typed into it.
    expect(search()).toHaveValue('');
  });

  it('"/" typed inside the search field is text', async () => {
    const user = userEvent.setup();
    await showList();
    await user.click(search());
    await user.keyboard('a/b');
    expect(search()).toHaveValue('a/b');
  });

  it('"/", a few letters, Down and Enter connects to the machine found', async () => {
    const user = userEvent.setup();
    await showList();
    await user.keyboard('/lab');
    expect(rowNames()).toEqual(['Lab box']);
    await user.keyboard('{ArrowDown}');
    expect(rows()[0]).toHaveFocus();
    await user.keyboard('{Enter}');
    await waitFor(() => expect(createSession).toHaveBeenCalledWith('http://server:1', 'tok', 'm3'));
    await waitFor(() => expect(screen.getByTestId('address')).toHaveTextContent('/session/m3?sessionId=s-9'));
  });

  it('arrow keys walk every row, offline ones too, and Up from the first goes back to the search field', async () => {
    const user = userEvent.setup();
    await showList();
    await user.keyboard('/{ArrowDown}');
    const visited = [document.activeElement];
    for (let i = 0; i < 4; i++) {
      await user.keyboard('{ArrowDown}');
      visited.push(document.activeElement);
    }
    // The last Down stays on the last row.
    expect(visited).toEqual([rows()[0], rows()[1], rows()[2], rows()[3], rows()[3]]);
    expect(rowNames()[3]).toBe('Attic server');
    await user.keyboard('{ArrowUp}{ArrowUp}{ArrowUp}');
    expect(rows()[0]).toHaveFocus();
    await user.keyboard('{ArrowUp}');
    expect(search()).toHaveFocus();
  });

  it('Enter on an offline row does nothing', async () => {
    const user = userEvent.setup();
    await showList();
    await user.keyboard('/attic{ArrowDown}{Enter}');
    expect(rows()[0]).toHaveFocus();
    expect(createSession).not.toHaveBeenCalled();
  });
});

describe('stars and recent machines', () => {
  it('a star pins the machine to the top, and the marks survive a restart for that account only', async () => {
    const user = userEvent.setup();
    const page = await showList();
    await user.click(screen.getByRole('button', { name: 'Star Attic server' }));
    expect(rowNames()).toEqual(['Attic server', 'Desk PC', 'Lab box', 'Laptop']);
    expect(screen.getByRole('button', { name: 'Remove the star from Attic server' })).toHaveAttribute('aria-pressed', 'true');
    page.unmount();

    // A restart: the stores start empty and read what was kept.
    useAuthStore.setState({ token: null });
    signIn('http://server:1');
    const again = await showList();
    expect(rowNames()).toEqual(['Attic server', 'Desk PC', 'Lab box', 'Laptop']);
    again.unmount();

    // The same user id on another server is another account.
    useAuthStore.setState({ token: null });
    signIn('http://server:2');
    await showList();
    expect(rowNames()).toEqual(['Desk PC', 'Lab box', 'Laptop', 'Attic server']);
  });

  it('"Recent" shows the machines connected to, the latest first', async () => {
    const user = userEvent.setup();
    let page = await showList();
    await user.click(screen.getByRole('button', { name: 'Recent' }));
    expect(screen.getByText('No machine connected to yet')).toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: 'All' }));

    for (const name of ['Laptop', 'Desk PC']) {
      await user.click(screen.getByText(name));
      await waitFor(() => expect(screen.getByTestId('address')).toHaveTextContent('/session/'));
      page.unmount();
      page = await showList();
    }
    await user.click(screen.getByRole('button', { name: 'Recent' }));
    expect(rowNames()).toEqual(['Desk PC', 'Laptop']);
    // The search filters the recent machines as well.
    await user.type(search(), 'lap');
    expect(rowNames()).toEqual(['Laptop']);
  });

  it('keeps the sign-in entry exactly as it was and its own entry under a key of its own', async () => {
    const user = userEvent.setup();
    await showList();
    const before = localStorage.getItem('auth-storage');
    await user.click(screen.getByRole('button', { name: 'Star Laptop' }));
    expect(localStorage.getItem('auth-storage')).toBe(before);
    expect(JSON.parse(localStorage.getItem(MACHINE_MARKS_KEY)!)).toEqual({
      'http://server:1\nu1': { starred: ['m4'], recent: [] },
    });
  });
});

describe('a long machine list', () => {
  it('draws only the rows around the view, keeping the space of the others', async () => {
    const many = Array.from({ length: 300 }, (_, i) => machine(`f${i}`, `Fleet ${String(i).padStart(3, '0')}`, i % 2 === 0));
    listMachines.mockReset().mockResolvedValue(many);
    const user = userEvent.setup();
    renderPage();
    const panel = await screen.findByTestId('machine-panel');
    expect(panel).toHaveAttribute('data-shown', '300');
    expect(rows().length).toBeGreaterThan(10);
    expect(rows().length).toBeLessThan(40);
    const spacer = panel.lastElementChild as HTMLElement;
    expect(spacer).toHaveAttribute('aria-hidden', 'true');
    expect(parseFloat(spacer.style.height)).toBeGreaterThan(200 * 50);
    expect(screen.getByText('150 of 300 online')).toBeInTheDocument();

    await user.type(search(), 'fleet 29');
    expect(rowNames()).toEqual(['Fleet 290', 'Fleet 292', 'Fleet 294', 'Fleet 296', 'Fleet 298', 'Fleet 291', 'Fleet 293', 'Fleet 295', 'Fleet 297', 'Fleet 299']);
    expect(panel.querySelector(':scope > div[aria-hidden="true"]')).toBeNull();
  });
});

