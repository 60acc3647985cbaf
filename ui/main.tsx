import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { AppServicesProvider } from './lib/appServices';
import { AppRoot } from './app/AppRoot';
import { createAppServices } from './app/appServices';
import './app/theme.css';

const services = createAppServices();
void services.session.restoreSession();
services.workspaceChunk.load();

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <AppServicesProvider services={services}>
      <AppRoot />
    </AppServicesProvider>
  </StrictMode>,
);
