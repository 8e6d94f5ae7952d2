// The discovery scan: one at a time, kept while the user moves between pages.
import { createContext } from 'preact';
import { useCallback, useContext, useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { DEFAULT_SCAN_QUERY, discoveryQuery, connectionMatches } from './discovery.js';
import { usePrinterInventory } from './inventory_provider.jsx';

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
