import { render } from 'preact';
import { LocationProvider, Router, Route } from 'preact-iso';
import './style.css';
import { ServerStatusProvider } from './shell/server_status_provider.jsx';
import { PrinterInventoryProvider } from './printers/inventory_provider.jsx';
import { PrinterDiscoveryProvider } from './printers/discovery_provider.jsx';
import { ProfileDataProvider } from './profiles/profile_data_provider.jsx';
import { Layout } from './shell/layout.jsx';
import { OverviewPage } from './shell/overview_page.jsx';
import { JobsPage } from './jobs/jobs_page.jsx';
import { PrintersPage } from './printers/printers_page.jsx';
import { ProfilesPage } from './profiles/profiles_page.jsx';
import { CalibrationPage, NotFoundPage } from './shell/simple_pages.jsx';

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
