// The server's status, from its event stream.
import { createContext } from 'preact';
import { useContext, useState } from 'preact/hooks';
import { isSafeInt, isText, parseJson } from '../json_checks.js';
import { useRetryingStream } from '../retrying_stream.js';

export const STATUS_RETRY_MS = 2000;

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
      const { value, error } = parseJson(data);
      if (error) return error.message;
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
