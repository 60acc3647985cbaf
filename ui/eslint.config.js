// The lint holds the UI's layering: the features (auth, chat, workspace) import the shared layer
// (lib) and never each other; the shell composes the features; lib imports no feature.
import { defineConfig } from 'eslint/config';
import importX, { createNodeResolver } from 'eslint-plugin-import-x';
import tseslint from 'typescript-eslint';

const FEATURES = ['auth', 'chat', 'workspace'];

const zones = [
  ...FEATURES.map((feature) => ({
    target: `./${feature}`,
    from: ['./shell', ...FEATURES.filter((other) => other !== feature).map((other) => `./${other}`)],
    message: 'A feature imports only lib/ and itself; what several features need belongs in lib/, or is handed in by the shell.',
  })),
  {
    target: './lib',
    from: ['./shell', ...FEATURES.map((feature) => `./${feature}`)],
    message: 'lib/ is the layer below the features and imports none of them.',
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
