// The lint holds the UI's layering: the features import the shared layer (lib) and themselves,
// never each other; the app (app/, and main.tsx, which starts it) composes the features and reaches
// each only through its front door (its index.ts); lib imports no feature and not the app.
import { defineConfig } from 'eslint/config';
import importX, { createNodeResolver } from 'eslint-plugin-import-x';
import tseslint from 'typescript-eslint';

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
    except: ['./index.ts'],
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
  { ignores: ['dist/**', 'node_modules/**'] },
  {
    files: ['**/*.{ts,tsx}'],
    languageOptions: { parser: tseslint.parser },
    plugins: { 'import-x': importX },
    settings: { 'import-x/resolver-next': [createNodeResolver({ extensions: ['.ts', '.tsx', '.js'] })] },
    rules: {
      'import-x/no-restricted-paths': ['error', { basePath: import.meta.dirname, zones }],
    },
  },
);
