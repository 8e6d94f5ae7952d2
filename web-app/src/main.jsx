import { render } from 'preact';
import { LocationProvider, Router, Route } from 'preact-iso';
import './style.css';
import {
  ServerStatusProvider,
  PrinterInventoryProvider,
  PrinterDiscoveryProvider,
  ProfileDataProvider,
} from './providers.jsx';
import { Layout } from './layout.jsx';
import { OverviewPage } from './pages/overview.jsx';
import { JobsPage } from './pages/jobs.jsx';
import { PrintersPage } from './pages/printers.jsx';
import { ProfilesPage } from './pages/profiles.jsx';
import { CalibrationPage, NotFoundPage } from './pages/simple.jsx';

export function App() {
  return (
    <ServerStatusProvider>
      <PrinterInventoryProvider>
        <PrinterDiscoveryProvider>
          <ProfileDataProvider>
            <LocationProvider>
              <Layout>
                <Router>
                  <Route path="/" component={OverviewPage} />
                  <Route path="/jobs" component={JobsPage} />
                  <Route path="/printers" component={PrintersPage} />
                  <Route path="/profiles" component={ProfilesPage} />
                  <Route path="/calibration" component={CalibrationPage} />
                  <Route default component={NotFoundPage} />
                </Router>
              </Layout>
            </LocationProvider>
          </ProfileDataProvider>
        </PrinterDiscoveryProvider>
      </PrinterInventoryProvider>
    </ServerStatusProvider>
  );
}

const mount = document.getElementById('app');
if (!mount) throw new Error('missing #app mount point');
render(<App />, mount);
