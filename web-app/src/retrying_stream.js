// Server-sent event streams that the app reopens on its own timer.
import { useEffect, useRef } from 'preact/hooks';

// An event stream that is closed and opened anew `retryMs` after any failure.
export function useRetryingStream(url, retryMs, onData, onFailure) {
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
