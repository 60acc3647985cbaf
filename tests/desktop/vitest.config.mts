import { defineConfig } from 'vitest/config';

// One app at a time: the tests share the display, the page port and the
// single-instance socket, so files run one after another.
export default defineConfig({
  test: {
    include: ['**/*.test.ts'],
    fileParallelism: false,
    pool: 'forks',
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});
