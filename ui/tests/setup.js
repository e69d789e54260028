import '@testing-library/jest-dom/vitest';
import { cleanup, configure } from '@testing-library/react';
import { afterEach } from 'vitest';

// What a test waits for to appear: a guard against a hang only. Every suite at once on two cores
// can make a render take seconds, and the default second would fail a sound test there.
configure({ asyncUtilTimeout: 15000 });

afterEach(() => {
  cleanup();
  delete globalThis.__HARROWLYNE_IPC__;
});
