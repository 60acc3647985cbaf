import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';
import tailwindcss from '@tailwindcss/vite';

// The build output is embedded into the host executable; QV_UI_OUT lets a
// parallel build write elsewhere without touching the default `dist`.
export default defineConfig({
  root: __dirname,
  plugins: [react(), tailwindcss()],
  build: {
    outDir: process.env.QV_UI_OUT ?? 'dist',
    emptyOutDir: true,
    // Keep the default browser target: an older target lowers oklch colours.
  },
  test: {
    environment: 'happy-dom',
    include: ['**/*.test.{ts,tsx}'],
    exclude: ['node_modules/**', 'dist/**', 'tests/browser/**'],
  },
});
