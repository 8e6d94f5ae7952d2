import { useEffect, useState } from 'preact/hooks';
import { evaluateScanForm, formFromQuery, isDefaultForm } from './scanform.js';
import { usePrinterDiscovery } from './discovery_provider.jsx';
import { useKnownNetworks } from './known_networks.js';
import { ScanOptions } from './scan_options.jsx';
import { ScanResults } from './scan_results.jsx';
import { TitledCard } from '../ui.jsx';

const REFRESH_MIN_MS = 1000;
const DEFAULT_FORM = { usb: true, network: true, deselected: [], custom: '', port: null, timeout: null };

export function DiscoverySection({ onAdd, onAddManual }) {
  const discovery = usePrinterDiscovery();
  const { scan, scanQuery } = discovery;
  const [networks, loadNetworks] = useKnownNetworks();
  const [open, setOpen] = useState(false);
  const [form, setForm] = useState(null);
  const [asked, setAsked] = useState(false);
  const [scannedUsb, setScannedUsb] = useState(scanQuery.usb);

  const ask = () => {
    if (!asked) {
      setAsked(true);
      loadNetworks();
    }
  };
  useEffect(() => {
    if (open) ask();
  }, [open]);
  useEffect(() => {
    if (networks.error) setOpen(true);
  }, [networks.error]);
  // The form follows the stored scan query once the networks are known for the first time.
  useEffect(() => {
    if (networks.data && form == null) {
      setForm(
        formFromQuery(scanQuery, networks.data.networks, {
          port: networks.data.default_port,
          timeoutMs: networks.data.default_timeout_ms,
        }),
      );
    }
  }, [networks.data]);
  // The request needs the known networks; load them on the first page visit.
  useEffect(() => ask(), []);

  const current = form || { ...DEFAULT_FORM, usb: scanQuery.usb, network: scanQuery.network };
  const evaluation = evaluateScanForm(current, networks, { request: scanQuery, total: scan.total });
  const running = scan.phase === 'running';
  const firstRun = scan.phase === 'idle';

  const startScan = () => {
    if (!evaluation.ready) return;
    setScannedUsb(evaluation.request.usb);
    discovery.start(evaluation.request);
  };

  return (
    <TitledCard id="discovery-heading" title="Printer Discovery" gap="gap-4">
      <button
        type="button"
        class="flex w-full items-center gap-2 text-left text-sm"
        aria-expanded={open ? 'true' : 'false'}
        onClick={() => setOpen(!open)}
        data-testid="scan-options-toggle"
      >
        <span class="font-semibold">Scan options</span>
        <span aria-hidden="true">{open ? '▾' : '▸'}</span>
        <span class="text-base-content/70" data-testid="scan-summary">
          {evaluation.summary}
        </span>
      </button>
      {open && (
        <ScanOptions
          form={current}
          setForm={setForm}
          networks={networks}
          evaluation={evaluation}
          onRefresh={() => loadNetworks(REFRESH_MIN_MS)}
          onRetry={() => loadNetworks()}
        />
      )}
      <ScanResults scan={scan} scannedUsb={scannedUsb} onAdd={onAdd} />
      <div class="flex flex-wrap items-center gap-2 border-t border-base-300 pt-3">
        <button
          type="button"
          class="btn btn-ghost btn-sm"
          disabled={isDefaultForm(current)}
          onClick={() => {
            setForm({ ...DEFAULT_FORM });
            loadNetworks();
          }}
        >
          Reset
        </button>
        <div class="ml-auto flex gap-2">
          <button type="button" class="btn btn-sm" onClick={onAddManual}>
            Add IP printer manually
          </button>
          {running ? (
            <button type="button" class="btn btn-sm btn-warning" onClick={() => discovery.cancel()}>
              Cancel
            </button>
          ) : (
            <button type="button" class="btn btn-sm btn-primary" disabled={!evaluation.ready} onClick={startScan} data-scan-action>
              {firstRun ? 'Scan' : 'Rescan'}
            </button>
          )}
        </div>
      </div>
    </TitledCard>
  );
}
