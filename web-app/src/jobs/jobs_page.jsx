import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import { useServerStatus } from '../shell/server_status_provider.jsx';
import { buildJobGroups } from './jobview.js';
import { useCurrentJob } from './current_job.js';
import { readMargin, writeMargin } from './paper_margin.js';
import { StatusHeader } from './status_header.jsx';
import { Sheet } from './sheet.jsx';
import { PanelEntry } from './panel_entry.jsx';
import { useVirtualList } from './virtual_list.js';

export function JobsPage() {
  const server = useServerStatus();
  const { answer, error, awaiting } = useCurrentJob();
  const job = answer ? answer.job : null;
  const { groups, byteCount } = useMemo(() => (job ? buildJobGroups(job) : { groups: [], byteCount: 0 }), [job]);

  const [margin, setMargin] = useState(readMargin);
  const [actualSize, setActualSize] = useState(false);
  // The width the sheet column offers the paper, in CSS pixels.
  const [columnWidth, setColumnWidth] = useState(null);
  const columnObserver = useRef(null);
  const columnRef = useCallback((el) => {
    if (columnObserver.current) columnObserver.current.disconnect();
    columnObserver.current = null;
    if (!el) return;
    const observer = new ResizeObserver((entries) => setColumnWidth(entries[entries.length - 1].contentRect.width));
    observer.observe(el);
    columnObserver.current = observer;
  }, []);
  const [flash, setFlash] = useState(false);
  const [preview, setPreview] = useState(null);
  const [pinned, setPinned] = useState(null);
  const [previewChar, setPreviewChar] = useState(null);
  const [focus, setFocus] = useState(null); // {id, origin} of the last selection, for scrolling
  const markRefs = useRef(new Map());
  const entryRefs = useRef(new Map());
  const panelRef = useRef(null);
  const headerRef = useRef(null);
  const [headerHeight, setHeaderHeight] = useState(0);
  useLayoutEffect(() => {
    const height = headerRef.current ? headerRef.current.offsetHeight : 0;
    if (height !== headerHeight) setHeaderHeight(height);
  });
  const panelList = useVirtualList({
    count: groups.length,
    getScrollElement: () => panelRef.current,
    getItemKey: (index) => (groups[index] ? groups[index].id : index),
    scrollMargin: headerHeight,
  });

  // A new server run starts its ids at 1 again: the run is part of what names the job.
  const jobId = job ? `${answer.run}:${job.id}` : null;
  useEffect(() => {
    setPreview(null);
    setPinned(null);
    setPreviewChar(null);
    setFocus(null);
  }, [jobId]);

  useEffect(() => {
    const onKey = (event) => {
      if (event.key === 'Escape') setPinned(null);
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, []);

  useEffect(() => {
    if (!flash) return undefined;
    const timer = setTimeout(() => setFlash(false), 650);
    return () => clearTimeout(timer);
  }, [flash]);

  const changeMargin = (on) => {
    setMargin(on);
    writeMargin(on);
    if (on) setFlash(true);
  };

  // One ref callback per element id, kept across renders so memoised children stay unchanged.
  const refCallbacks = useRef(new WeakMap());
  const refFor = useCallback((map, id, measure) => {
    let perMap = refCallbacks.current.get(map);
    if (!perMap) refCallbacks.current.set(map, (perMap = new Map()));
    let callback = perMap.get(id);
    if (!callback) {
      callback = (el) => {
        if (el) {
          map.set(id, el);
          if (measure) measure(el);
        } else map.delete(id);
      };
      perMap.set(id, callback);
    }
    return callback;
  }, []);
  const actions = useMemo(
    () => ({
      preview: (id, origin) => {
        setPreview(id);
        setFocus({ id, origin });
      },
      leave: (id) => {
        setPreview((current) => (current === id ? null : current));
        setPreviewChar(null);
      },
      pin: (id, origin) => {
        setPinned(id);
        setFocus({ id, origin });
      },
      unpin: () => setPinned(null),
      previewCharacter: (id, index) => setPreviewChar({ group: id, index }),
      clearCharacter: () => setPreviewChar(null),
    }),
    [],
  );
  const sel = useMemo(
    () => ({ ...actions, actions, refFor, pinned, previewChar, isActive: (id) => id === pinned || id === preview }),
    [actions, refFor, pinned, preview, previewChar],
  );

  useLayoutEffect(() => {
    if (!focus) return;
    if (focus.origin === 'panel') {
      // An entry reached with the keyboard stays in view inside the panel, clear of its header,
      // and in the page: bringing the mark near must not scroll the page away from it where the
      // panel lies below the sheets.
      const entry = entryRefs.current.get(focus.id);
      const focused = entry && entry.contains(document.activeElement);
      if (focused) panelList.scrollToIndex(groups.findIndex((g) => g.id === focus.id), { align: 'auto' });
      const mark = markRefs.current.get(focus.id);
      if (mark && mark.scrollIntoView) mark.scrollIntoView({ block: 'nearest', inline: 'nearest' });
      if (focused) document.activeElement.scrollIntoView({ block: 'nearest', inline: 'nearest' });
    } else {
      // The list knows where every entry is, drawn or not, and keeps it below the sticky header.
      const index = groups.findIndex((g) => g.id === focus.id);
      if (index >= 0) panelList.scrollToIndex(index, { align: 'auto' });
    }
  }, [focus]);

  const drawable = job ? job.sheets.filter((s) => s.image_url && s.width_dots && s.height_dots) : [];
  const receiving = answer && answer.receiving;

  const header = (
    <StatusHeader
      answer={answer}
      error={error}
      awaiting={awaiting}
      margin={margin}
      onMargin={changeMargin}
      actualSize={actualSize}
      onActualSize={setActualSize}
      server={server}
    />
  );

  return (
    <div class="flex flex-col gap-4">
      {!job && header}
      {job && (
        <div class="flex flex-col gap-4 min-[80rem]:flex-row min-[80rem]:items-start">
          <div class="flex min-w-0 flex-1 flex-col gap-4">
            {header}
            {/* Below 80rem the byte panel follows the sheets: they scroll in a box of their own
                so that a long receipt does not push the panel out of reach. */}
            <section
              ref={columnRef}
              role="region"
              aria-label="Rendered receipt sheets"
              class="fits-between-bars flex flex-col gap-6 overflow-auto p-2"
            >
              {drawable.map((sheet, i) => (
                <Sheet
                  key={jobId + ':' + sheet.number}
                  sheet={sheet}
                  index={i}
                  count={drawable.length}
                  job={job}
                  groups={groups}
                  margin={margin}
                  fitWidth={actualSize ? null : columnWidth}
                  flash={flash}
                  sel={sel}
                  markRefs={markRefs}
                />
              ))}
              {job.sheets.length > 0 && drawable.length === 0 && (
                <p>This job contains commands but produced no printable sheet.</p>
              )}
            </section>
          </div>
          {groups.length > 0 && (
            <section
              ref={panelRef}
              aria-label="ESC/POS bytes in the current print job"
              class="fits-between-bars relative isolate overflow-y-auto rounded-box bg-base-100 min-[80rem]:sticky min-[80rem]:top-4 min-[80rem]:max-h-[calc(100vh-4rem)] min-[80rem]:w-[24rem] min-[80rem]:shrink-0"
              data-testid="byte-panel"
            >
              <div ref={headerRef} class="sticky top-0 z-10 border-b border-base-300 bg-base-100 px-3 py-2">
                <div class="flex items-center gap-2">
                  <span class="font-semibold" data-testid="byte-count">
                    {byteCount + ' bytes'}
                  </span>
                  <span class="badge badge-sm">ESC/POS</span>
                  {job.input_url && !receiving && (
                    <a class="btn btn-xs ml-auto" href={job.input_url} download data-testid="download">
                      Download
                    </a>
                  )}
                </div>
                <div class="mt-1 flex justify-between text-xs uppercase text-base-content/60">
                  <span>Command</span>
                  <span>Index</span>
                </div>
              </div>
              <div class="relative" style={{ height: panelList.getTotalSize() + 'px' }}>
                {panelList.getVirtualItems().map((item) => {
                  const g = groups[item.index];
                  if (!g) return null;
                  return (
                    <PanelEntry
                      key={g.id}
                      group={g}
                      index={item.index}
                      top={item.start - headerHeight}
                      defaults={job.style_defaults}
                      sel={sel.actions}
                      pinned={sel.pinned === g.id}
                      active={sel.isActive(g.id)}
                      previewChar={sel.previewChar && sel.previewChar.group === g.id ? sel.previewChar : null}
                      entryRef={sel.refFor(entryRefs.current, g.id, panelList.measureElement)}
                    />
                  );
                })}
              </div>
            </section>
          )}
        </div>
      )}
    </div>
  );
}
