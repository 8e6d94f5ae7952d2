// The current job, polled from the serve address.
import { useEffect, useState } from 'preact/hooks';
import { requestJsonTagged, isAbortError } from '../api.js';

export const POLL_MS = 750;

// The server run named by the current-job answer's entity tag: its part before the first hyphen.
export function runOf(etag) {
  const match = /^(?:W\/)?"([^"-]*)-/.exec(etag || '');
  return match ? match[1] : null;
}

export function useCurrentJob() {
  const [answer, setAnswer] = useState(null);
  const [error, setError] = useState(null);
  const [awaiting, setAwaiting] = useState(true);
  useEffect(() => {
    let alive = true;
    let timer = null;
    let controller = null;
    let etag = null;
    const poll = async () => {
      controller = new AbortController();
      try {
        // The job is downloaded again only when the answer changed (a new job, a capture
        // begun or ended, a failed render); otherwise the server answers 304.
        const reply = await requestJsonTagged('/api/jobs/current', { signal: controller.signal, etag });
        if (!alive) return;
        etag = reply.etag || null;
        if (!reply.unchanged) {
          // Job ids start at 1 again when the server restarts: a job is the one held only when
          // it comes from the same server run too.
          const next = { ...reply.data, run: runOf(etag) };
          setAnswer((previous) =>
            previous && previous.job && next.job && previous.job.id === next.job.id && previous.run === next.run
              ? { ...next, job: previous.job }
              : next,
          );
        }
        setError(null);
        setAwaiting(false);
      } catch (e) {
        if (!alive || isAbortError(e)) return;
        setError((e && e.message) || 'Job data is unavailable.');
      }
      if (alive) timer = setTimeout(poll, POLL_MS);
    };
    poll();
    return () => {
      alive = false;
      if (timer) clearTimeout(timer);
      if (controller) controller.abort();
    };
  }, []);
  return { answer, error, awaiting };
}
