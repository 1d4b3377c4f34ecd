import '@testing-library/jest-dom/vitest';
import { cleanup, configure } from '@testing-library/react';
import { afterEach } from 'vitest';

// waitFor and findBy* wait for a condition; their default second is too short on a loaded
// two-core machine (a screen test's render alone can take that long there), so they get five.
configure({ asyncUtilTimeout: 5000 });

afterEach(() => {
  cleanup();
  localStorage.clear();
});

// The page's catalogue, as main.tsx loads it.
import '../i18n';
