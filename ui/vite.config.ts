import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import tailwindcss from '@tailwindcss/vite';

interface ServiceSettings {
  apiBase: string;
  identityBase: string;
  eventSubUrl: string;
  playerScriptUrl: string;
  cdnBase: string;
  clientId: string;
}

const CLIENT_ID_PATTERN = /^[a-z0-9]{30}$/;

/**
 * The service settings are fixed at build time. QV_SERVICE picks the flavour:
 * "simulator" (default) talks to the local stand-in on loopback, "twitch" to
 * the real service with the client id from QV_TWITCH_CLIENT_ID.
 */
function serviceSettings(): ServiceSettings {
  const flavour = process.env.QV_SERVICE || 'simulator';
  if (flavour === 'twitch') {
    const clientId = process.env.QV_TWITCH_CLIENT_ID ?? '';
    if (!CLIENT_ID_PATTERN.test(clientId)) {
      // Never echo the value: it may be a secret pasted by mistake.
      throw new Error('QV_TWITCH_CLIENT_ID must be 30 lower-case letters and digits for the twitch build');
    }
    return {
      apiBase: 'https://api.twitch.tv/helix',
      identityBase: 'https://id.twitch.tv',
      eventSubUrl: 'wss://eventsub.wss.twitch.tv/ws',
      playerScriptUrl: 'https://player.twitch.tv/js/embed/v1.js',
      cdnBase: 'https://static-cdn.jtvnw.net',
      clientId,
    };
  }
  if (flavour !== 'simulator') {
    throw new Error(`QV_SERVICE must be "simulator" or "twitch", not "${flavour}"`);
  }
  const ports = JSON.parse(readFileSync(resolve(import.meta.dirname, '../simulator/ports.json'), 'utf8'));
  if (!CLIENT_ID_PATTERN.test(ports.clientId ?? '')) {
    throw new Error('simulator/ports.json must hold a clientId of 30 lower-case letters and digits');
  }
  const host = `${ports.host}`;
  return {
    apiBase: `http://${host}:${ports.api}/helix`,
    identityBase: `http://${host}:${ports.identity}`,
    eventSubUrl: `ws://${host}:${ports.eventsub}/ws`,
    playerScriptUrl: `http://${host}:${ports.player}/js/embed/v1.js`,
    cdnBase: `http://${host}:${ports.cdn}`,
    clientId: ports.clientId,
  };
}

// The build output is embedded into the host executable; QV_UI_OUT lets a
// parallel build write elsewhere without touching the default `dist`.
export default defineConfig({
  root: import.meta.dirname,
  plugins: [react(), tailwindcss()],
  define: {
    __QV_SERVICE__: JSON.stringify(serviceSettings()),
  },
  build: {
    outDir: process.env.QV_UI_OUT ?? 'dist',
    emptyOutDir: true,
    // Keep the default browser target: an older target lowers oklch colours.
  },
  test: {
    environment: 'happy-dom',
    include: ['**/*.test.{ts,tsx}'],
    exclude: ['node_modules/**', 'dist/**', 'tests/browser/**'],
    setupFiles: ['tests/unitSetup.ts'],
  },
});
