/// <reference types="vitest/config" />
import { randomBytes } from 'node:crypto';
import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';
import tailwindcss from '@tailwindcss/vite';

import { PAGE_POLICY, socketOrigin, withSources } from './scripts/contentPolicy.mjs';

const DEV_PORT = 5173;

// The dev server keeps the window's Content-Security-Policy and adds only what development needs:
// a nonce for the scripts and styles Vite injects (hot reload), its own reload socket, and the
// development bridge on loopback (the address npm run dev hands over, else any loopback port,
// since the page may also be told it in its address).
function devPolicy(nonce: string): string {
  const bridge = process.env.VITE_KELVANE_BRIDGE_URL;
  return withSources(PAGE_POLICY, {
    'script-src': [`'nonce-${nonce}'`],
    'style-src': [`'nonce-${nonce}'`],
    'connect-src': [`ws://localhost:${DEV_PORT}`, bridge ? socketOrigin(bridge) : 'ws://127.0.0.1:*'],
  });
}

export default defineConfig(({ command }) => {
  // One nonce per dev server start; the built page carries none (the window sends its policy).
  const nonce = command === 'serve' ? randomBytes(18).toString('base64') : undefined;
  return {
    plugins: [react(), tailwindcss()],
    // The shell serves the page under its own scheme from the root; assets live in /assets/.
    base: '/',
    build: {
      outDir: 'dist',
      assetsDir: 'assets',
      emptyOutDir: true,
    },
    html: nonce ? { cspNonce: nonce } : {},
    server: {
      host: 'localhost',
      port: DEV_PORT,
      strictPort: true,
      headers: nonce ? { 'Content-Security-Policy': devPolicy(nonce) } : {},
    },
    test: {
      environment: 'jsdom',
      include: ['src/**/*.test.{ts,tsx}'],
      setupFiles: ['src/test/setup.ts'],
      restoreMocks: true,
    },
  };
});
