// The networks this machine is directly connected to, as the server detects them.
import { useEffect, useRef, useState } from 'preact/hooks';
import { requestJson, isAbortError } from '../api.js';

export function useKnownNetworks() {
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
