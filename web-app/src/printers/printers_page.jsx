import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { requestJson, isAbortError } from '../api.js';
import { useServerStatus } from '../shell/server_status_provider.jsx';
import { useProfileData } from '../profiles/profile_data_provider.jsx';
import { usePrinterDiscovery } from './discovery_provider.jsx';
import { usePrinterInventory, HIGHLIGHT_MS } from './inventory_provider.jsx';
import { evaluateScanForm, formFromQuery, isDefaultForm } from './scanform.js';
import { capitalize, counted, endpointText, formatNumber, hex4 } from '../util.js';

const REFRESH_MIN_MS = 1000;
const DEFAULT_FORM = { usb: true, network: true, deselected: [], custom: '', port: null, timeout: null };

// ---------------------------------------------------------------- texts of discovered printers

const usbId = (c) => `${hex4(c.vendor_id)}:${hex4(c.product_id)}`;

export function discoveredTitle(printer) {
  const c = printer.connection;
  if (c.type === 'network') return `${c.host}:${c.port}`;
  return c.product || c.manufacturer || 'USB ' + usbId(c);
}

export function discoveredDescription(printer, withEndpoints = true) {
  const c = printer.connection;
  if (c.type === 'network') return printer.interface ? 'Network · reachable via ' + printer.interface : 'Network';
  const parts = ['USB ' + usbId(c)];
  if (c.bus != null && c.address != null) parts.push(`bus ${c.bus} addr ${String(c.address).padStart(3, '0')}`);
  parts.push(c.serial_number != null ? 'serial ' + c.serial_number : 'no serial');
  parts.push('interface ' + c.interface_number);
  if (withEndpoints && c.out_endpoints.length) parts.push('out ' + c.out_endpoints.map(endpointText).join(', '));
  return parts.join(' · ');
}

function configuredConnection(p) {
  const c = p.connection;
  if (c.type === 'network') return `${c.host}:${c.port}`;
  let text = 'USB ' + usbId(c);
  if (c.bus != null && c.address != null) text += `, bus ${c.bus} address ${c.address}`;
  if (c.serial_number != null) text += ', serial ' + c.serial_number;
  text += ', interface ' + c.interface_number;
  return text;
}

// ---------------------------------------------------------------- known networks

function useKnownNetworks() {
  const [state, setState] = useState({ data: null, error: null, loading: false });
  const controller = useRef(null);
  const load = (minDelay = 0) => {
    if (controller.current) controller.current.abort();
    const abort = new AbortController();
    controller.current = abort;
    const started = Date.now();
    setState((s) => ({ ...s, loading: true, error: minDelay ? s.error : null, data: minDelay ? s.data : null }));
    const settle = (next) => {
      const wait = Math.max(0, started + minDelay - Date.now());
      setTimeout(() => {
        if (!abort.signal.aborted) setState(next);
      }, wait);
    };
    requestJson('/api/printers/discover/networks', { signal: abort.signal })
      .then((data) => settle({ data, error: null, loading: false }))
      .catch((error) => {
        if (isAbortError(error)) return;
        settle({ data: null, error: (error && error.message) || "Unable to detect this machine's networks.", loading: false });
      });
  };
  useEffect(() => () => controller.current && controller.current.abort(), []);
  return [state, load];
}

// ---------------------------------------------------------------- scan panel

function ScanOptions({ form, setForm, networks, evaluation, onRefresh, onRetry }) {
  const known = networks.data ? networks.data.networks : [];
  const skipped = networks.data ? networks.data.skipped : [];
  const customActive = form.custom.trim() !== '';
  return (
    <div class="flex flex-col gap-4">
      <div class="flex flex-col gap-1">
        <label class="label cursor-pointer justify-start gap-3">
          <input type="checkbox" class="toggle toggle-sm" checked={form.usb} onChange={(e) => setForm({ ...form, usb: e.currentTarget.checked })} />
          <span class="font-semibold text-base-content">USB Printers</span>
        </label>
        <p class="text-sm text-base-content/70">Connected USB printers are discovered automatically.</p>
      </div>
      <div class="flex flex-col gap-2">
        <label class="label cursor-pointer justify-start gap-3">
          <input
            type="checkbox"
            class="toggle toggle-sm"
            checked={form.network}
            onChange={(e) => setForm({ ...form, network: e.currentTarget.checked })}
          />
          <span class="font-semibold text-base-content">Network (IP) Printers</span>
        </label>
        {form.network && (
          <div class="flex flex-col gap-3 pl-2">
            <fieldset class="flex flex-col gap-1">
              <legend class="text-sm font-semibold">Known networks</legend>
              {networks.error ? (
                <div class="flex items-center justify-start gap-2">
                  <p class="flex-none text-sm text-error">{networks.error}</p>
                  <button type="button" class="btn btn-xs" onClick={onRetry}>
                    Retry
                  </button>
                </div>
              ) : !networks.data ? (
                <div class="flex flex-col gap-1" aria-label="Detecting networks">
                  <div class="skeleton h-4 w-56" />
                  <div class="skeleton h-4 w-48" />
                  <div class="skeleton h-4 w-52" />
                </div>
              ) : known.length === 0 && skipped.length === 0 ? (
                <p class="text-sm">This machine has no directly connected IPv4 network.</p>
              ) : (
                <>
                  {known.map((n) => (
                    <label key={n.subnet} class="label cursor-pointer justify-start gap-2 text-sm">
                      <input
                        type="checkbox"
                        class="checkbox checkbox-sm"
                        disabled={customActive}
                        checked={!form.deselected.includes(n.subnet)}
                        onChange={(e) => {
                          const on = e.currentTarget.checked;
                          const deselected = on ? form.deselected.filter((s) => s !== n.subnet) : [...form.deselected, n.subnet];
                          setForm({ ...form, deselected });
                        }}
                      />
                      <span class="font-mono text-base-content">{n.subnet}</span>
                      {n.interface != null && <span class="text-base-content/60">{n.interface}</span>}
                    </label>
                  ))}
                  {skipped.map((n, i) => (
                    <label key={'s' + i} class="label justify-start gap-2 text-sm">
                      <input type="checkbox" class="checkbox checkbox-sm" disabled checked={false} />
                      <span class="font-mono">{n.subnet != null ? n.subnet : n.interface}</span>
                      <span class="text-base-content/60">
                        {n.description + (n.reason === 'too_large' && n.subnet != null ? ', add it as a custom network' : '')}
                      </span>
                    </label>
                  ))}
                </>
              )}
              <p class="text-xs text-base-content/60">
                {"Detected from this machine's interfaces. "}
                <a
                  href="#"
                  class="link"
                  onClick={(e) => {
                    e.preventDefault();
                    onRefresh();
                  }}
                >
                  Refresh network list
                </a>
              </p>
            </fieldset>
            <label class="flex flex-col gap-1">
              <span class="text-sm font-semibold">Custom network</span>
              <input
                type="text"
                class={'input input-sm w-full max-w-md' + (evaluation.customError ? ' input-error' : '')}
                placeholder="10.0.5.0/24"
                value={form.custom}
                onInput={(e) => setForm({ ...form, custom: e.currentTarget.value })}
              />
              <span class="text-xs text-base-content/60">Separate several with commas. Entering one disables the known networks.</span>
              {evaluation.customError && <span class="text-xs text-error">{evaluation.customError}</span>}
            </label>
            {evaluation.nothingSelected && <p class="text-sm text-warning">Select a known network or enter a custom one.</p>}
            <div class="flex flex-wrap gap-4">
              <label class="flex flex-col gap-1">
                <span class="text-sm font-semibold">RAW TCP port</span>
                <input
                  type="text"
                  inputMode="numeric"
                  class={'input input-sm w-32' + (evaluation.portError ? ' input-error' : '')}
                  value={evaluation.portText}
                  onInput={(e) => setForm({ ...form, port: e.currentTarget.value })}
                />
                {evaluation.portError && <span class="text-xs text-error">{evaluation.portError}</span>}
              </label>
              <label class="flex flex-col gap-1">
                <span class="text-sm font-semibold">Timeout per host</span>
                <span class="flex items-center gap-1">
                  <input
                    type="text"
                    inputMode="numeric"
                    class={'input input-sm w-32' + (evaluation.timeoutError ? ' input-error' : '')}
                    value={evaluation.timeoutText}
                    onInput={(e) => setForm({ ...form, timeout: e.currentTarget.value })}
                  />
                  <span class="text-sm">ms</span>
                </span>
                {evaluation.timeoutError && <span class="text-xs text-error">{evaluation.timeoutError}</span>}
              </label>
            </div>
          </div>
        )}
      </div>
    </div>
  );
}

function useRowFlash(keys) {
  // Keys that appeared since the last render flash for a moment.
  const seen = useRef(new Set());
  const [flashing, setFlashing] = useState(new Set());
  useEffect(() => {
    const fresh = keys.filter((k) => !seen.current.has(k));
    if (!fresh.length) return undefined;
    fresh.forEach((k) => seen.current.add(k));
    setFlashing((s) => new Set([...s, ...fresh]));
    const timer = setTimeout(
      () => setFlashing((s) => new Set([...s].filter((k) => !fresh.includes(k)))),
      HIGHLIGHT_MS,
    );
    return () => clearTimeout(timer);
  }, [keys.join('\n')]);
  return flashing;
}

function ScanResults({ scan, scannedUsb, onAdd }) {
  const fresh = scan.printers.filter((p) => p.configured_names.length === 0);
  const ordered = [...fresh.filter((p) => p.transport === 'usb'), ...fresh.filter((p) => p.transport !== 'usb')];
  const keys = ordered.map((p) => discoveredTitle(p) + '|' + discoveredDescription(p));
  const flashing = useRowFlash(keys);
  if (scan.phase === 'idle') return null;
  const parts = [];
  if (scannedUsb) parts.push(scan.phase === 'running' ? 'checking USB' : 'checked USB');
  if (scan.total != null) {
    if (scan.phase === 'running') parts.push(`scanning ${formatNumber(scan.completed)} / ${formatNumber(scan.total)} IP addresses`);
    else if (scan.phase === 'stopped') parts.push(`scanned ${formatNumber(scan.completed)} / ${formatNumber(scan.total)} IP addresses`);
    else parts.push(`scanned ${formatNumber(scan.total)} IP addresses`);
  }
  const line = parts.length
    ? capitalize(parts.join(' · '))
    : scan.phase === 'running'
      ? 'Scanning for printers…'
      : scan.phase === 'stopped'
        ? 'Scan stopped'
        : 'Scan complete';
  const found = counted(scan.printers.length, 'printer') + ' found' + (scan.printers.length ? ` (${fresh.length} new)` : '');
  const grantable = scan.usbFailures.some((f) => f.permission_denied && f.can_grant_usb_permissions);
  return (
    <div class="flex flex-col gap-2" data-testid="scan-results">
      <div class="flex flex-wrap items-center justify-between gap-2 text-sm">
        <span data-testid="scan-status">{line}</span>
        <span class="text-base-content/70">{found}</span>
      </div>
      {scan.phase === 'running' && scan.total != null && (
        <progress class="progress progress-primary w-full" aria-label="Scan progress" value={scan.completed} max={scan.total || 1} />
      )}
      {scan.phase === 'error' && scan.error && (
        <div role="alert" class="alert alert-error py-2 text-sm">
          <span>{scan.error}</span>
        </div>
      )}
      {scan.usbFailures.map((f, i) => (
        <p key={i} class="text-sm text-warning">
          {(f.stage === 'open_device' ? 'Could not open' : 'Could not inspect the active configuration of') +
            ` USB device ${hex4(f.vendor_id)}:${hex4(f.product_id)}: ${f.reason}.`}
        </p>
      ))}
      {grantable && (
        <p class="text-sm">
          {'Fix USB permissions on the machine running '}
          <code>kestrove serve</code>
          {', with: '}
          <code>sudo kestrove printers grant-usb-permissions</code>
        </p>
      )}
      {ordered.length > 0 && (
        <ul class="flex flex-col divide-y divide-base-300 rounded-box bg-base-200">
          {ordered.map((p, i) => {
            const title = discoveredTitle(p);
            return (
              <li key={keys[i]} class={'flex items-center gap-3 px-3 py-2' + (flashing.has(keys[i]) ? ' row-flash-found' : '')}>
                <span class="badge badge-success badge-sm">New</span>
                <div class="flex min-w-0 flex-1 flex-col">
                  <span class="font-semibold">{title}</span>
                  <span class="text-xs text-base-content/70">{discoveredDescription(p)}</span>
                </div>
                <button type="button" class="btn btn-sm" aria-label={'Add ' + title} onClick={() => onAdd(p)}>
                  Add
                </button>
              </li>
            );
          })}
        </ul>
      )}
      {scan.phase === 'done' && fresh.length === 0 && (
        <div class="text-sm">
          {scan.printers.length > 0 ? (
            <>
              <p class="font-semibold">No new printers</p>
              <p class="text-base-content/70">Everything found is already configured; see live status below.</p>
            </>
          ) : (
            <>
              <p class="font-semibold">No printers discovered</p>
              <p class="text-base-content/70">Nothing answered this scan.</p>
            </>
          )}
        </div>
      )}
    </div>
  );
}

function DiscoverySection({ onAdd, onAddManual }) {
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
  const evaluation = evaluateScanForm(current, networks);
  const running = scan.phase === 'running';
  const firstRun = scan.phase === 'idle';

  const startScan = () => {
    if (!evaluation.ready) return;
    setScannedUsb(evaluation.request.usb);
    discovery.start(evaluation.request);
  };

  return (
    <section class="card bg-base-100 shadow-sm" aria-labelledby="discovery-heading">
      <div class="card-body gap-4">
        <h2 id="discovery-heading" class="card-title">
          Printer Discovery
        </h2>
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
              <button type="button" class="btn btn-sm btn-primary" disabled={!evaluation.ready} onClick={startScan}>
                {firstRun ? 'Scan' : 'Rescan'}
              </button>
            )}
          </div>
        </div>
      </div>
    </section>
  );
}

// ---------------------------------------------------------------- configured printers

function ConfiguredSection() {
  const inventory = usePrinterInventory();
  const { snapshot, phase, error, highlights } = inventory;
  const flashClass = (name) =>
    highlights[name] === 'found' ? ' row-flash-found' : highlights[name] === 'lost' ? ' row-flash-lost' : '';
  const badge = (p) => <span class="badge badge-sm badge-outline mr-2">{p.transport === 'usb' ? 'USB' : 'IP'}</span>;
  const status = (p) => (
    <span class={'badge badge-sm ' + (p.availability === 'connected' ? 'badge-success' : 'badge-ghost')}>
      {capitalize(p.availability)}
    </span>
  );
  return (
    <section class="card bg-base-100 shadow-sm" aria-labelledby="configured-heading">
      <div class="card-body gap-3">
        <h2 id="configured-heading" class="card-title">
          Configured Printers
        </h2>
        {!snapshot ? (
          <p class="text-sm">
            {phase === 'disconnected' ? 'Unable to connect; retrying automatically.' : 'Connecting to printer monitor…'}
          </p>
        ) : (
          <>
            {phase === 'disconnected' && (
              <p class="text-sm text-warning">{'Showing stale printer data; reconnecting automatically. ' + error}</p>
            )}
            {snapshot.warning && (
              <div role="alert" class="alert alert-warning py-2 text-sm">
                <span>{snapshot.warning}</span>
              </div>
            )}
            {snapshot.printers.length === 0 ? (
              <p class="text-sm">No printers configured.</p>
            ) : (
              <>
                <div class="hidden overflow-x-auto md:block">
                  <table class="table table-sm" data-testid="configured-printers">
                    <thead>
                      <tr>
                        <th>Name</th>
                        <th>Status</th>
                        <th>Profile</th>
                        <th>Connection</th>
                      </tr>
                    </thead>
                    <tbody>
                      {snapshot.printers.map((p) => (
                        <tr key={p.name} class={flashClass(p.name)}>
                          <td class="font-semibold">{p.name}</td>
                          <td>{status(p)}</td>
                          <td>{p.profile != null ? p.profile : 'No profile'}</td>
                          <td>
                            {badge(p)}
                            <span class="font-mono text-xs">{configuredConnection(p)}</span>
                          </td>
                        </tr>
                      ))}
                    </tbody>
                  </table>
                </div>
                <div class="flex flex-col gap-2 md:hidden">
                  {snapshot.printers.map((p) => (
                    <div key={p.name} class={'rounded-box border border-base-300 p-3 text-sm' + flashClass(p.name)}>
                      <div class="flex items-center justify-between">
                        <span class="font-semibold">{p.name}</span>
                        {status(p)}
                      </div>
                      <p>{p.profile != null ? p.profile : 'No profile'}</p>
                      <p>
                        {badge(p)}
                        <span class="font-mono text-xs">{configuredConnection(p)}</span>
                      </p>
                    </div>
                  ))}
                </div>
              </>
            )}
            <p class="text-xs text-base-content/60">
              {'Last updated ' +
                new Intl.DateTimeFormat(undefined, { dateStyle: 'medium', timeStyle: 'medium' }).format(new Date(snapshot.updated_at))}
            </p>
          </>
        )}
      </div>
    </section>
  );
}

// ---------------------------------------------------------------- add dialog

function profileSortKey(p) {
  return [String(p.vendor).toLowerCase(), String(p.model).toLowerCase(), String(p.id).toLowerCase()];
}

function AddDialog({ target, onClose }) {
  const server = useServerStatus();
  const inventory = usePrinterInventory();
  const profiles = useProfileData();
  const discovery = usePrinterDiscovery();
  const dialogRef = useRef(null);
  const usb = target && target.connection.type === 'usb' ? target.connection : null;
  const network = target && target.connection.type === 'network' ? target.connection : null;
  const manual = !target;
  const [name, setName] = useState('');
  const [profile, setProfile] = useState('');
  const [outEndpoint, setOutEndpoint] = useState(usb && usb.out_endpoints.length ? endpointText(usb.out_endpoints[0]) : '');
  const [inEndpoint, setInEndpoint] = useState(usb && usb.in_endpoints.length === 1 ? endpointText(usb.in_endpoints[0]) : '');
  const [host, setHost] = useState('');
  const [port, setPort] = useState('9100');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState(null);

  useEffect(() => {
    profiles.ensure();
    const dialog = dialogRef.current;
    if (dialog && !dialog.open) dialog.showModal();
  }, []);

  const configuredNames = inventory.snapshot ? inventory.snapshot.printers.map((p) => p.name) : [];
  const taken = configuredNames.includes(name);
  const portValue = /^[0-9]+$/.test(port) && Number(port) >= 1 && Number(port) <= 65535 ? Number(port) : null;
  const canSubmit =
    name.trim() !== '' &&
    !taken &&
    (!usb || outEndpoint !== '') &&
    (!manual || (host.trim() !== '' && portValue != null)) &&
    !busy;
  const sorted = useMemo(() => {
    const list = profiles.profiles ? [...profiles.profiles] : [];
    list.sort((a, b) => {
      const ka = profileSortKey(a);
      const kb = profileSortKey(b);
      for (let i = 0; i < 3; i++) if (ka[i] !== kb[i]) return ka[i] < kb[i] ? -1 : 1;
      return 0;
    });
    return list;
  }, [profiles.profiles]);

  const submit = async (event) => {
    event.preventDefault();
    if (!canSubmit) return;
    let connection;
    if (usb) {
      connection = {
        type: 'usb',
        vendor_id: usb.vendor_id,
        product_id: usb.product_id,
        serial_number: usb.serial_number,
        interface_number: usb.interface_number,
        out_endpoint: parseInt(outEndpoint.slice(2), 16),
        in_endpoint: inEndpoint ? parseInt(inEndpoint.slice(2), 16) : null,
      };
    } else if (network) {
      connection = { type: 'network', host: network.host, port: network.port };
    } else {
      connection = { type: 'network', host, port: portValue };
    }
    setBusy(true);
    setError(null);
    try {
      const answer = await requestJson('/api/printers/add', {
        method: 'POST',
        body: { name, profile: profile || null, connection },
      });
      discovery.markRegistered(connection, answer && typeof answer.name === 'string' ? answer.name : name, usb ? usb.serial_number : null);
      onClose();
    } catch (e) {
      setError((e && e.message) || 'The printer could not be registered.');
      setBusy(false);
    }
  };

  return (
    <dialog
      ref={dialogRef}
      class="modal"
      onCancel={(e) => {
        e.preventDefault();
        onClose();
      }}
    >
      <form class="modal-box flex max-w-lg flex-col gap-3" onSubmit={submit}>
        <button type="button" class="btn btn-sm btn-circle btn-ghost absolute right-2 top-2" aria-label="Close" onClick={onClose}>
          ✕
        </button>
        <h3 class="text-lg font-bold">{manual ? 'Add IP printer' : 'Add printer'}</h3>
        <p class="text-sm text-base-content/70">
          {'You can only print to printers you have added to your list of configured printers' +
            (server.status && server.status.config_path ? ', stored in ' + server.status.config_path : '') +
            '.'}
        </p>
        <label class="flex flex-col gap-1">
          <span class="text-sm font-semibold">Name</span>
          <input
            type="text"
            class="input input-sm w-full"
            placeholder="warehouse"
            value={name}
            onInput={(e) => setName(e.currentTarget.value)}
            data-testid="add-name"
          />
          <span class={'text-xs ' + (taken ? 'text-warning' : 'text-base-content/60')}>
            {taken ? `printer "${name}" is already configured` : '(must be unique)'}
          </span>
        </label>
        <label class="flex flex-col gap-1">
          <span class="text-sm font-semibold">
            Profile <span class="font-normal text-base-content/60">optional</span>
          </span>
          <select class="select select-sm w-full" value={profile} onChange={(e) => setProfile(e.currentTarget.value)} data-testid="add-profile">
            <option value="">No profile</option>
            {sorted.map((p) => (
              <option key={p.id} value={p.id}>{`${p.vendor} · ${p.model} — ${p.id}`}</option>
            ))}
          </select>
          <span class="text-xs text-base-content/60">From the profile catalog. Can be assigned later during calibration.</span>
        </label>
        {usb && (
          <div class="flex flex-col gap-2">
            <p class="text-sm font-semibold">Connection · USB</p>
            <p class="text-sm">{discoveredTitle(target)}</p>
            <p class="text-xs text-base-content/70">{discoveredDescription(target, false)}</p>
            <div class="flex gap-4">
              <label class="flex flex-col gap-1">
                <span class="text-sm">OUT endpoint</span>
                <select
                  class="select select-sm"
                  value={outEndpoint}
                  disabled={usb.out_endpoints.length < 2}
                  onChange={(e) => setOutEndpoint(e.currentTarget.value)}
                >
                  {usb.out_endpoints.length === 0 && <option value="">None</option>}
                  {usb.out_endpoints.map((ep) => (
                    <option key={ep} value={endpointText(ep)}>
                      {endpointText(ep)}
                    </option>
                  ))}
                </select>
              </label>
              <label class="flex flex-col gap-1">
                <span class="text-sm">
                  IN endpoint <span class="text-base-content/60">optional</span>
                </span>
                <select
                  class="select select-sm"
                  value={inEndpoint}
                  disabled={usb.in_endpoints.length === 0}
                  onChange={(e) => setInEndpoint(e.currentTarget.value)}
                >
                  <option value="">None</option>
                  {usb.in_endpoints.map((ep) => (
                    <option key={ep} value={endpointText(ep)}>
                      {endpointText(ep)}
                    </option>
                  ))}
                </select>
              </label>
            </div>
            <p class="text-xs text-base-content/60">Where print data is written. A device exposing a single route offers no choice.</p>
            {usb.serial_number == null && (
              <p class="text-sm text-warning">
                This printer reports no serial number. Printing will be ambiguous while another device with the same USB identity
                is connected.
              </p>
            )}
          </div>
        )}
        {network && (
          <div class="flex flex-col gap-1">
            <p class="text-sm font-semibold">Connection · Network</p>
            <p class="font-mono text-sm">{`${network.host}:${network.port}`}</p>
            {target.interface && <p class="text-xs text-base-content/70">{'Answered on ' + target.interface}</p>}
          </div>
        )}
        {manual && (
          <div class="flex flex-col gap-1">
            <div class="flex gap-3">
              <label class="flex flex-1 flex-col gap-1">
                <span class="text-sm font-semibold">Host</span>
                <input
                  type="text"
                  class="input input-sm w-full"
                  placeholder="10.0.5.20 or printer.local"
                  value={host}
                  onInput={(e) => setHost(e.currentTarget.value)}
                  data-testid="add-host"
                />
              </label>
              <label class="flex w-28 flex-col gap-1">
                <span class="text-sm font-semibold">Port</span>
                <input
                  type="text"
                  inputMode="numeric"
                  class={'input input-sm w-full' + (portValue == null ? ' input-error' : '')}
                  value={port}
                  onInput={(e) => setPort(e.currentTarget.value)}
                  data-testid="add-port"
                />
              </label>
            </div>
            <span class={'text-xs ' + (portValue == null ? 'text-error' : 'text-base-content/60')}>
              {portValue == null
                ? 'Enter a port between 1 and 65535.'
                : 'Not reachable right now is fine — it lists as Unavailable until it answers.'}
            </span>
          </div>
        )}
        {error && (
          <div role="alert" class="alert alert-error py-2 text-sm" data-testid="add-error">
            <span>{error}</span>
          </div>
        )}
        <div class="modal-action mt-2">
          <button type="button" class="btn btn-sm" onClick={onClose}>
            Cancel
          </button>
          <button type="submit" class="btn btn-sm btn-primary" disabled={!canSubmit}>
            Add printer
          </button>
        </div>
      </form>
    </dialog>
  );
}

// ---------------------------------------------------------------- the page

export function PrintersPage() {
  const [dialog, setDialog] = useState(null); // { target } while open
  return (
    <div class="flex max-w-5xl flex-col gap-6">
      <DiscoverySection onAdd={(p) => setDialog({ target: p })} onAddManual={() => setDialog({ target: null })} />
      <ConfiguredSection />
      {dialog && <AddDialog target={dialog.target} onClose={() => setDialog(null)} />}
    </div>
  );
}
