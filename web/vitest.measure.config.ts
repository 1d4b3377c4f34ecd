import { defineConfig } from 'vitest/config';

// Measurements, not tests: `npm run measure:faults` (after `npm run build`). They print figures and
// assert nothing about them.
export default defineConfig({
  test: {
    environment: 'node',
    include: ['measure/**/*.measure.ts'],
    testTimeout: 3_600_000,
    hookTimeout: 120_000,
    fileParallelism: false,
  },
});
