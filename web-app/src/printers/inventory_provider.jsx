// The configured printers and their availability, from the printer monitor's event stream.
import { createContext } from 'preact';
import { useCallback, useContext, useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { inRange, isText, nullOr, parseJson } from '../json_checks.js';
import { useRetryingStream } from '../retrying_stream.js';
import { isTransport, NETWORK, USB } from './transports.js';

export const INVENTORY_RETRY_MS = 2000;
export const HIGHLIGHT_MS = 1200;

const RFC3339 = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d+)?(Z|[+-]\d{2}:\d{2})$/i;

function isConnection(transport, c) {
  if (!c || typeof c !== 'object' || Array.isArray(c) || c.type !== transport) return false;
  if (transport === NETWORK) return isText(c.host) && inRange(c.port, 65535);
  return (
    transport === USB &&
    inRange(c.vendor_id, 65535) &&
    inRange(c.product_id, 65535) &&
    nullOr(c.bus, isText) &&
    nullOr(c.address, (v) => inRange(v, 255)) &&
    nullOr(c.manufacturer, isText) &&
    nullOr(c.product, isText) &&
    nullOr(c.serial_number, isText) &&
    inRange(c.interface_number, 255) &&
    Array.isArray(c.out_endpoints) &&
    c.out_endpoints.every((v) => inRange(v, 255)) &&
    Array.isArray(c.in_endpoints) &&
    c.in_endpoints.every((v) => inRange(v, 255))
  );
}

export function isInventorySnapshot(value) {
  if (!value || typeof value !== 'object' || Array.isArray(value)) return false;
  if (!isText(value.updated_at) || !RFC3339.test(value.updated_at)) return false;
  if (Number.isNaN(Date.parse(value.updated_at))) return false;
  if (!nullOr(value.warning, isText)) return false;
  if (!Array.isArray(value.printers)) return false;
  return value.printers.every(
    (p) =>
      p &&
      typeof p === 'object' &&
      isText(p.name) &&
      isTransport(p.transport) &&
      (p.availability === 'connected' || p.availability === 'unavailable') &&
      nullOr(p.profile, isText) &&
      isConnection(p.transport, p.connection),
  );
}

// How many snapshots may come without an added printer before it is no longer shown: one
// snapshot may have been taken before the add.
const ADDED_MISSES = 2;

// The snapshot with the added printers it does not list yet (forgetting those it lists, and
// those it has missed too often).
function withAdded(snapshot, added) {
  const listed = new Set(snapshot.printers.map((p) => p.name));
  const extra = [];
  for (const [name, entry] of added) {
    if (listed.has(name) || ++entry.missed > ADDED_MISSES) added.delete(name);
    else extra.push(entry.printer);
  }
  return extra.length ? { ...snapshot, printers: [...snapshot.printers, ...extra] } : snapshot;
}

const PrinterInventoryContext = createContext(null);

export function PrinterInventoryProvider({ children }) {
  const [state, setState] = useState({ phase: 'checking', snapshot: null, error: null });
  const [highlights, setHighlights] = useState({});
  const timers = useRef(new Map());
  const previous = useRef(null);
  // Printers added from this page that no snapshot has listed yet, by name, with the number of
  // snapshots that came without them: they are listed from the moment the server took them.
  const added = useRef(new Map());

  const mark = useCallback((name, kind) => {
    const old = timers.current.get(name);
    if (old) clearTimeout(old);
    setHighlights((h) => ({ ...h, [name]: kind }));
    timers.current.set(
      name,
      setTimeout(() => {
        timers.current.delete(name);
        setHighlights((h) => {
          const next = { ...h };
          delete next[name];
          return next;
        });
      }, HIGHLIGHT_MS),
    );
  }, []);

  useEffect(() => () => timers.current.forEach((t) => clearTimeout(t)), []);

  useRetryingStream(
    '/api/printers/list/events',
    INVENTORY_RETRY_MS,
    (data) => {
      let { value, error } = parseJson(data);
      if (error || !isInventorySnapshot(value)) return 'The server sent an invalid printer inventory.';
      value = withAdded(value, added.current);
      const before = previous.current;
      if (before) {
        const old = new Map(before.printers.map((p) => [p.name, p]));
        for (const p of value.printers) {
          const o = old.get(p.name);
          if (!o || (o.availability === 'unavailable' && p.availability === 'connected')) mark(p.name, 'found');
          else if (o.availability === 'connected' && p.availability === 'unavailable') mark(p.name, 'lost');
        }
      }
      previous.current = value;
      setState({ phase: 'ready', snapshot: value, error: null });
      return null;
    },
    (message) => {
      const error = message || 'Printer monitoring disconnected; retrying automatically.';
      setState((s) => ({ phase: 'disconnected', snapshot: s.snapshot, error }));
    },
  );

  // Printers that a discovery found already configured show as connected at once.
  const reportConfigured = useCallback(
    (names) => {
      setState((s) => {
        if (!s.snapshot) return s;
        const set = new Set(names);
        const printers = s.snapshot.printers.map((p) =>
          set.has(p.name) && p.availability !== 'connected' ? { ...p, availability: 'connected' } : p,
        );
        const snapshot = { ...s.snapshot, printers };
        previous.current = snapshot;
        return { ...s, snapshot };
      });
      for (const name of names) mark(name, 'found');
    },
    [mark],
  );

  // A printer the server has just registered, listed before the next snapshot names it.
  const reportAdded = useCallback(
    (printer) => {
      added.current.set(printer.name, { printer, missed: 0 });
      setState((s) => {
        if (!s.snapshot) return s;
        const snapshot = { ...s.snapshot, printers: [...s.snapshot.printers.filter((p) => p.name !== printer.name), printer] };
        previous.current = snapshot;
        return { ...s, snapshot };
      });
      mark(printer.name, 'found');
    },
    [mark],
  );

  const value = useMemo(
    () => ({ ...state, highlights, reportConfigured, reportAdded }),
    [state, highlights, reportConfigured, reportAdded],
  );
  return <PrinterInventoryContext.Provider value={value}>{children}</PrinterInventoryContext.Provider>;
}

export function usePrinterInventory() {
  const value = useContext(PrinterInventoryContext);
  if (!value) throw new Error('Printer inventory data must be used within PrinterInventoryProvider.');
  return value;
}
