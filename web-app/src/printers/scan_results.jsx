// The progress and findings of the current scan.
import { useEffect, useRef, useState } from 'preact/hooks';
import { capitalize, counted, formatNumber, hex4 } from '../util.js';
import { HIGHLIGHT_MS } from './inventory_provider.jsx';
import { discoveredDescription, discoveredTitle } from './printer_texts.js';
import { TRANSPORT_LABELS, USB } from './transports.js';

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

export function ScanResults({ scan, scannedUsb, onAdd }) {
  const fresh = scan.printers.filter((p) => p.configured_names.length === 0);
  const ordered = [...fresh.filter((p) => p.transport === USB), ...fresh.filter((p) => p.transport !== USB)];
  const keys = ordered.map((p) => discoveredTitle(p) + '|' + discoveredDescription(p));
  const flashing = useRowFlash(keys);
  if (scan.phase === 'idle') return null;
  const parts = [];
  if (scannedUsb) parts.push((scan.phase === 'running' ? 'checking ' : 'checked ') + TRANSPORT_LABELS[USB]);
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
