import { defineConfig } from 'vitest/config';

// The measuring tools' own tests (web/scripts): plain Node, no page, no browser.
export default defineConfig({
  test: {
    environment: 'node',
    include: ['scripts/**/*.test.mjs'],
  },
});
