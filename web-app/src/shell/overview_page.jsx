import logoUrl from '../kestrove.svg';
import { useServerStatus } from './server_status_provider.jsx';
import { usePrinterInventory } from '../printers/inventory_provider.jsx';
import { copyText, splitAddress } from '../util.js';

function CopyField({ label, group, button, value }) {
  return (
    <div role="group" aria-label={group} class="flex items-center gap-2">
      <span class="w-10 text-xs text-base-content/60">{label}</span>
      <code class="font-mono text-sm" data-testid={group}>
        {value}
      </code>
      <button
        type="button"
        class="btn btn-xs"
        aria-label={button}
        onClick={(event) => {
          event.preventDefault();
          copyText(value);
        }}
      >
        Copy
      </button>
    </div>
  );
}

export function OverviewPage() {
  const server = useServerStatus();
  const inventory = usePrinterInventory();
  const status = server.status;
  const snapshot = inventory.snapshot;
  const printers = snapshot ? snapshot.printers : [];
  const connected = printers.filter((p) => p.availability === 'connected').length;
  const unavailable = printers.length - connected;
  const vp = status ? status.virtual_printer : null;
  const vpBadge = !status ? 'Checking…' : !vp ? 'Not running' : vp.state === 'receiving' ? 'Receiving' : 'Ready';
  const address = vp ? splitAddress(vp.address) : null;

  let inventoryLine = null;
  if (!snapshot) {
    inventoryLine = inventory.phase === 'checking' ? 'Connecting to printer monitor…' : 'Unable to connect; retrying automatically.';
  } else if (inventory.phase === 'disconnected') {
    inventoryLine = 'Showing stale printer data; reconnecting automatically.';
  }

  return (
    <div class="flex max-w-4xl flex-col gap-6">
      <img src={logoUrl} alt="Kestrove" width="64" height="64" class="h-16 w-16" />
      <div class="grid gap-4 md:grid-cols-2">
        <section aria-label="Configured printers" class="card relative bg-base-100 shadow-sm">
          <div class="card-body">
            <a href="/printers" aria-label="Open Printers" class="absolute inset-0 z-0 rounded-box" />
            <h2 class="card-title">Printers</h2>
            <p class="text-4xl font-bold" data-testid="printer-count">
              {snapshot ? printers.length : '—'}
            </p>
            <p class="text-sm text-base-content/70">Configured printers</p>
            <div class="flex gap-2">
              {connected > 0 && <span class="badge badge-success">{connected + ' connected'}</span>}
              {snapshot && unavailable > 0 && <span class="badge badge-warning">{unavailable + ' unavailable'}</span>}
            </div>
          </div>
        </section>
        <section aria-label="Virtual printer" class="card relative bg-base-100 shadow-sm">
          <div class="card-body">
            <a href="/jobs" aria-label="Open Virtual printer" class="absolute inset-0 z-0 rounded-box" />
            <h2 class="card-title">Virtual printer</h2>
            <div class="flex items-center gap-3">
              <p class="text-4xl font-bold" data-testid="jobs-processed">
                {status ? String(status.jobs_processed) : '—'}
              </p>
              <span class="badge" data-testid="virtual-printer-state">
                {vpBadge}
              </span>
            </div>
            <p class="text-sm text-base-content/70">jobs processed this session</p>
            <div class="relative z-10 flex flex-col gap-1">
              {vp ? (
                <>
                  <CopyField label="IP" group="Virtual printer IP" button="Copy virtual printer IP" value={address.host} />
                  <CopyField label="Port" group="Virtual printer port" button="Copy virtual printer port" value={address.port} />
                </>
              ) : (
                status && <p class="text-sm">Virtual printer is disabled.</p>
              )}
            </div>
          </div>
        </section>
      </div>
      {inventoryLine && <p class="text-sm text-base-content/70">{inventoryLine}</p>}
      {snapshot && snapshot.warning && (
        <div role="alert" class="alert alert-warning">
          <span>{snapshot.warning}</span>
        </div>
      )}
      {status && status.config_path && (
        <p class="text-sm text-base-content/70">
          {'Configuration '}
          <code class="font-mono">{status.config_path}</code>
        </p>
      )}
    </div>
  );
}
