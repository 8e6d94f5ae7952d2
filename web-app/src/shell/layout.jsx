import { useLocation } from 'preact-iso';
import { useEffect, useRef } from 'preact/hooks';
import { useServerStatus } from './server_status_provider.jsx';
import { usePrinterDiscovery } from '../printers/discovery_provider.jsx';

export const NAV_ITEMS = [
  { label: 'Overview', path: '/' },
  { label: 'Print jobs', path: '/jobs' },
  { label: 'Printers', path: '/printers' },
  { label: 'Profiles', path: '/profiles' },
  { label: 'Calibration', path: '/calibration' },
];

export function normalizePath(path) {
  const trimmed = path.replace(/\/+$/, '');
  return trimmed === '' ? '/' : trimmed;
}

function Navigation({ label, mobile }) {
  const { path } = useLocation();
  const current = normalizePath(path);
  if (mobile) {
    return (
      // Above everything the page scrolls under it, the byte panel's sticky header among them.
      <nav aria-label={label} class="dock dock-sm z-30 lg:hidden border-t border-base-300 bg-base-100">
        {NAV_ITEMS.map((item) => (
          <a
            key={item.path}
            href={item.path}
            class={'text-xs ' + (item.path === current ? 'dock-active font-semibold' : '')}
            aria-current={item.path === current ? 'page' : undefined}
          >
            <span class="dock-label">{item.label}</span>
          </a>
        ))}
      </nav>
    );
  }
  return (
    <nav aria-label={label}>
      <ul class="menu w-full gap-1 p-0">
        {NAV_ITEMS.map((item) => (
          <li key={item.path}>
            <a
              href={item.path}
              class={item.path === current ? 'menu-active' : ''}
              aria-current={item.path === current ? 'page' : undefined}
            >
              {item.label}
            </a>
          </li>
        ))}
      </ul>
    </nav>
  );
}

function StatusArea({ compact }) {
  const { phase, status, error } = useServerStatus();
  const { scan } = usePrinterDiscovery();
  const scanning = scan.phase === 'running';
  const receiving = status && status.virtual_printer && status.virtual_printer.state === 'receiving';
  const announce = [scanning ? 'Scanning printers' : null, receiving ? 'Incoming print job' : null]
    .filter(Boolean)
    .join('. ');
  const statusText = phase === 'ready' ? 'Ready' : phase === 'disconnected' ? 'Disconnected' : 'Checking…';
  const badge = phase === 'ready' ? 'badge-success' : phase === 'disconnected' ? 'badge-error' : 'badge-ghost';
  return (
    <div class={compact ? 'flex flex-wrap items-center gap-3 text-sm' : 'flex flex-col gap-3 text-sm'}>
      <section aria-label="Server status" class="flex flex-col gap-1">
        <div class="flex items-center gap-2">
          <span class="text-base-content/70">Server status</span>
          <span class={'badge badge-sm ' + badge} data-testid="server-status">
            {statusText}
          </span>
        </div>
        {phase === 'disconnected' && (
          <p class="text-error text-xs" data-testid="server-status-error">
            {'Status check unavailable: ' + error}
          </p>
        )}
      </section>
      {scanning && (
        <section aria-label="Printer discovery" class="flex flex-col gap-1">
          <div class="flex items-center justify-between gap-2">
            <span>Scanning printers</span>
            <a href="/printers" class="link link-primary text-xs">
              View
            </a>
          </div>
          {scan.total != null ? (
            <progress class="progress progress-primary w-full" aria-label="Scan progress" value={scan.completed} max={scan.total || 1} />
          ) : (
            <progress class="progress progress-primary w-full" aria-label="Scan progress" />
          )}
          <span class="text-xs text-base-content/70">
            {scan.total != null ? `${scan.completed} / ${scan.total}` : 'In progress…'}
          </span>
        </section>
      )}
      {receiving && (
        <section aria-label="Print job" class="flex flex-col gap-1">
          <div class="flex items-center justify-between gap-2">
            <span>Incoming print job</span>
            <a href="/jobs" class="link link-primary text-xs">
              View
            </a>
          </div>
          <progress class="progress progress-accent w-full" aria-label="Print job progress" />
        </section>
      )}
      <div class="sr-only" aria-live="polite">
        {announce}
      </div>
    </div>
  );
}

// The height that the header and the bottom bar take from the viewport, as the CSS variable
// --bars-height (0 where the side bar replaces them): scrolling boxes are sized from the rest.
// The page's scroll padding is theirs too, so that what takes the focus or is scrolled into
// view lies between them, not under one.
function useBarsHeight(headerRef, dockRef) {
  useEffect(() => {
    const header = headerRef.current;
    const dock = dockRef.current && dockRef.current.querySelector('nav');
    const bars = [header, dock].filter(Boolean);
    const root = document.documentElement;
    const heightOf = (el) => (el ? el.getBoundingClientRect().height : 0);
    const measure = () => {
      root.style.setProperty('--bars-height', heightOf(header) + heightOf(dock) + 'px');
      root.style.scrollPaddingTop = heightOf(header) + 'px';
      root.style.scrollPaddingBottom = heightOf(dock) + 'px';
    };
    const observer = new ResizeObserver(measure);
    for (const el of bars) observer.observe(el);
    measure();
    return () => {
      observer.disconnect();
      root.style.removeProperty('--bars-height');
      root.style.removeProperty('scroll-padding-top');
      root.style.removeProperty('scroll-padding-bottom');
    };
  }, []);
}

export function Layout({ children }) {
  const headerRef = useRef(null);
  const dockRef = useRef(null);
  useBarsHeight(headerRef, dockRef);
  return (
    <div class="min-h-screen bg-base-200 text-base-content">
      <aside class="hidden lg:flex fixed inset-y-0 left-0 w-72 flex-col gap-6 border-r border-base-300 bg-base-100 p-5">
        <div>
          <p class="text-xs uppercase tracking-wide text-base-content/60">Kestrove Desktop</p>
          <h1 class="text-2xl font-bold">Workbench</h1>
        </div>
        <Navigation label="Workbench navigation" />
        <div class="mt-auto border-t border-base-300 pt-4">
          <StatusArea />
        </div>
      </aside>
      <header ref={headerRef} class="lg:hidden sticky top-0 z-20 border-b border-base-300 bg-base-100 px-4 py-2">
        {/* The side bar with its heading is hidden here; the page keeps its top heading. */}
        <h1 class="sr-only">Workbench</h1>
        <StatusArea compact />
      </header>
      <main class="lg:ml-72 p-4 pb-24 lg:p-8">{children}</main>
      <div ref={dockRef} class="lg:hidden">
        <Navigation label="Mobile workbench navigation" mobile />
      </div>
    </div>
  );
}
