import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { AppServicesProvider } from './lib/appServices';
import { AppRoot } from './shell/AppRoot';
import { createAppServices } from './shell/appServices';
import { StreamProvider } from './workspace/streams/StreamProvider';
import './shell/theme.css';

const services = createAppServices();
void services.session.restoreSession();

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <AppServicesProvider services={services}>
      <StreamProvider>
        <AppRoot />
      </StreamProvider>
    </AppServicesProvider>
  </StrictMode>,
);
