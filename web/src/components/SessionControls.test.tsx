import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { MemoryRouter, useLocation, useNavigate } from 'react-router';

import { App } from '../App';
import { apiSendInput } from '../lib/api';
import { saveMachinePrefs } from '../lib/session/viewPrefs';
import { resetStores, signIn } from '../test/renderPage';

vi.mock('../lib/api', async () => (await import('../test/apiMock')).fakeApi());

const sendInput = vi.mocked(apiSendInput);

// The page with a way back through its history, as the web view's Back does.
function BackProbe() {
  const navigate = useNavigate();
  const location = useLocation();
  return (
    <>
      <output data-testid="address">{location.pathname + location.search}</output>
      <button type="button" onClick={() => navigate(-1)}>
        Back
      </button>
    </>
  );
}

function renderSession(machineId = 'm2', history: string[] = []) {
  const entries = [...history, `/session/${machineId}?sessionId=s-1`];
  return render(
    <MemoryRouter initialEntries={entries} initialIndex={entries.length - 1}>
      <App />
      <BackProbe />
    </MemoryRouter>,
  );
}

const canvas = () => screen.getByTestId('video-canvas') as HTMLCanvasElement;
// As the first decoded frame does: before it, pointer input has no picture to map onto.
// The box is laid out over the picture: this test's layout has none, so it is given one.
const sizeCanvas = () => {
  canvas().width = 640;
  canvas().height = 360;
  const box = { left: 0, top: 0, right: 640, bottom: 360, width: 640, height: 360, x: 0, y: 0 };
  vi.spyOn(canvas(), 'getBoundingClientRect').mockReturnValue({ ...box, toJSON: () => box });
};
const hex = (bytes: Uint8Array | readonly number[]) => Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');

// Every kind of input the capture turns into a message, over a canvas a decoded frame has sized.
function pressEverything() {
  sizeCanvas();
  fireEvent.mouseMove(canvas(), { clientX: 10, clientY: 10 });
  fireEvent.mouseDown(canvas(), { clientX: 10, clientY: 10, button: 0 });
  fireEvent.mouseUp(canvas(), { clientX: 10, clientY: 10, button: 0 });
  fireEvent.wheel(canvas(), { deltaY: 100 });
  fireEvent.keyDown(window, { code: 'KeyA', key: 'a' });
  fireEvent.keyUp(window, { code: 'KeyA', key: 'a' });
  fireEvent.blur(window);
}

beforeEach(() => {
  resetStores();
  signIn('http://server:1');
  sendInput.mockClear();
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('view only', () => {
  it('sends no input at all while on, and sends again once turned off', async () => {
    saveMachinePrefs('m2', { scaling: 'fit', viewOnly: true });
    renderSession();
    expect(screen.getByTestId('view-only-badge')).toBeInTheDocument();
    pressEverything();
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(sendInput).not.toHaveBeenCalled();

    fireEvent.click(screen.getByRole('button', { name: 'View only on (no input is sent)' }));
    expect(screen.queryByTestId('view-only-badge')).toBeNull();
    sizeCanvas();
    fireEvent.mouseDown(canvas(), { clientX: 10, clientY: 10, button: 0 });
    expect(sendInput).toHaveBeenCalledTimes(1);
  });

  it('lets go of what was held when turned on, then sends no press', () => {
    renderSession();
    sizeCanvas();
    fireEvent.keyDown(window, { code: 'KeyA', key: 'a' });
    fireEvent.mouseDown(canvas(), { clientX: 10, clientY: 10, button: 0 });
    sendInput.mockClear();

    fireEvent.click(screen.getByRole('button', { name: 'View only' }));
    const sent = sendInput.mock.calls.map(([bytes]) => hex(bytes));
    expect(sent).toContain('054100000001'); // A released
    expect(sent.filter((message) => message.startsWith('04')).map((message) => message.slice(12, 14))).toEqual(['02']);

    sendInput.mockClear();
    pressEverything();
    fireEvent.click(screen.getByRole('button', { name: 'Special keys' }));
    fireEvent.click(screen.getByRole('menuitem', { name: 'Ctrl+Alt+Del' }));
    expect(sendInput).not.toHaveBeenCalled();
  });

  it('is remembered for each machine on its own', () => {
    const first = renderSession('m2');
    fireEvent.click(screen.getByRole('button', { name: 'View only' }));
    pressEverything();
    expect(sendInput).not.toHaveBeenCalled();
    first.unmount();

    const again = renderSession('m2');
    expect(screen.getByTestId('session-view').dataset.viewOnly).toBe('true');
    again.unmount();
    renderSession('m4');
    expect(screen.getByTestId('session-view').dataset.viewOnly).toBe('false');
  });
});

describe('scaling', () => {
  it('switches between Fit, 1:1 and Fill and remembers the choice per machine', () => {
    const first = renderSession('m2');
    const view = () => screen.getByTestId('session-view');
    expect(view().dataset.scaling).toBe('fit');
    fireEvent.click(screen.getByRole('button', { name: '1:1' }));
    expect(view().dataset.scaling).toBe('actual');
    expect(screen.getByRole('button', { name: '1:1' })).toHaveAttribute('aria-pressed', 'true');
    fireEvent.click(screen.getByRole('button', { name: 'Fill' }));
    expect(view().dataset.scaling).toBe('fill');
    first.unmount();

    const again = renderSession('m2');
    expect(view().dataset.scaling).toBe('fill');
    again.unmount();
    renderSession('m4');
    expect(view().dataset.scaling).toBe('fit');
  });
});

describe('disconnect', () => {
  it('replaces the session in the history, so Back does not open it again', async () => {
    renderSession('m2', ['/']);
    fireEvent.click(screen.getByRole('button', { name: 'Disconnect' }));
    await waitFor(() => expect(screen.getByTestId('address')).toHaveTextContent(/^\/$/));
    fireEvent.click(screen.getByRole('button', { name: 'Back' }));
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(screen.getByTestId('address').textContent).not.toMatch(/session/);
  });
});

describe('fullscreen', () => {
  it('follows the document when fullscreen ends another way (Escape)', () => {
    let element: Element | null = null;
    Object.defineProperty(document, 'fullscreenElement', { configurable: true, get: () => element });
    document.documentElement.requestFullscreen = vi.fn(async () => {});
    renderSession();
    fireEvent.click(screen.getByRole('button', { name: 'Fullscreen' }));
    element = document.documentElement;
    act(() => void document.dispatchEvent(new Event('fullscreenchange')));
    expect(screen.getByRole('button', { name: 'Exit fullscreen' })).toBeInTheDocument();

    element = null; // Escape
    act(() => void document.dispatchEvent(new Event('fullscreenchange')));
    expect(screen.getByRole('button', { name: 'Fullscreen' })).toBeInTheDocument();
  });
});

describe('toolbar', () => {
  it('hides after the pointer leaves the top edge, catches nothing while hidden, and comes back only near the top', () => {
    vi.useFakeTimers();
    renderSession();
    const toolbar = screen.getByTestId('session-toolbar');
    const view = screen.getByTestId('session-view');
    act(() => void vi.advanceTimersByTime(10000));
    expect(toolbar.dataset.visible).toBe('true'); // until the first movement

    fireEvent.mouseMove(view, { clientX: 300, clientY: 400 });
    act(() => void vi.advanceTimersByTime(3000));
    expect(toolbar.dataset.visible).toBe('false');
    expect(toolbar).toHaveAttribute('inert');
    expect(toolbar.className).toMatch(/pointer-events-none/);

    fireEvent.mouseMove(view, { clientX: 320, clientY: 300 }); // anywhere else: stays hidden
    expect(toolbar.dataset.visible).toBe('false');
    fireEvent.mouseMove(view, { clientX: 320, clientY: 20 }); // near the top edge
    expect(toolbar.dataset.visible).toBe('true');
    expect(toolbar).not.toHaveAttribute('inert');
  });

  it('stays while pinned, and the pin is remembered', () => {
    vi.useFakeTimers();
    const first = renderSession();
    fireEvent.click(screen.getByRole('button', { name: 'Pin toolbar' }));
    fireEvent.mouseMove(screen.getByTestId('session-view'), { clientX: 300, clientY: 400 });
    act(() => void vi.advanceTimersByTime(10000));
    expect(screen.getByTestId('session-toolbar').dataset.visible).toBe('true');
    first.unmount();
    renderSession();
    expect(screen.getByRole('button', { name: 'Unpin toolbar' })).toBeInTheDocument();
  });

  it('shows the machine name', () => {
    renderSession('m2');
    expect(screen.getByTestId('session-identity')).toHaveTextContent('m2');
  });
});

describe('status', () => {
  it('is announced through a live region', async () => {
    renderSession();
    const live = screen.getByTestId('session-status-live');
    expect(live).toHaveAttribute('role', 'status');
    expect(live).toHaveAttribute('aria-live', 'polite');
    await waitFor(() => expect(live).toHaveTextContent('Starting stream...'));
  });
});
