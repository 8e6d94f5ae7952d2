import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import { Component } from 'preact';
import { requestJsonTagged, isAbortError } from '../api.js';
import { useServerStatus } from '../shell/server_status_provider.jsx';
import { buildJobGroups, mergeRuns, motionSource } from './jobview.js';
import { copyText, isHttpUrl, openExternal } from '../util.js';
import { parseGreyPng, splitGreyPng } from './tiles.js';
import { Virtualizer, elementScroll, measureElement, observeElementOffset, observeElementRect } from '@tanstack/virtual-core';

export const POLL_MS = 750;
export const MARGIN_KEY = 'kestrove.paper_margin';
const MARGIN_X = 18;
const MARGIN_Y = 24;

function readMargin() {
  try {
    const value = window.localStorage.getItem(MARGIN_KEY);
    return value !== 'false';
  } catch {
    return true;
  }
}

function writeMargin(on) {
  try {
    window.localStorage.setItem(MARGIN_KEY, on ? 'true' : 'false');
  } catch {
    // storage unavailable: the choice lasts until the page is reloaded
  }
}

function useCurrentJob() {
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
        const next = reply.data;
        if (!reply.unchanged) setAnswer((previous) =>
          previous && previous.job && next && next.job && previous.job.id === next.job.id
            ? { ...next, job: previous.job }
            : next,
        );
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

// ---------------------------------------------------------------- style badges

function StyleBadges({ style, defaults }) {
  const badge = (key, text, active, title) => (
    <span key={key} class={'badge badge-xs font-mono ' + (active ? 'badge-primary' : 'badge-ghost opacity-60')} title={title}>
      {text}
    </span>
  );
  const sel = (on) => (on ? 'selected' : 'not selected');
  const onOff = (on) => (on ? 'on' : 'off');
  const codePageText = style.encoding != null ? style.encoding : 'page ' + style.code_page;
  const codePageDefault =
    defaults && style.code_page === defaults.code_page && style.international_character_set === defaults.international_character_set;
  const spacingDefault = defaults && style.line_spacing_dots === defaults.line_spacing_dots;
  return (
    <div class="mt-1 flex flex-wrap gap-1" aria-label="Text style">
      <span class="join">
        {badge('fa', 'A', style.font === 'A', 'Font A: ' + sel(style.font === 'A'))}
        {badge('fb', 'B', style.font === 'B', 'Font B: ' + sel(style.font === 'B'))}
      </span>
      {badge('b', 'B', style.emphasized, 'Bold (Emphasized): ' + onOff(style.emphasized))}
      {badge(
        'u',
        'U',
        style.underline_thickness > 0,
        style.underline_thickness > 0 ? `Underline: on, ${style.underline_thickness} dot` : 'Underline: off',
      )}
      {badge('r', '◧', style.reversed, 'White on black (Reverse): ' + onOff(style.reversed))}
      <span class="join">
        {badge('jl', '⇤', style.justification === 'left', 'Align left: ' + sel(style.justification === 'left'))}
        {badge('jc', '≡', style.justification === 'center', 'Align centre: ' + sel(style.justification === 'center'))}
        {badge('jr', '⇥', style.justification === 'right', 'Align right: ' + sel(style.justification === 'right'))}
      </span>
      {badge(
        'w',
        style.width_magnification + 'xW',
        style.width_magnification > 1,
        'Character width: x' + style.width_magnification + (style.width_magnification > 1 ? '' : ' (default)'),
      )}
      {badge(
        'h',
        style.height_magnification + 'xH',
        style.height_magnification > 1,
        'Character height: x' + style.height_magnification + (style.height_magnification > 1 ? '' : ' (default)'),
      )}
      {badge(
        'cp',
        codePageText,
        !codePageDefault,
        'Code page: ' + codePageText + ', ' + style.international_character_set + (codePageDefault ? ' (default)' : ''),
      )}
      {badge(
        'ls',
        '↕' + style.line_spacing_dots,
        !spacingDefault,
        'Line spacing: ' + style.line_spacing_dots + ' dots' + (spacingDefault ? ' (default)' : ''),
      )}
      {badge(
        'cs',
        '↔' + style.right_side_character_spacing_dots,
        style.right_side_character_spacing_dots > 0,
        'Character spacing: ' +
          style.right_side_character_spacing_dots +
          ' dots' +
          (style.right_side_character_spacing_dots > 0 ? '' : ' (default)'),
      )}
    </div>
  );
}

// ---------------------------------------------------------------- status header

function StatusHeader({ answer, error, awaiting, margin, onMargin, server }) {
  const job = answer ? answer.job : null;
  const vp = server.status ? server.status.virtual_printer : null;
  return (
    <section role="group" aria-label="Current job status" class="flex flex-col gap-2 rounded-box bg-base-100 p-3">
      <div class="flex flex-wrap items-center gap-3">
        <span class="text-sm text-base-content/70">Profile</span>
        <span class="badge badge-outline font-mono" data-testid="job-profile">
          {answer && answer.profile ? answer.profile : 'Unknown'}
        </span>
        {answer && answer.receiving ? (
          <span class="badge badge-accent">Receiving a job…</span>
        ) : (
          job &&
          job.completed_at_unix_ms != null && (
            <span class="text-sm" data-testid="job-completed">
              {'Completed ' + new Date(job.completed_at_unix_ms).toLocaleTimeString()}
            </span>
          )
        )}
        {job && job.completion === 'timeout' && <span class="badge badge-ghost">idle-timeout</span>}
        <label class="label ml-auto cursor-pointer gap-2 text-sm">
          <input
            type="checkbox"
            class="toggle toggle-sm"
            checked={margin}
            onChange={(e) => onMargin(e.currentTarget.checked)}
            data-testid="paper-margin"
          />
          Paper margin
        </label>
      </div>
      {awaiting && <div class="skeleton h-4 w-48" aria-label="Loading current job" />}
      {error && (
        <div role="alert" class="alert alert-warning py-2 text-sm">
          <span>Job data is unavailable. Retrying automatically; the last preview remains visible.</span>
        </div>
      )}
      {answer && answer.error && (
        <div role="alert" class="alert alert-error py-2 text-sm" data-testid="render-error">
          <span>{'Render error: ' + answer.error}</span>
        </div>
      )}
      {answer && answer.error && job && (
        // The store keeps the last job that rendered; the failed job's bytes are not kept.
        <p class="text-sm font-semibold" data-testid="previous-job">
          {`The sheet and bytes below are the previous job (job ${job.id}), not the job that failed; the failed job's input is not kept.`}
        </p>
      )}
      {job &&
        (job.warnings || []).map((warning, i) => (
          <div key={i} role="alert" class="alert alert-warning py-2 text-sm">
            <span>{warning}</span>
          </div>
        ))}
      {answer && !job && !answer.error && (
        <div class="flex flex-col gap-1 py-2">
          {answer.receiving ? (
            <h2 class="text-lg font-semibold">Receiving a job…</h2>
          ) : (
            <>
              <h2 class="text-lg font-semibold">Waiting for the first job.</h2>
              {vp ? (
                <>
                  <p class="text-sm">
                    {'Configure a local ERP or POS application to send RAW ESC/POS jobs to ' + vp.address + '.'}
                  </p>
                  <p class="text-sm">Or send one from the command line:</p>
                  <code class="rounded bg-base-200 px-2 py-1 font-mono text-sm">
                    {'kestrove print file.hex --network ' + vp.address}
                  </code>
                </>
              ) : (
                server.status && <p class="text-sm">Start the server with --listen to accept RAW ESC/POS print jobs.</p>
              )}
            </>
          )}
        </div>
      )}
    </section>
  );
}

// ---------------------------------------------------------------- trace overlay

function annotationAction(annotation, event) {
  event.stopPropagation();
  copyText(annotation.content);
  if (isHttpUrl(annotation.content)) openExternal(annotation.content);
}

// A component that renders again only when one of its props changed (compared by identity).
function memo(render) {
  return class Memo extends Component {
    shouldComponentUpdate(next) {
      for (const key in next) if (next[key] !== this.props[key]) return true;
      for (const key in this.props) if (!(key in next)) return true;
      return false;
    }
    render(props) {
      return render(props);
    }
  };
}

// Marks and entries are memoised: a hover re-renders only the ones whose state it changes.
const GroupMark = memo(function GroupMark({ group, sheetGroups, position, active, pinned, previewChar, sel, markRef, tabStop, onArrow }) {
  const paints = group.effects.filter((e) => e.type === 'paint');
  const motions = group.effects.filter((e) => e.type === 'motion');
  const perCommand = group.commands.map((_, i) => paints.filter((p) => p.command === i));
  const charRects = group.paired && perCommand.every((list) => list.length === 1);
  const rects = paints.map((p) => p.bounds);
  const outline = charRects ? mergeRuns(rects) : rects;
  const classes = 'trace-mark' + (active ? ' is-active' : '') + (pinned ? ' is-pinned' : '');
  const label = `Highlight ${group.name} group at bytes ${group.firstByte} to ${group.lastByte}`;
  const pin = (event) => {
    event.stopPropagation();
    if (pinned) sel.unpin();
    else sel.pin(group.id, 'paper');
  };
  return (
    <g
      ref={markRef}
      class={classes}
      role="button"
      tabindex={tabStop ? '0' : '-1'}
      aria-label={label}
      aria-pressed={pinned ? 'true' : 'false'}
      data-group={group.id}
      onMouseEnter={() => sel.preview(group.id, 'paper')}
      onMouseLeave={() => sel.leave(group.id)}
      onFocus={() => sel.preview(group.id, 'paper')}
      onBlur={() => sel.leave(group.id)}
      onClick={pin}
      onKeyDown={(event) => {
        if (event.key === 'Enter' || event.key === ' ') {
          event.preventDefault();
          pin(event);
        } else if (onArrow(event.key, group.id)) {
          event.preventDefault();
        }
      }}
    >
      {group.extent && (
        <rect
          class="trace-ring"
          x={group.extent.x - 3}
          y={group.extent.top - 3}
          width={group.extent.width + 6}
          height={group.extent.bottom - group.extent.top + 6}
          rx="2"
        />
      )}
      {outline.map((r, i) => (
        <rect key={'o' + i} class="trace-box" x={r.x} y={r.y} width={Math.max(r.width, 1)} height={Math.max(r.height, 1)} stroke-width="1" />
      ))}
      {charRects &&
        perCommand.map((list, i) => {
          const r = list[0].bounds;
          const previewed = previewChar && previewChar.group === group.id && previewChar.index === i;
          return (
            <g key={'c' + i}>
              <rect
                class={'trace-char trace-hit' + (previewed ? ' is-previewed' : '')}
                x={r.x}
                y={r.y}
                width={Math.max(r.width, 1)}
                height={Math.max(r.height, 1)}
                onMouseEnter={() => sel.previewCharacter(group.id, i)}
                onMouseLeave={() => sel.clearCharacter()}
              />
              {previewed && (
                <text class="trace-label" x={r.x + r.width / 2} y={r.y + r.height + 12} text-anchor="middle">
                  {group.commands[i].capped_parameter_bytes}
                </text>
              )}
            </g>
          );
        })}
      {!charRects &&
        rects.map((r, i) => (
          <rect key={'h' + i} class="trace-hit" x={r.x} y={r.y} width={Math.max(r.width, 1)} height={Math.max(r.height, 1)} />
        ))}
      {active &&
        group.printsImage &&
        rects.map((r, i) => (
          // Inside the image's top edge: below it the label would cover the next line.
          <text key={'l' + i} class="trace-label" data-testid="image-size" x={r.x + 2} y={r.y + 12}>
            {`${r.width} × ${r.height} dots`}
          </text>
        ))}
      {active &&
        group.annotation &&
        rects.slice(0, 1).map((r) => {
          const url = isHttpUrl(group.annotation.content);
          const title = url ? 'Open in browser and copy QR content' : 'Copy QR content';
          // The action sits inside the symbol's corner: below it, the marks of the next
          // lines would lie over it and take its clicks.
          const x = r.x + 2;
          const y = r.y + 2;
          return (
            <g key="a">
              <g
                class="trace-action"
                role="button"
                aria-label={title}
                onClick={(e) => annotationAction(group.annotation, e)}
                onKeyDown={(e) => {
                  if (e.key === 'Enter' || e.key === ' ') {
                    e.preventDefault();
                    annotationAction(group.annotation, e);
                  }
                }}
              >
                <title>{title}</title>
                <rect class="trace-action-box" x={x} y={y} width="14" height="14" rx="2" />
                {url ? (
                  <path class="trace-icon" d={`M ${x + 4} ${y + 10} L ${x + 10} ${y + 4} M ${x + 6} ${y + 4} H ${x + 10} V ${y + 8}`} />
                ) : (
                  <path
                    class="trace-icon"
                    d={`M ${x + 3} ${y + 5} h 6 v 6 h -6 Z M ${x + 5} ${y + 5} V ${y + 3} h 6 v 6 h -2`}
                  />
                )}
              </g>
              <text class="trace-label" x={r.x} y={r.y + r.height + 12}>
                {group.annotation.label}
              </text>
            </g>
          );
        })}
      {motions.map((m, i) => {
        const source = motionSource(sheetGroups, m.before, position);
        const after = m.after;
        const midY = (source.bottom + after.y) / 2;
        const path = `M ${source.x} ${source.bottom} V ${midY} H ${after.x} V ${after.y}`;
        return (
          <g key={'m' + i}>
            <path class="trace-hit" d={path + ` V ${after.y + 8}`} stroke="transparent" stroke-width="8" fill="none" />
            <line class="trace-line" x1={source.x} y1={source.top} x2={source.x} y2={source.bottom} stroke-width="3" />
            <path class="trace-line" d={path} stroke-width="1.5" />
            <line class="trace-line" x1={after.x} y1={after.y} x2={after.x} y2={after.y + 8} stroke-width="1.5" />
            <path class="trace-head" d={`M ${after.x - 3} ${after.y + 5} L ${after.x} ${after.y + 10} L ${after.x + 3} ${after.y + 5} Z`} />
            <text class="trace-label" x={(m.before.x + after.x) / 2} y={midY - 2} text-anchor="middle">
              LF
            </text>
          </g>
        );
      })}
    </g>
  );
});

// The vertical range of an element that is in or near the viewport, in its own pixels
// (printer dots), in steps so that scrolling re-renders only now and then.
const RANGE_STEP = 512;
const RANGE_MARGIN = 1536;
function useVisibleRange(ref) {
  const [range, setRange] = useState({ top: 0, bottom: 2 * RANGE_MARGIN });
  useEffect(() => {
    let frame = 0;
    const measure = () => {
      frame = 0;
      const el = ref.current;
      if (!el) return;
      const box = el.getBoundingClientRect();
      const top = Math.floor((-box.top - RANGE_MARGIN) / RANGE_STEP) * RANGE_STEP;
      const bottom = Math.ceil((window.innerHeight - box.top + RANGE_MARGIN) / RANGE_STEP) * RANGE_STEP;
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
  }, [ref]);
  return range;
}

// Sheets taller than this are drawn in tiles of TILE_DOTS printer dots.
export const TILE_FROM_DOTS = 4096;
const TILE_DOTS = 1024;

const TiledImage = memo(function TiledImage({ sheet, alt, antialias }) {
  const [tiles, setTiles] = useState([]);
  const [whole, setWhole] = useState(false);
  const [failed, setFailed] = useState(false);
  const width = sheet.width_dots;
  const height = sheet.height_dots;
  useEffect(() => {
    const controller = new AbortController();
    const urls = [];
    setTiles([]);
    setWhole(false);
    setFailed(false);
    (async () => {
      const response = await fetch(sheet.image_url, { cache: 'no-store', signal: controller.signal, credentials: 'same-origin' });
      if (!response.ok) throw new Error('sheet unavailable');
      const png = parseGreyPng(new Uint8Array(await response.arrayBuffer()));
      if (!png) {
        setWhole(true);
        return;
      }
      // The tiles keep as many pixels per dot as the screen shows (the PNG may hold more):
      // fewer bytes to pack, and the same picture at one screen pixel per printer dot.
      const scale = png.width / width;
      const screen = Math.max(1, Math.ceil(window.devicePixelRatio || 1));
      const factor = Number.isInteger(scale) && screen < scale && scale % screen === 0 ? scale / screen : 1;
      const kept = scale / factor;
      await splitGreyPng(
        png,
        Math.max(1, Math.round(kept)) * TILE_DOTS,
        ({ index, firstRow, rows, blob }) => {
          const url = URL.createObjectURL(blob);
          urls.push(url);
          const tile = { index, url, rows, top: firstRow / kept, height: rows / kept };
          setTiles((list) => [...list, tile]);
        },
        controller.signal,
        factor,
      );
    })().catch(() => {
      if (!controller.signal.aborted) setFailed(true);
    });
    return () => {
      controller.abort();
      for (const url of urls) URL.revokeObjectURL(url);
    };
  }, [sheet.image_url, width]);
  const rendering = antialias ? 'auto' : 'pixelated';
  if (whole) {
    return (
      <img src={sheet.image_url} alt={alt} width={width} height={height} style={{ width: width + 'px', height: height + 'px', imageRendering: rendering, display: 'block' }} draggable={false} />
    );
  }
  return (
    <div role="img" aria-label={alt} data-testid="sheet-tiles" data-failed={failed ? 'true' : 'false'} class="relative" style={{ width: width + 'px', height: height + 'px' }}>
      {tiles.map((t) => (
        <img
          key={t.index}
          src={t.url}
          alt=""
          data-rows={t.rows}
          decoding="async"
          draggable={false}
          class="absolute left-0"
          style={{ top: t.top + 'px', width: width + 'px', height: t.height + 'px', imageRendering: rendering }}
        />
      ))}
    </div>
  );
});

function Sheet({ sheet, index, count, job, groups, margin, flash, sel, markRefs }) {
  const width = sheet.width_dots;
  const height = sheet.height_dots;
  const sheetGroups = useMemo(() => groups.filter((g) => g.sheet === sheet.number), [groups, sheet.number]);
  // Only marks that draw something take part in keyboard navigation.
  const drawn = useMemo(() => sheetGroups.filter((g) => g.extent), [sheetGroups]);
  const areaRef = useRef(null);
  const range = useVisibleRange(areaRef);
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
      <div
        class={'relative inline-block bg-white shadow-md' + (flash ? ' paper-flash' : '')}
        style={{ padding: margin ? `${MARGIN_Y}px ${MARGIN_X}px` : '0' }}
        data-testid="paper"
        onClick={() => sel.unpin()}
      >
        <div ref={areaRef} class="relative" style={{ width: width + 'px', height: height + 'px' }}>
          {height > TILE_FROM_DOTS ? (
            <TiledImage sheet={sheet} alt={`Rendered receipt sheet ${index + 1} of ${count}`} antialias={job.antialias} />
          ) : (
            <img
              src={sheet.image_url}
              alt={`Rendered receipt sheet ${index + 1} of ${count}`}
              width={width}
              height={height}
              style={{ width: width + 'px', height: height + 'px', imageRendering: job.antialias ? 'auto' : 'pixelated', display: 'block' }}
              draggable={false}
            />
          )}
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
      <figcaption class="text-sm text-base-content/70">
        <span class="font-mono">{sheet.name}</span>
        {' '}
        <span>{`Sheet ${index + 1} of ${count} · ${width} × ${height} printer dots`}</span>
      </figcaption>
    </figure>
  );
}

// ---------------------------------------------------------------- byte panel

function AnnotationLine({ annotation }) {
  const url = isHttpUrl(annotation.content);
  return (
    <div class="mt-1 flex items-center gap-2 text-sm">
      {url ? (
        <a
          href={new URL(annotation.content).href}
          class="link link-primary"
          aria-label={'Copy and open QR content: ' + annotation.label}
          target="_blank"
          rel="noopener noreferrer"
          onClick={(e) => {
            e.preventDefault();
            annotationAction(annotation, e);
          }}
        >
          {annotation.label}
        </a>
      ) : (
        <span aria-label={'Copy QR content: ' + annotation.label}>{annotation.label}</span>
      )}
      <button
        type="button"
        class="btn btn-xs"
        title="Copy QR content"
        onClick={(e) => {
          e.stopPropagation();
          copyText(annotation.content);
        }}
      >
        Copy
      </button>
    </div>
  );
}

function ParameterBytes({ group, sel, previewChar }) {
  return (
    <span class="inline-flex flex-wrap items-start gap-1 font-mono text-xs" aria-label="Parameter bytes">
      {group.params.map((p, i) => (
        <span
          key={i}
          class={'inline-flex flex-col items-center rounded bg-base-200 px-1' + (previewChar && previewChar.index === i ? ' bg-warning/40' : '')}
          onMouseEnter={group.paired ? () => sel.previewCharacter(group.id, i) : undefined}
          onMouseLeave={group.paired ? () => sel.clearCharacter() : undefined}
        >
          <span>{p.hex}</span>
          {group.paired && <span class="text-base-content/70">{p.char != null ? p.char : '\u00a0'}</span>}
        </span>
      ))}
      {group.params.length < group.totalParameterBytes && <span>{`… (${group.totalParameterBytes} bytes)`}</span>}
    </span>
  );
}

const PanelEntry = memo(function PanelEntry({ group, index, top, defaults, sel, entryRef, pinned, active, previewChar }) {
  const inline = group.fixedParameters;
  const hasParams = group.params.length > 0 || group.totalParameterBytes > 0;
  return (
    <div
      ref={entryRef}
      role="button"
      tabIndex={0}
      aria-label={`${group.name} ${group.firstByte}..${group.lastByte}: ${group.detail}`}
      aria-pressed={pinned ? 'true' : 'false'}
      data-group={group.id}
      data-index={index}
      style={{ transform: `translateY(${top}px)` }}
      class={
        'absolute left-0 top-0 w-full cursor-pointer border-b border-base-300 px-3 py-2 outline-none focus-visible:ring-2 ' +
        (pinned ? 'bg-accent/20' : active ? 'bg-base-200' : '')
      }
      onMouseEnter={() => sel.preview(group.id, 'panel')}
      onMouseLeave={() => sel.leave(group.id)}
      onFocus={() => sel.preview(group.id, 'panel')}
      onBlur={() => sel.leave(group.id)}
      onClick={() => sel.pin(group.id, 'panel')}
      onKeyDown={(event) => {
        if (event.key === 'Enter' || event.key === ' ') {
          event.preventDefault();
          sel.pin(group.id, 'panel');
        }
      }}
    >
      <div class="flex items-start justify-between gap-2">
        <div class="flex flex-wrap items-center gap-2">
          <b>{group.name}</b>
          {group.codeBytes && (
            <span class="rounded border border-base-300 px-1 font-mono text-xs" aria-label="Command bytes">
              {group.codeBytes}
            </span>
          )}
          {inline && hasParams && <ParameterBytes group={group} sel={sel} previewChar={previewChar} />}
        </div>
        <span class="shrink-0 font-mono text-xs text-base-content/60">{`${group.firstByte}..${group.lastByte}`}</span>
      </div>
      {!inline && hasParams && (
        <div class="mt-1">
          <ParameterBytes group={group} sel={sel} previewChar={previewChar} />
        </div>
      )}
      {!group.paired && <p class="mt-1 text-sm text-base-content/80">{group.detail}</p>}
      {group.showsStyle && group.style && <StyleBadges style={group.style} defaults={defaults} />}
      {group.lifecycle === 'buffered' && <span class="badge badge-warning badge-xs mt-1">Not printed</span>}
      {active && group.annotation && <AnnotationLine annotation={group.annotation} />}
    </div>
  );
});

// ---------------------------------------------------------------- the page

// Only the byte-panel entries in or near the panel's view are in the document; the others are
// space of their measured (or estimated) height.
function useVirtualList({ count, getScrollElement, getItemKey, scrollMargin }) {
  const [, rerender] = useState(0);
  const options = {
    count,
    getScrollElement,
    getItemKey,
    estimateSize: () => 60,
    overscan: 10,
    scrollMargin,
    scrollPaddingStart: scrollMargin,
    scrollToFn: elementScroll,
    observeElementRect,
    observeElementOffset,
    measureElement,
    onChange: () => rerender((n) => n + 1),
  };
  const [list] = useState(() => new Virtualizer(options));
  list.setOptions(options);
  useLayoutEffect(() => list._didMount(), []);
  useLayoutEffect(() => list._willUpdate());
  return list;
}


export function JobsPage() {
  const server = useServerStatus();
  const { answer, error, awaiting } = useCurrentJob();
  const job = answer ? answer.job : null;
  const { groups, byteCount } = useMemo(() => (job ? buildJobGroups(job) : { groups: [], byteCount: 0 }), [job]);

  const [margin, setMargin] = useState(readMargin);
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

  const jobId = job ? job.id : null;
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
      const mark = markRefs.current.get(focus.id);
      if (mark && mark.scrollIntoView) mark.scrollIntoView({ block: 'nearest', inline: 'nearest' });
    } else {
      // The list knows where every entry is, drawn or not, and keeps it below the sticky header.
      const index = groups.findIndex((g) => g.id === focus.id);
      if (index >= 0) panelList.scrollToIndex(index, { align: 'auto' });
    }
  }, [focus]);

  const drawable = job ? job.sheets.filter((s) => s.image_url && s.width_dots && s.height_dots) : [];
  const receiving = answer && answer.receiving;

  return (
    <div class="flex flex-col gap-4">
      {!job && (
        <StatusHeader answer={answer} error={error} awaiting={awaiting} margin={margin} onMargin={changeMargin} server={server} />
      )}
      {job && (
        <div class="flex flex-col gap-4 min-[80rem]:flex-row min-[80rem]:items-start">
          <div class="flex min-w-0 flex-1 flex-col gap-4">
            <StatusHeader answer={answer} error={error} awaiting={awaiting} margin={margin} onMargin={changeMargin} server={server} />
            <section role="region" aria-label="Rendered receipt sheets" class="flex flex-col gap-6 overflow-auto p-2">
              {drawable.map((sheet, i) => (
                <Sheet
                  key={sheet.number}
                  sheet={sheet}
                  index={i}
                  count={drawable.length}
                  job={job}
                  groups={groups}
                  margin={margin}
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
              class="relative max-h-[70vh] overflow-y-auto rounded-box bg-base-100 min-[80rem]:sticky min-[80rem]:top-4 min-[80rem]:max-h-[calc(100vh-4rem)] min-[80rem]:w-[24rem] min-[80rem]:shrink-0"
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
