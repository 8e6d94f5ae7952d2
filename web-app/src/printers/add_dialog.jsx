// Registers a discovered or typed-in printer under a name, with an optional profile.
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { requestJson } from '../api.js';
import { useServerStatus } from '../shell/server_status_provider.jsx';
import { useProfileData } from '../profiles/profile_data_provider.jsx';
import { endpointText } from '../util.js';
import { usePrinterDiscovery } from './discovery_provider.jsx';
import { usePrinterInventory } from './inventory_provider.jsx';
import { NETWORK, USB } from './transports.js';
import { ManualConnectionFields, NetworkConnectionFields, UsbConnectionFields } from './add_connection.jsx';
import { TextField } from '../ui.jsx';

function profileSortKey(p) {
  return [String(p.vendor).toLowerCase(), String(p.model).toLowerCase(), String(p.id).toLowerCase()];
}

export function AddDialog({ target, onClose }) {
  const server = useServerStatus();
  const inventory = usePrinterInventory();
  const profiles = useProfileData();
  const discovery = usePrinterDiscovery();
  const dialogRef = useRef(null);
  const usb = target && target.connection.type === USB ? target.connection : null;
  const network = target && target.connection.type === NETWORK ? target.connection : null;
  const manual = !target;
  const [name, setName] = useState('');
  const [profile, setProfile] = useState('');
  // The USB printer's route: the OUT and the optional IN endpoint, as "0x.." texts ('' for none).
  const [route, setRoute] = useState(() => ({
    out: usb && usb.out_endpoints.length ? endpointText(usb.out_endpoints[0]) : '',
    in: usb && usb.in_endpoints.length === 1 ? endpointText(usb.in_endpoints[0]) : '',
  }));
  const [host, setHost] = useState('');
  const [port, setPort] = useState('9100');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState(null);

  useEffect(() => {
    profiles.ensure();
    // Focus returns where it came from: to the button that opened the dialog, or, when that
    // button left with the printer it offered, to the scan action beside it.
    const opener = document.activeElement;
    const dialog = dialogRef.current;
    if (dialog && !dialog.open) dialog.showModal();
    const first = dialog && dialog.querySelector('input, select');
    if (first) first.focus();
    return () => {
      // Closed before it leaves the page: while a modal dialog is open nothing outside it
      // takes the focus.
      if (dialog && dialog.open) dialog.close();
      // After the page has drawn what the add changed.
      queueMicrotask(() => {
        const back = opener && opener !== document.body && opener.isConnected ? opener : document.querySelector('[data-scan-action]');
        if (back) back.focus();
      });
    };
  }, []);

  const configuredNames = inventory.snapshot ? inventory.snapshot.printers.map((p) => p.name) : [];
  const taken = configuredNames.includes(name);
  const portValue = /^[0-9]+$/.test(port) && Number(port) >= 1 && Number(port) <= 65535 ? Number(port) : null;
  const canSubmit =
    name.trim() !== '' &&
    !taken &&
    (!usb || route.out !== '') &&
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
        type: USB,
        vendor_id: usb.vendor_id,
        product_id: usb.product_id,
        serial_number: usb.serial_number,
        interface_number: usb.interface_number,
        out_endpoint: parseInt(route.out.slice(2), 16),
        in_endpoint: route.in ? parseInt(route.in.slice(2), 16) : null,
      };
    } else if (network) {
      connection = { type: NETWORK, host: network.host, port: network.port };
    } else {
      connection = { type: NETWORK, host, port: portValue };
    }
    setBusy(true);
    setError(null);
    try {
      const answer = await requestJson('/api/printers/add', {
        method: 'POST',
        body: { name, profile: profile || null, connection },
      });
      const registered = answer && typeof answer.name === 'string' ? answer.name : name;
      discovery.markRegistered(connection, registered, usb ? usb.serial_number : null);
      // Listed at once: a printer found by the scan as it answered it, one typed in as
      // unavailable until the printer monitor has reached it.
      inventory.reportAdded({
        name: registered,
        transport: connection.type,
        availability: target ? 'connected' : 'unavailable',
        profile: profile || null,
        connection: usb
          ? { ...usb, out_endpoints: [connection.out_endpoint], in_endpoints: connection.in_endpoint != null ? [connection.in_endpoint] : [] }
          : connection,
      });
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
        <p class="text-sm text-base-content/70 [overflow-wrap:anywhere]">
          {'You can only print to printers you have added to your list of configured printers' +
            (server.status && server.status.config_path ? ', stored in ' + server.status.config_path : '') +
            '.'}
        </p>
        <TextField label="Name" placeholder="warehouse" value={name} onValue={setName} testId="add-name">
          <span class={'text-xs ' + (taken ? 'text-warning' : 'text-base-content/60')}>
            {taken ? `printer "${name}" is already configured` : '(must be unique)'}
          </span>
        </TextField>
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
        {usb && <UsbConnectionFields target={target} usb={usb} route={route} setRoute={setRoute} />}
        {network && <NetworkConnectionFields target={target} network={network} />}
        {manual && <ManualConnectionFields host={host} setHost={setHost} port={port} setPort={setPort} portValue={portValue} />}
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
