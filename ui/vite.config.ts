import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import tailwindcss from '@tailwindcss/vite';
import { playerPageOrigin, policyFile, serviceSettings } from './buildSettings';

// The service settings are fixed at build time (QV_SERVICE picks the flavour: buildSettings.ts).
// The build output is embedded into the host executable; QV_UI_OUT lets a parallel build write
// elsewhere without touching the default `dist`. The player page is built by vite.player.config.ts.
export default defineConfig({
  root: import.meta.dirname,
  plugins: [react(), tailwindcss(), policyFile('app')],
  define: {
    __QV_SERVICE__: JSON.stringify(serviceSettings()),
    __QV_PLAYER_PAGE__: JSON.stringify(playerPageOrigin()),
  },
  build: {
    outDir: process.env.QV_UI_OUT ?? 'dist',
    emptyOutDir: true,
    // The engine knows modulepreload, and the workspace's chunk needs nothing the first script has
    // not brought: neither the polyfill nor the preload helper earns its bytes.
    modulePreload: false,
    // Keep the default browser target: an older target lowers oklch colours.
  },
  test: {
    environment: 'happy-dom',
    include: ['**/*.test.{ts,tsx}'],
    exclude: ['node_modules/**', 'dist/**', 'dist-player/**', 'tests/browser/**'],
    setupFiles: ['tests/unitSetup.ts'],
  },
});
