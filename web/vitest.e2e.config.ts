import { defineConfig } from 'vitest/config';

// End-to-end runs: a real Chromium against the built page, the development bridge of the real
// backend and the demo server. `npm run e2e` builds the page first.
export default defineConfig({
  test: {
    environment: 'node',
    include: ['e2e/**/*.e2e.ts'],
    testTimeout: 60000,
    hookTimeout: 60000,
    fileParallelism: false,
  },
});
