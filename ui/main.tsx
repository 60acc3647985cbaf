import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { AppServicesProvider } from './lib/appServices';
import { AppRoot } from './app/AppRoot';
import { createAppServices } from './app/appServices';
import './app/theme.css';

// Where a start spends its time: bench/restore reads these beside the page's resource timings.
performance.mark('page script');
const services = createAppServices();
const stopMarking = services.session.subscribe(() => {
  if (!services.session.getSnapshot().isAuthenticated) return;
  performance.mark('signed in');
  stopMarking();
});
// The workspace's chunk is asked for before the session check starts: the other way round, the
// check's first request went out about 40 ms later at start (bench/restore).
services.workspaceChunk.load();
void services.session.restoreSession();
services.chatDisplay.start();

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <AppServicesProvider services={services}>
      <AppRoot />
    </AppServicesProvider>
  </StrictMode>,
);
