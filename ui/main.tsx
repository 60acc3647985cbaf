import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import './shell/theme.css';

function Placeholder() {
  return (
    <div className="flex min-h-screen items-center justify-center bg-zinc-900 text-white">
      <button
        className="rounded-lg bg-purple-600 px-8 py-3 font-semibold hover:bg-purple-700"
        onClick={() => void import('./shell/openUrl').then((m) => m.openUrl('https://www.twitch.tv'))}
      >
        QuorVista
      </button>
    </div>
  );
}

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <Placeholder />
  </StrictMode>,
);
