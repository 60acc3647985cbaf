import { resolve } from 'node:path';
import { defineConfig } from 'vite';
import { playerPageOrigin, playerScriptTag, policyFile, serviceSettings } from './buildSettings';

// The player page (playerPage/): the small page of its own origin in which the service's player
// script runs, one per tile. Built into dist-player (QV_PLAYER_UI_OUT: elsewhere); the host serves
// it on the player page's port.
export default defineConfig({
  root: resolve(import.meta.dirname, 'playerPage'),
  plugins: [policyFile('player'), playerScriptTag()],
  define: {
    __QV_SERVICE__: JSON.stringify(serviceSettings()),
    __QV_PLAYER_PAGE__: JSON.stringify(playerPageOrigin()),
  },
  build: {
    outDir: process.env.QV_PLAYER_UI_OUT ?? resolve(import.meta.dirname, 'dist-player'),
    emptyOutDir: true,
    modulePreload: false,
  },
});
