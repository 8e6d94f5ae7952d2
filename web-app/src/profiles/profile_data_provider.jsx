// The profile catalog, loaded when a page first asks for it.
import { createContext } from 'preact';
import { useCallback, useContext, useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { requestJson, isAbortError } from '../api.js';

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
