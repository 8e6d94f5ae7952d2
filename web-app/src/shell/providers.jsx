// The app-wide data sources: server status, printer inventory, discovery scan, profile catalog.
import { createContext } from 'preact';
import { useCallback, useContext, useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { requestJson, isAbortError } from '../api.js';
import { DEFAULT_SCAN_QUERY, discoveryQuery, connectionMatches } from '../printers/discovery.js';

export const STATUS_RETRY_MS = 2000;
export const INVENTORY_RETRY_MS = 2000;
export const HIGHLIGHT_MS = 1200;

const isSafeInt = (v) => Number.isSafeInteger(v);
const isText = (v) => typeof v === 'string';
const inRange = (v, max) => Number.isInteger(v) && v >= 0 && v <= max;
const nullOr = (v, check) => v === null || check(v);

// An event stream that is closed and opened anew `retryMs` after any failure.
function useRetryingStream(url, retryMs, onData, onFailure) {
  const handlers = useRef({ onData, onFailure });
  handlers.current = { onData, onFailure };
  useEffect(() => {
    let source = null;
    let timer = null;
    let stopped = false;
    const open = () => {
      let failed = false;
      const current = new EventSource(url);
      source = current;
      const fail = (message) => {
        handlers.current.onFailure(message);
        if (failed) return;
        failed = true;
        // Stop the browser's own reconnection; this app reconnects on its own timer.
        current.close();
        timer = setTimeout(() => {
          timer = null;
          if (!stopped) open();
        }, retryMs);
      };
      current.onmessage = (event) => {
        if (failed) return;
        const message = handlers.current.onData(event.data);
        if (message) fail(message);
      };
      current.onerror = () => {
        if (!failed) fail(null);
      };
    };
    open();
    return () => {
      stopped = true;
      if (timer) clearTimeout(timer);
      if (source) source.close();
    };
  }, [url, retryMs]);
}

// ---------------------------------------------------------------- server status

function isServerStatus(value) {
  if (!value || typeof value !== 'object' || Array.isArray(value)) return false;
  const vp = value.virtual_printer;
  if (vp !== null) {
    if (!vp || typeof vp !== 'object' || Array.isArray(vp)) return false;
    if (vp.state !== 'ready' && vp.state !== 'receiving') return false;
    if (!isText(vp.address)) return false;
  }
  return isSafeInt(value.jobs_processed) && value.jobs_processed >= 0 && isText(value.config_path);
}

const ServerStatusContext = createContext(null);

export function ServerStatusProvider({ children }) {
  const [state, setState] = useState({ phase: 'checking', status: null, error: null });
  useRetryingStream(
    '/api/status/events',
    STATUS_RETRY_MS,
    (data) => {
      let value;
      try {
        value = JSON.parse(data);
      } catch (error) {
        return error.message;
      }
      if (!isServerStatus(value)) return 'The server returned invalid status data.';
      setState({ phase: 'ready', status: value, error: null });
      return null;
    },
    (message) => {
      const error = message || 'Unable to reach the Kestrove server.';
      setState((s) => ({ phase: 'disconnected', status: s.status, error }));
    },
  );
  return <ServerStatusContext.Provider value={state}>{children}</ServerStatusContext.Provider>;
}

export function useServerStatus() {
  const value = useContext(ServerStatusContext);
  if (!value) throw new Error('useServerStatus must be used within ServerStatusProvider.');
  return value;
}

// ---------------------------------------------------------------- printer inventory

const RFC3339 = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d+)?(Z|[+-]\d{2}:\d{2})$/i;

function isConnection(transport, c) {
  if (!c || typeof c !== 'object' || Array.isArray(c)) return false;
  if (transport === 'network') {
    return c.type === 'network' && isText(c.host) && inRange(c.port, 65535);
  }
  return (
    c.type === 'usb' &&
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
      (p.transport === 'usb' || p.transport === 'network') &&
      (p.availability === 'connected' || p.availability === 'unavailable') &&
      nullOr(p.profile, isText) &&
      isConnection(p.transport, p.connection),
  );
}

const PrinterInventoryContext = createContext(null);

export function PrinterInventoryProvider({ children }) {
  const [state, setState] = useState({ phase: 'checking', snapshot: null, error: null });
  const [highlights, setHighlights] = useState({});
  const timers = useRef(new Map());
  const previous = useRef(null);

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
      let value;
      try {
        value = JSON.parse(data);
      } catch {
        return 'The server sent an invalid printer inventory.';
      }
      if (!isInventorySnapshot(value)) return 'The server sent an invalid printer inventory.';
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

  const value = useMemo(() => ({ ...state, highlights, reportConfigured }), [state, highlights, reportConfigured]);
  return <PrinterInventoryContext.Provider value={value}>{children}</PrinterInventoryContext.Provider>;
}

export function usePrinterInventory() {
  const value = useContext(PrinterInventoryContext);
  if (!value) throw new Error('Printer inventory data must be used within PrinterInventoryProvider.');
  return value;
}

// ---------------------------------------------------------------- discovery

const idleScan = { phase: 'idle', completed: 0, total: null, printers: [], usbFailures: [], error: null };
const PrinterDiscoveryContext = createContext(null);

export function PrinterDiscoveryProvider({ children }) {
  const inventory = usePrinterInventory();
  const report = useRef(inventory.reportConfigured);
  report.current = inventory.reportConfigured;
  const [scan, setScan] = useState(idleScan);
  const [scanQuery, setScanQuery] = useState(DEFAULT_SCAN_QUERY);
  const source = useRef(null);

  const close = () => {
    if (source.current) {
      source.current.close();
      source.current = null;
    }
  };

  const start = useCallback((request) => {
    close();
    setScanQuery(request);
    setScan({ ...idleScan, phase: 'running', completed: 0, total: null });
    const query = discoveryQuery(request);
    const stream = new EventSource('/api/printers/discover' + (query ? '?' + query : ''));
    source.current = stream;
    const parse = (event) => {
      try {
        return JSON.parse(event.data);
      } catch {
        return null;
      }
    };
    const finish = (phase, error) => {
      stream.close();
      if (source.current === stream) source.current = null;
      setScan((s) => ({ ...s, phase, error }));
    };
    stream.addEventListener('prepared', (event) => {
      const data = parse(event);
      if (data && Number.isSafeInteger(data.total_probes)) setScan((s) => ({ ...s, total: data.total_probes }));
    });
    stream.addEventListener('printer', (event) => {
      const data = parse(event);
      if (!data || !data.connection) return;
      const printer = { ...data, configured_names: Array.isArray(data.configured_names) ? data.configured_names : [] };
      setScan((s) => ({ ...s, printers: [...s.printers, printer] }));
      if (printer.configured_names.length) report.current(printer.configured_names);
    });
    stream.addEventListener('progress', (event) => {
      const data = parse(event);
      if (data) setScan((s) => ({ ...s, completed: data.completed, total: data.total }));
    });
    stream.addEventListener('usb_failure', (event) => {
      const data = parse(event);
      if (data) setScan((s) => ({ ...s, usbFailures: [...s.usbFailures, data] }));
    });
    stream.addEventListener('completed', () => finish('done', null));
    stream.addEventListener('failed', (event) => {
      const data = parse(event);
      const message = data && typeof data.message === 'string' ? data.message : 'The discovery stream ended unexpectedly.';
      finish('error', message);
    });
    stream.onerror = () => {
      if (source.current !== stream) return;
      finish('error', 'The discovery stream ended unexpectedly.');
    };
  }, []);

  const cancel = useCallback(() => {
    close();
    setScan((s) => (s.phase === 'running' ? { ...s, phase: 'stopped' } : s));
  }, []);

  const markRegistered = useCallback((connection, name, serial) => {
    setScan((s) => {
      const index = s.printers.findIndex(
        (p) => !p.configured_names.includes(name) && connectionMatches(p, connection, serial),
      );
      if (index < 0) return s;
      const printers = s.printers.slice();
      printers[index] = { ...printers[index], configured_names: [...printers[index].configured_names, name] };
      return { ...s, printers };
    });
  }, []);

  useEffect(() => () => close(), []);

  const value = useMemo(
    () => ({ scan, scanQuery, start, cancel, markRegistered }),
    [scan, scanQuery, start, cancel, markRegistered],
  );
  return <PrinterDiscoveryContext.Provider value={value}>{children}</PrinterDiscoveryContext.Provider>;
}

export function usePrinterDiscovery() {
  const value = useContext(PrinterDiscoveryContext);
  if (!value) throw new Error('usePrinterDiscovery must be used within PrinterDiscoveryProvider.');
  return value;
}

// ---------------------------------------------------------------- profile catalog

const ProfileDataContext = createContext(null);

export function ProfileDataProvider({ children }) {
  const [state, setState] = useState({ phase: 'loading', profiles: null, error: null, requested: false });
  const inFlight = useRef(null);
  const controller = useRef(null);
  const hasData = useRef(false);

  const load = useCallback(() => {
    if (inFlight.current) return inFlight.current;
    const abort = new AbortController();
    controller.current = abort;
    setState((s) => ({ ...s, requested: true, phase: hasData.current ? 'refreshing' : 'loading' }));
    const request = requestJson('/api/profiles/list', { signal: abort.signal })
      .then((data) => {
        const profiles = data && Array.isArray(data.profiles) ? data.profiles : [];
        hasData.current = true;
        setState({ phase: 'ready', profiles, error: null, requested: true });
      })
      .catch((error) => {
        if (isAbortError(error)) return;
        const message = (error && error.message) || 'Unable to load profile catalog.';
        setState((s) =>
          s.profiles ? { ...s, phase: 'ready', error: message } : { ...s, phase: 'error', error: message },
        );
      })
      .finally(() => {
        inFlight.current = null;
      });
    inFlight.current = request;
    return request;
  }, []);

  const ensure = useCallback(() => {
    if (!hasData.current && !inFlight.current) load();
  }, [load]);

  useEffect(() => {
    const stop = () => controller.current && controller.current.abort();
    window.addEventListener('pagehide', stop);
    return () => {
      window.removeEventListener('pagehide', stop);
      stop();
    };
  }, []);

  const value = useMemo(() => ({ ...state, ensure, retry: load }), [state, ensure, load]);
  return <ProfileDataContext.Provider value={value}>{children}</ProfileDataContext.Provider>;
}

export function useProfileData() {
  const value = useContext(ProfileDataContext);
  if (!value) throw new Error('useProfileData must be used within ProfileDataProvider.');
  return value;
}
