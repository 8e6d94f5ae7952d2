// One rendered sheet with the marks of its groups laid over it.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import { GroupMark } from './group_mark.jsx';
import { SheetImage } from './sheet_image.jsx';
import { MARGIN_X, MARGIN_Y } from './paper_margin.js';

// The vertical range of an element that is in or near the viewport, in its own pixels
// (printer dots), in steps so that scrolling re-renders only now and then.
const RANGE_STEP = 512;
const RANGE_MARGIN = 1536;
function useVisibleRange(ref, scale) {
  const [range, setRange] = useState({ top: 0, bottom: 2 * RANGE_MARGIN });
  useEffect(() => {
    let frame = 0;
    const measure = () => {
      frame = 0;
      const el = ref.current;
      if (!el) return;
      const box = el.getBoundingClientRect();
      const top = Math.floor((-box.top / scale - RANGE_MARGIN) / RANGE_STEP) * RANGE_STEP;
      const bottom = Math.ceil(((window.innerHeight - box.top) / scale + RANGE_MARGIN) / RANGE_STEP) * RANGE_STEP;
      setRange((old) => (old.top === top && old.bottom === bottom ? old : { top, bottom }));
    };
    const schedule = () => {
      if (!frame) frame = requestAnimationFrame(measure);
    };
    measure();
    document.addEventListener('scroll', schedule, { capture: true, passive: true });
    window.addEventListener('resize', schedule);
    return () => {
      if (frame) cancelAnimationFrame(frame);
      document.removeEventListener('scroll', schedule, { capture: true });
      window.removeEventListener('resize', schedule);
    };
  }, [ref, scale]);
  return range;
}

export function Sheet({ sheet, index, count, job, groups, margin, fitWidth, flash, sel, markRefs }) {
  const width = sheet.width_dots;
  const height = sheet.height_dots;
  // Paper wider than the column is scaled down to fit it, marks and all.
  const paperWidth = width + (margin ? 2 * MARGIN_X : 0);
  const paperHeight = height + (margin ? 2 * MARGIN_Y : 0);
  const scale = fitWidth && fitWidth < paperWidth ? fitWidth / paperWidth : 1;
  const sheetGroups = useMemo(() => groups.filter((g) => g.sheet === sheet.number), [groups, sheet.number]);
  // Only marks that draw something take part in keyboard navigation.
  const drawn = useMemo(() => sheetGroups.filter((g) => g.extent), [sheetGroups]);
  const areaRef = useRef(null);
  const range = useVisibleRange(areaRef, scale);
  const [current, setCurrent] = useState(null);
  const focusAfter = useRef(null);
  const stop = current && drawn.some((g) => g.id === current) ? current : drawn.length ? drawn[0].id : null;
  // The marks in or near the viewport, and the ones in use, are in the document.
  const shown = (g) =>
    g.id === stop ||
    sel.isActive(g.id) ||
    (g.extent != null && g.extent.bottom >= range.top && g.extent.top <= range.bottom);
  const drawnRef = useRef(drawn);
  drawnRef.current = drawn;
  const onArrow = useCallback((key, id) => {
    const drawn = drawnRef.current;
    const at = drawn.findIndex((g) => g.id === id);
    let next;
    if (key === 'ArrowDown' || key === 'ArrowRight') next = Math.min(at + 1, drawn.length - 1);
    else if (key === 'ArrowUp' || key === 'ArrowLeft') next = Math.max(at - 1, 0);
    else if (key === 'Home') next = 0;
    else if (key === 'End') next = drawn.length - 1;
    else return false;
    if (next >= 0) {
      focusAfter.current = drawn[next].id;
      setCurrent(drawn[next].id);
    }
    return true;
  }, []);
  useLayoutEffect(() => {
    const id = focusAfter.current;
    if (!id) return;
    focusAfter.current = null;
    const mark = markRefs.current.get(id);
    if (mark) mark.focus();
  });
  useEffect(() => {
    if (sel.pinned && drawn.some((g) => g.id === sel.pinned)) setCurrent(sel.pinned);
  }, [sel.pinned, drawn]);
  return (
    <figure class="flex flex-col items-start gap-2" data-testid="sheet">
      {/* The paper keeps its size in dots for its marks and is scaled as a picture; its box
          here is the scaled one (the clip keeps its unscaled box out of the column's scrolling). */}
      <div
        class={'inline-block align-top shadow-md' + (flash ? ' paper-flash' : '')}
        style={scale < 1 ? { width: paperWidth * scale + 'px', height: paperHeight * scale + 'px', overflow: 'clip' } : undefined}
      >
      <div
        class="relative inline-block bg-white align-top"
        style={{
          padding: margin ? `${MARGIN_Y}px ${MARGIN_X}px` : '0',
          ...(scale < 1 ? { transform: `scale(${scale})`, transformOrigin: '0 0' } : {}),
        }}
        data-testid="paper"
        onClick={() => sel.unpin()}
      >
        <div ref={areaRef} class="relative" style={{ width: width + 'px', height: height + 'px' }}>
          <SheetImage sheet={sheet} alt={`Rendered receipt sheet ${index + 1} of ${count}`} antialias={job.antialias || scale < 1} range={range} />
          <svg
            class="absolute left-0 top-0 overflow-visible"
            width={width}
            height={height}
            viewBox={`0 0 ${width} ${height}`}
            aria-label={'Trace regions for ' + sheet.name}
            role="group"
          >
            {sheetGroups.map((g, i) =>
              shown(g) ? (
                <GroupMark
                  key={g.id}
                  group={g}
                  sheetGroups={sheetGroups}
                  sheetWidth={width}
                  sheetHeight={height}
                  position={i}
                  active={sel.isActive(g.id)}
                  pinned={sel.pinned === g.id}
                  previewChar={sel.previewChar && sel.previewChar.group === g.id ? sel.previewChar : null}
                  sel={sel.actions}
                  tabStop={g.id === stop}
                  onArrow={onArrow}
                  markRef={sel.refFor(markRefs.current, g.id)}
                />
              ) : null,
            )}
          </svg>
        </div>
      </div>
      </div>
      <figcaption class="text-sm text-base-content/70">
        <span class="font-mono">{sheet.name}</span>
        {' '}
        <span>{`Sheet ${index + 1} of ${count} · ${width} × ${height} printer dots`}</span>
      </figcaption>
    </figure>
  );
}
