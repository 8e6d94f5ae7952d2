import { useEffect, useRef, useState } from 'preact/hooks';
import { parseGreyPng } from './tiles.js';
import TileWorker from './tile_worker.js?worker&inline';
import { memo } from './memo.js';

// Sheets taller than this are drawn in tiles of TILE_DOTS printer dots.
export const TILE_FROM_DOTS = 4096;
const TILE_DOTS = 1024;

// The sheet's PNG is fetched as bytes and shown from them: the browser reuses an image it drew
// for the same address, and a restarted server names its sheets as the last run did.
export const SheetImage = memo(function SheetImage({ sheet, alt, antialias, range }) {
  const [tiles, setTiles] = useState([]);
  const [whole, setWhole] = useState(null);
  const [failed, setFailed] = useState(false);
  const width = sheet.width_dots;
  const height = sheet.height_dots;
  // The part of the sheet in and near the view (in dots), which the worker packs first.
  const view = useRef(range);
  const workerRef = useRef(null);
  useEffect(() => {
    view.current = range;
    if (workerRef.current) workerRef.current.postMessage({ type: 'view', view: range });
  }, [range]);
  useEffect(() => {
    const controller = new AbortController();
    const urls = [];
    let worker = null;
    setTiles([]);
    setWhole(null);
    setFailed(false);
    (async () => {
      const response = await fetch(sheet.image_url, { cache: 'no-store', signal: controller.signal, credentials: 'same-origin' });
      if (!response.ok) throw new Error('sheet unavailable');
      const bytes = new Uint8Array(await response.arrayBuffer());
      if (controller.signal.aborted) return;
      if (height <= TILE_FROM_DOTS || !parseGreyPng(bytes)) {
        const url = URL.createObjectURL(new Blob([bytes], { type: response.headers.get('content-type') || 'image/png' }));
        urls.push(url);
        setWhole(url);
        return;
      }
      worker = new TileWorker();
      workerRef.current = worker;
      worker.onmessage = ({ data }) => {
        if (controller.signal.aborted) return;
        if (data.type === 'tile') {
          const url = URL.createObjectURL(data.tile.blob);
          urls.push(url);
          // In sheet order, whatever order they were packed in.
          setTiles((list) => [...list, { ...data.tile, url }].sort((a, b) => a.index - b.index));
        } else if (data.type === 'failed') setFailed(true);
      };
      worker.onerror = () => {
        if (!controller.signal.aborted) setFailed(true);
      };
      const screen = Math.max(1, Math.ceil(window.devicePixelRatio || 1));
      worker.postMessage({ type: 'split', bytes: bytes.buffer, width, screen, tileDots: TILE_DOTS, view: view.current }, [bytes.buffer]);
    })().catch(() => {
      if (!controller.signal.aborted) setFailed(true);
    });
    return () => {
      controller.abort();
      if (worker) worker.terminate();
      workerRef.current = null;
      for (const url of urls) URL.revokeObjectURL(url);
    };
  }, [sheet.image_url, width, height]);
  const rendering = antialias ? 'auto' : 'pixelated';
  if (whole) {
    return (
      <img src={whole} alt={alt} width={width} height={height} style={{ width: width + 'px', height: height + 'px', imageRendering: rendering, display: 'block' }} draggable={false} />
    );
  }
  if (height <= TILE_FROM_DOTS) return <div style={{ width: width + 'px', height: height + 'px' }} data-failed={failed ? 'true' : 'false'} />;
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
