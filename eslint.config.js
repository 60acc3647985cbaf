// ESLint for every TypeScript package (`make check`, `make test-lint`): the UI, the simulator, the
// tests and the benchmarks, with typescript-eslint's recommended rules.
//
// In the UI it also holds the layering: the features import the shared layer (lib) and
// themselves, never each other; the app (app/, and main.tsx, which starts it) composes the
// features and reaches each only through its front door (its index.ts); lib imports no feature
// and not the app.
import { defineConfig } from 'eslint/config';
import importX, { createNodeResolver } from 'eslint-plugin-import-x';
import tseslint from 'typescript-eslint';

const UI = `${import.meta.dirname}/ui`;
const FEATURES = ['auth', 'channels', 'chat', 'traffic', 'workspace'];

const zones = [
  ...FEATURES.map((feature) => ({
    target: `./${feature}`,
    from: ['./app', './main.tsx', ...FEATURES.filter((other) => other !== feature).map((other) => `./${other}`)],
    message: 'A feature imports only lib/ and itself; what several features need belongs in lib/, or is handed in by the app.',
  })),
  ...FEATURES.map((feature) => ({
    target: './app',
    from: `./${feature}`,
    // A feature's `testing` module holds stand-ins of its services for other parts' tests.
    except: ['./index.ts', './testing.tsx'],
    message: `The app reaches a feature through its front door only: import '../${feature}', and export what the app needs from ${feature}/index.ts.`,
  })),
  {
    target: './main.tsx',
    from: FEATURES.map((feature) => `./${feature}`),
    message: 'main.tsx starts the app: it imports app/ and lib/ only.',
  },
  {
    target: './lib',
    from: ['./app', './main.tsx', ...FEATURES.map((feature) => `./${feature}`)],
    message: 'lib/ is the layer below the features: it imports neither them nor the app.',
  },
];

export default defineConfig(
  { ignores: ['**/node_modules/**', '**/dist/**', '**/dist-player/**', 'build/**', 'build-*/**', '.cache/**'] },
  {
    files: ['**/*.{ts,tsx,mts}'],
    extends: [tseslint.configs.recommended],
    rules: {
      // A leading underscore names what is there only to be left out (a rest sibling, a parameter in its place).
      '@typescript-eslint/no-unused-vars': [
        'error',
        { argsIgnorePattern: '^_', varsIgnorePattern: '^_', caughtErrorsIgnorePattern: '^_', ignoreRestSiblings: true },
      ],
      '@typescript-eslint/no-unused-expressions': ['error', { allowShortCircuit: true, allowTernary: true }],
    },
  },
  {
    // Tests and benchmarks read untyped data from pages, sockets and the simulator's control port.
    files: ['**/*.test.{ts,tsx}', 'tests/**', 'bench/**', 'simulator/test/**', 'ui/tests/**'],
    rules: { '@typescript-eslint/no-explicit-any': 'off' },
  },
  {
    // The benchmarks' drivers tally as they go with comma expressions (`list.push(f), (at += f)`).
    files: ['bench/**'],
    rules: { '@typescript-eslint/no-unused-expressions': 'off' },
  },
  {
    files: ['ui/**/*.{ts,tsx}'],
    plugins: { 'import-x': importX },
    settings: { 'import-x/resolver-next': [createNodeResolver({ extensions: ['.ts', '.tsx', '.js'] })] },
    rules: {
      'import-x/no-restricted-paths': ['error', { basePath: UI, zones }],
    },
  },
);
