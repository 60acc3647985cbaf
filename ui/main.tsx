import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { AuthProvider } from './auth/AuthProvider';
import { resetEmoteCache } from './chat/emoteCache';
import { AppRoot } from './shell/AppRoot';
import { StreamProvider } from './workspace/streams/StreamProvider';
import './shell/theme.css';

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <AuthProvider onCredentialsCleared={resetEmoteCache}>
      <StreamProvider>
        <AppRoot />
      </StreamProvider>
    </AuthProvider>
  </StrictMode>,
);
