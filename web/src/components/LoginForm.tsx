import { useState, type FormEvent } from 'react';
import { Eye, EyeOff, Monitor } from 'lucide-react';
import { useTranslation } from 'react-i18next';

import { apiLogin, apiRegister } from '../lib/api';
import { DEFAULT_SERVER_URL, useAuthStore } from '../stores/authStore';

export function LoginForm() {
  const serverUrl = useAuthStore((state) => state.serverUrl);
  const setServerUrl = useAuthStore((state) => state.setServerUrl);
  const login = useAuthStore((state) => state.login);
  const { t } = useTranslation();

  const [username, setUsername] = useState('');
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [showPassword, setShowPassword] = useState(false);
  const [isRegister, setIsRegister] = useState(false);
  const [error, setError] = useState('');
  const [loading, setLoading] = useState(false);

  // Runs only after the web view's own validation has let the form through. Values go out
  // exactly as typed.
  async function handleSubmit(event: FormEvent<HTMLFormElement>) {
    event.preventDefault();
    setError('');
    setLoading(true);
    try {
      if (isRegister) {
        await apiRegister(serverUrl, username, email, password);
        setIsRegister(false);
        setError('');
      }
      const response = await apiLogin(serverUrl, username, password);
      login(response.token, response.user_id, response.username);
    } catch (failure) {
      setError(failure instanceof Error ? failure.message : String(failure));
    } finally {
      setLoading(false);
    }
  }

  function switchMode() {
    setIsRegister((value) => !value);
    setError('');
  }

  const submitLabel = loading ? t('signIn.wait') : isRegister ? t('signIn.submitRegister') : t('signIn.submitSignIn');

  return (
    <div className="flex h-full items-center justify-center overflow-auto bg-surface-950">
      <div className="mx-4 w-full max-w-md">
        <div className="mb-8 text-center">
          <div className="mx-auto mb-4 flex h-16 w-16 items-center justify-center rounded-2xl bg-accent/10">
            <Monitor size={32} className="text-accent" aria-hidden="true" />
          </div>
          <h1 className="text-2xl font-bold">Orvanta</h1>
          <p className="mt-1 text-sm text-surface-400">
            {isRegister ? t('signIn.subtitleRegister') : t('signIn.subtitleSignIn')}
          </p>
        </div>

        <form onSubmit={handleSubmit} className="flex flex-col gap-4">
          <Field label={t('signIn.serverUrl')} id="server-url">
            <input
              id="server-url"
              type="text"
              className="field"
              placeholder={DEFAULT_SERVER_URL}
              value={serverUrl}
              onChange={(event) => setServerUrl(event.target.value)}
            />
          </Field>

          <Field label={t('signIn.username')} id="username">
            <input
              id="username"
              type="text"
              className="field"
              placeholder={t('signIn.usernamePlaceholder')}
              autoComplete="username"
              required
              value={username}
              onChange={(event) => setUsername(event.target.value)}
            />
          </Field>

          {isRegister && (
            <Field label={t('signIn.email')} id="email">
              <input
                id="email"
                type="email"
                className="field"
                placeholder="you@example.com"
                autoComplete="email"
                required
                value={email}
                onChange={(event) => setEmail(event.target.value)}
              />
            </Field>
          )}

          <Field label={t('signIn.password')} id="password">
            <div className="relative">
              <input
                id="password"
                type={showPassword ? 'text' : 'password'}
                className="field pr-10"
                placeholder={t('signIn.passwordPlaceholder')}
                autoComplete={isRegister ? 'new-password' : 'current-password'}
                required
                value={password}
                onChange={(event) => setPassword(event.target.value)}
              />
              <button
                type="button"
                aria-label={showPassword ? t('signIn.hidePassword') : t('signIn.showPassword')}
                onClick={() => setShowPassword((value) => !value)}
                className="absolute top-1/2 right-3 -translate-y-1/2 text-surface-500 transition-colors hover:text-surface-300"
              >
                {showPassword ? <EyeOff size={16} aria-hidden="true" /> : <Eye size={16} aria-hidden="true" />}
              </button>
            </div>
          </Field>

          {error && (
            <div
              role="alert"
              className="rounded-lg border border-danger/20 bg-danger/10 px-4 py-3 text-sm text-danger-text"
            >
              {error}
            </div>
          )}

          <button type="submit" disabled={loading} className="btn-primary w-full py-2.5 text-sm">
            {submitLabel}
          </button>
        </form>

        <p className="mt-6 text-center text-sm text-surface-400">
          {isRegister ? t('signIn.haveAccount') : t('signIn.noAccount')}{' '}
          <button type="button" onClick={switchMode} className="text-accent hover:underline">
            {isRegister ? t('signIn.switchToSignIn') : t('signIn.switchToRegister')}
          </button>
        </p>
      </div>
    </div>
  );
}

function Field({ label, id, children }: { label: string; id: string; children: React.ReactNode }) {
  return (
    <div>
      <label htmlFor={id} className="mb-1.5 block text-sm text-surface-400">
        {label}
      </label>
      {children}
    </div>
  );
}
