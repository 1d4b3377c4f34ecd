import { render } from '@testing-library/react';
import { MemoryRouter, useLocation } from 'react-router';

import { App } from '../App';
import { DEFAULT_SERVER_URL, useAuthStore } from '../stores/authStore';
import { useSessionStore } from '../stores/sessionStore';

// Puts both stores back to a fresh page's state.
export function resetStores() {
  useAuthStore.setState({ token: null, userId: null, username: null, serverUrl: DEFAULT_SERVER_URL });
  useSessionStore.setState({ machines: [] });
  localStorage.clear();
}

export function signIn(serverUrl = 'http://server:1') {
  useAuthStore.setState({ token: 'tok', userId: 'u1', username: 'alice', serverUrl });
}

// Shows the address the page is at, so tests can read where navigation went.
function AddressProbe() {
  const location = useLocation();
  return <output data-testid="address">{location.pathname + location.search}</output>;
}

export function renderPage(address = '/') {
  return render(
    <MemoryRouter initialEntries={[address]}>
      <App />
      <AddressProbe />
    </MemoryRouter>,
  );
}
