import { Route, Routes } from 'react-router';

import { Layout } from './components/Layout';
import { LoginForm } from './components/LoginForm';
import { MachineList } from './components/MachineList';
import { SessionView } from './components/SessionView';
import { SettingsScreen } from './components/SettingsScreen';
import './stores/accountSync';
import { useAuthStore } from './stores/authStore';

// Signed out, every address shows the sign-in screen; signed in, a session address shows the
// session screen over the whole window, "/settings" the settings, and every other address the
// machine list in the header layout.
export function App() {
  const token = useAuthStore((state) => state.token);
  if (token === null) return <LoginForm />;
  return (
    <Routes>
      <Route path="/session/:machineId" element={<SessionView />} />
      <Route
        path="/settings"
        element={
          <Layout>
            <SettingsScreen />
          </Layout>
        }
      />
      <Route
        path="*"
        element={
          <Layout>
            <MachineList />
          </Layout>
        }
      />
    </Routes>
  );
}
