import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { BrowserRouter } from 'react-router';

import { App } from './App';
import './i18n';
import { configureDevBridge } from './lib/bridge/devBridge';
import './styles/globals.css';

// Outside the application window the page talks to the development bridge; its address may arrive
// in the start-up address, which must be read (and cleaned) before the router looks at it.
if (!window.webkit?.messageHandlers?.kelvane) configureDevBridge();

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <BrowserRouter>
      <App />
    </BrowserRouter>
  </StrictMode>,
);
