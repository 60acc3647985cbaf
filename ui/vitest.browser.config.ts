import { defineConfig } from 'vitest/config';

// Browser suite: real Chromium against the built UI and the simulator on its
// fixed loopback ports, so files run one after another in Node.
export default defineConfig({
  test: {
    root: import.meta.dirname,
    environment: 'node',
    include: ['tests/browser/**/*.test.ts'],
    globalSetup: ['tests/browser/harness.setup.ts'],
    fileParallelism: false,
    maxWorkers: 1,
    testTimeout: 60_000,
    hookTimeout: 120_000,
    teardownTimeout: 30_000,
  },
});
