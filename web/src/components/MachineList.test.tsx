import { act, fireEvent, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { apiCreateSession, apiListMachines, type MachineInfo } from '../lib/api';
import { useAuthStore } from '../stores/authStore';
import { useSessionStore } from '../stores/sessionStore';
import { renderPage, resetStores, signIn } from '../test/renderPage';

vi.mock('../lib/api', async () => (await import('../test/apiMock')).fakeApi());

const listMachines = vi.mocked(apiListMachines);
const createSession = vi.mocked(apiCreateSession);

function machine(id: string, name: string, is_online: boolean, extra: Partial<MachineInfo> = {}): MachineInfo {
  return { id, machine_name: name, os_info: 'Linux', is_online, last_seen: null, ...extra };
}

const fleet = [
  machine('m1', 'Attic server', false, { last_seen: '2025-03-07T09:41:05Z' }),
  machine('m2', 'Desk PC', true, { os_info: 'Windows 11' }),
  machine('m3', 'Lab box', false),
  machine('m4', 'Laptop', true, { os_info: null }),
  machine('m5', 'Studio', false),
];

const rows = () => screen.queryAllByTestId('machine-row');
const rowNames = () => rows().map((row) => row.querySelector('.truncate')!.textContent);

beforeEach(() => {
  resetStores();
  signIn('http://server:1');
  listMachines.mockReset();
  createSession.mockReset();
});

afterEach(() => {
  vi.useRealTimers();
});

describe('machine list screen', () => {
  it('shows online machines first, in server order, with the whole-list count', async () => {
    listMachines.mockResolvedValue(fleet);
    renderPage();
    await waitFor(() => expect(rows()).toHaveLength(5));
    expect(listMachines).toHaveBeenCalledWith('http://server:1', 'tok');
    expect(rowNames()).toEqual(['Desk PC', 'Laptop', 'Attic server', 'Lab box', 'Studio']);
    expect(screen.getByText('2 of 5 online')).toBeInTheDocument();

    const [desk, laptop, attic, lab] = rows();
    expect(within(desk).getByText('Windows 11')).toBeInTheDocument();
    expect(within(desk).getByText('Online')).toBeInTheDocument();
    expect(within(laptop).getByText('Unknown OS')).toBeInTheDocument();
    expect(
      within(attic).getByText(`Linux · Last seen ${new Date('2025-03-07T09:41:05Z').toLocaleDateString()}`),
    ).toBeInTheDocument();
    expect(within(attic).getByText('Offline')).toBeInTheDocument();
    expect(within(lab).getByText('Linux')).toBeInTheDocument();
  });

  it('filters by name as the user types, leaving the count line alone', async () => {
    const user = userEvent.setup();
    listMachines.mockResolvedValue(fleet);
    renderPage();
    await waitFor(() => expect(rows()).toHaveLength(5));

    await user.type(screen.getByPlaceholderText('Search machines...'), 'LA');
    expect(rowNames()).toEqual(['Laptop', 'Lab box']);
    expect(screen.getByText('2 of 5 online')).toBeInTheDocument();

    await user.type(screen.getByPlaceholderText('Search machines...'), 'zzz');
    expect(rows()).toHaveLength(0);
    expect(screen.queryByText('No computers added yet')).toBeNull();
    expect(screen.getByText('2 of 5 online')).toBeInTheDocument();
  });

  it('shows the empty state for an empty list', async () => {
    listMachines.mockResolvedValue([]);
    renderPage();
    expect(await screen.findByText('No computers added yet')).toBeInTheDocument();
    expect(screen.getByText('0 of 0 online')).toBeInTheDocument();
    expect(
      screen.getByText('Once installed, your computer will appear here automatically'),
    ).toBeInTheDocument();
  });

  it('fetches at once and every 10 seconds while shown, and stops when left', async () => {
    vi.useFakeTimers();
    listMachines.mockResolvedValue(fleet);
    const page = renderPage();
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(listMachines).toHaveBeenCalledTimes(1);
    await act(() => vi.advanceTimersByTimeAsync(9999));
    expect(listMachines).toHaveBeenCalledTimes(1);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(listMachines).toHaveBeenCalledTimes(2);

    page.unmount();
    await act(() => vi.advanceTimersByTimeAsync(30000));
    expect(listMachines).toHaveBeenCalledTimes(2);
  });

  it('starts the timer afresh with the new token when the token changes', async () => {
    vi.useFakeTimers();
    listMachines.mockResolvedValue(fleet);
    renderPage();
    await act(() => vi.advanceTimersByTimeAsync(6000));
    act(() => useAuthStore.getState().login('tok2', 'u1', 'alice'));
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(listMachines).toHaveBeenLastCalledWith('http://server:1', 'tok2');
    expect(listMachines).toHaveBeenCalledTimes(2);
    await act(() => vi.advanceTimersByTimeAsync(9999));
    expect(listMachines).toHaveBeenCalledTimes(2);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(listMachines).toHaveBeenCalledTimes(3);
  });

  it('keeps the last list and logs a failed fetch', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    useSessionStore.setState({ machines: fleet });
    listMachines.mockRejectedValue('Failed to fetch machines');
    renderPage();
    expect(rows()).toHaveLength(5); // the previous list shows at once
    await waitFor(() => expect(error).toHaveBeenCalledWith('Failed to fetch machines:', 'Failed to fetch machines'));
    expect(rows()).toHaveLength(5);
  });

  it('spins and disables the refresh button while a fetch runs, and refreshes on click', async () => {
    const user = userEvent.setup();
    let answer!: (machines: MachineInfo[]) => void;
    listMachines.mockReturnValueOnce(new Promise((resolve) => (answer = resolve)));
    renderPage();
    const refresh = screen.getByRole('button', { name: 'Refresh' });
    expect(refresh).toBeDisabled();
    expect(refresh.querySelector('svg')).toHaveClass('animate-spin');

    await act(async () => answer([]));
    await waitFor(() => expect(refresh).toBeEnabled());
    expect(refresh.querySelector('svg')).not.toHaveClass('animate-spin');

    listMachines.mockResolvedValue(fleet);
    await user.click(refresh);
    await waitFor(() => expect(rows()).toHaveLength(5));
    expect(listMachines).toHaveBeenCalledTimes(2);
  });

  it('opens a session on an online machine and moves to its address', async () => {
    const user = userEvent.setup();
    listMachines.mockResolvedValue(fleet);
    createSession.mockResolvedValue({ session_id: 's-42' });
    renderPage();
    await waitFor(() => expect(rows()).toHaveLength(5));
    await user.click(within(rows()[0]).getByText('Desk PC'));

    expect(createSession).toHaveBeenCalledWith('http://server:1', 'tok', 'm2');
    await waitFor(() => expect(screen.getByTestId('address')).toHaveTextContent('/session/m2?sessionId=s-42'));
    expect(screen.getByTestId('session-view')).toBeInTheDocument();
    expect(screen.queryByText('My Computers')).toBeNull();
  });

  it('creates one session for a double click, and allows another connect after a failed one', async () => {
    const user = userEvent.setup();
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    listMachines.mockResolvedValue(fleet);
    let answer: (value: { session_id: string }) => void = () => {};
    createSession.mockRejectedValueOnce('Machine is offline');
    createSession.mockImplementationOnce(() => new Promise((resolve) => (answer = resolve)));
    renderPage();
    await waitFor(() => expect(rows()).toHaveLength(5));

    await user.click(rows()[0]);
    await waitFor(() => expect(error).toHaveBeenCalledWith('Failed to create session:', 'Machine is offline'));
    await user.dblClick(rows()[0]);
    expect(createSession).toHaveBeenCalledTimes(2);
    act(() => answer({ session_id: 's-7' }));
    await waitFor(() => expect(screen.getByTestId('address')).toHaveTextContent('/session/m2?sessionId=s-7'));
    expect(createSession).toHaveBeenCalledTimes(2);
  });

  it('ignores clicks on offline machines', async () => {
    listMachines.mockResolvedValue(fleet);
    renderPage();
    await waitFor(() => expect(rows()).toHaveLength(5));
    fireEvent.click(rows()[2]);
    expect(createSession).not.toHaveBeenCalled();
  });

  it("forgets the list on sign-out, so the next account never sees the previous account's machines", async () => {
    const user = userEvent.setup();
    listMachines.mockResolvedValue(fleet);
    renderPage();
    await waitFor(() => expect(rows()).toHaveLength(5));
    await user.click(screen.getByRole('button', { name: 'Sign out' }));
    expect(useAuthStore.getState().token).toBeNull();
    expect(useSessionStore.getState().machines).toEqual([]);

    // The next account's first fetch has not answered yet: its list is empty, not the old one.
    listMachines.mockReturnValue(new Promise(() => {}));
    act(() => useAuthStore.getState().login('tok-bob', 'u2', 'bob'));
    await waitFor(() => expect(listMachines).toHaveBeenLastCalledWith('http://server:1', 'tok-bob'));
    expect(rows()).toHaveLength(0);
  });

  it('stays on the list and logs a failed connect', async () => {
    const user = userEvent.setup();
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    listMachines.mockResolvedValue(fleet);
    createSession.mockRejectedValue('Machine is offline');
    renderPage();
    await waitFor(() => expect(rows()).toHaveLength(5));
    await user.click(rows()[1]);
    await waitFor(() => expect(error).toHaveBeenCalledWith('Failed to create session:', 'Machine is offline'));
    expect(screen.getByTestId('address')).toHaveTextContent(/^\/$/);
    expect(rows()).toHaveLength(5);
  });
});

describe('machine list connect progress and failures', () => {
  it('shows progress on the clicked row and the failure in words', async () => {
    const user = userEvent.setup();
    vi.spyOn(console, 'error').mockImplementation(() => {});
    listMachines.mockResolvedValue(fleet);
    let fail: (reason: string) => void = () => {};
    createSession.mockImplementationOnce(() => new Promise((_resolve, reject) => (fail = reject)));
    renderPage();
    await waitFor(() => expect(rows()).toHaveLength(5));

    await user.click(rows()[1]);
    expect(within(rows()[1]).getByTestId('row-connecting')).toHaveTextContent('Connecting...');
    expect(rows()[1]).toHaveAttribute('aria-busy', 'true');
    expect(within(rows()[0]).queryByTestId('row-connecting')).toBeNull();

    await act(async () => fail('Machine is offline'));
    expect(screen.getByRole('alert')).toHaveTextContent('Could not connect to Laptop: Machine is offline');
    expect(screen.queryByTestId('row-connecting')).toBeNull();
    expect(screen.getByTestId('address')).toHaveTextContent(/^\/$/);
  });

  it('abandons a create_session not answered after 15 s: the row is clickable again and says why', async () => {
    vi.useFakeTimers();
    vi.spyOn(console, 'error').mockImplementation(() => {});
    listMachines.mockResolvedValue(fleet);
    let late: (value: { session_id: string }) => void = () => {};
    createSession.mockImplementationOnce(() => new Promise((resolve) => (late = resolve)));
    renderPage();
    await act(() => vi.advanceTimersByTimeAsync(0));
    fireEvent.click(rows()[0]);
    await act(() => vi.advanceTimersByTimeAsync(14_999));
    expect(screen.getByTestId('row-connecting')).toBeInTheDocument();
    expect(screen.queryByRole('alert')).toBeNull();

    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(screen.queryByTestId('row-connecting')).toBeNull();
    expect(screen.getByRole('alert')).toHaveTextContent('Could not connect to Desk PC: The server did not answer within 15 s');

    // The abandoned call's late answer moves nowhere; a new click connects.
    await act(async () => late({ session_id: 's-late' }));
    expect(screen.getByTestId('address')).toHaveTextContent(/^\/$/);
    createSession.mockResolvedValueOnce({ session_id: 's-8' });
    fireEvent.click(rows()[0]);
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(screen.getByTestId('address')).toHaveTextContent('/session/m2?sessionId=s-8');
  });
});

describe('machine list after sign-out', () => {
  it("drops the previous account's late list_machines answer", async () => {
    const user = userEvent.setup();
    let answer: (machines: MachineInfo[]) => void = () => {};
    listMachines.mockImplementationOnce(() => new Promise((resolve) => (answer = resolve)));
    renderPage();
    await user.click(screen.getByRole('button', { name: 'Sign out' }));
    await act(async () => answer(fleet));
    expect(useSessionStore.getState().machines).toEqual([]);

    listMachines.mockReturnValue(new Promise(() => {}));
    act(() => useAuthStore.getState().login('tok-bob', 'u2', 'bob'));
    await waitFor(() => expect(listMachines).toHaveBeenLastCalledWith('http://server:1', 'tok-bob'));
    expect(rows()).toHaveLength(0);
  });

  it("drops the previous account's late create_session answer: no session screen for the next account", async () => {
    const user = userEvent.setup();
    listMachines.mockResolvedValue(fleet);
    let answer: (value: { session_id: string }) => void = () => {};
    createSession.mockImplementationOnce(() => new Promise((resolve) => (answer = resolve)));
    renderPage();
    await waitFor(() => expect(rows()).toHaveLength(5));
    await user.click(rows()[0]);
    await user.click(screen.getByRole('button', { name: 'Sign out' }));
    act(() => useAuthStore.getState().login('tok-bob', 'u2', 'bob'));
    await act(async () => answer({ session_id: 's-alice' }));
    expect(screen.getByTestId('address')).toHaveTextContent(/^\/$/);
    expect(screen.getByText('My Computers')).toBeInTheDocument();
  });
});
