import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import SheetWorker from './sheet_worker.js?worker&inline';
import { memo } from './memo.js';

// Sheets taller than this are drawn in tiles of TILE_DOTS printer dots.
export const TILE_FROM_DOTS = 4096;
const TILE_DOTS = 1024;

// The sheet's PNG is fetched as bytes and shown from them: the browser reuses an image it drew
// for the same address, and a restarted server names its sheets as the last run did. A worker
// fetches it (and cuts a tall one into tiles); leaving the sheet ends the worker and with it
// the download.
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
  // Started as soon as the sheet is in the document, before the page paints the rest of a long job.
  useLayoutEffect(() => {
    const urls = [];
    let ended = false;
    setTiles([]);
    setWhole(null);
    setFailed(false);
    const worker = new SheetWorker();
    workerRef.current = worker;
    const url = (blob) => {
      const address = URL.createObjectURL(blob);
      urls.push(address);
      return address;
    };
    // A worker whose sheet is drawn (or lost) ends: a job of many sheets keeps no idle threads.
    const finish = () => {
      worker.terminate();
      if (workerRef.current === worker) workerRef.current = null;
    };
    worker.onmessage = ({ data }) => {
      if (ended) return;
      if (data.type === 'tile') {
        const tile = { ...data.tile, url: url(data.tile.blob) };
        // In sheet order, whatever order they were packed in.
        setTiles((list) => [...list, tile].sort((a, b) => a.index - b.index));
        return;
      }
      if (data.type === 'whole') setWhole(url(data.blob));
      else if (data.type === 'failed' || data.type === 'gone') setFailed(true);
      finish();
    };
    worker.onerror = () => {
      if (ended) return;
      setFailed(true);
      finish();
    };
    worker.postMessage({
      type: 'load',
      url: new URL(sheet.image_url, window.location.href).href,
      width,
      height,
      tileFrom: TILE_FROM_DOTS,
      screen: Math.max(1, Math.ceil(window.devicePixelRatio || 1)),
      tileDots: TILE_DOTS,
      view: view.current,
    });
    return () => {
      ended = true;
      finish();
      for (const address of urls) URL.revokeObjectURL(address);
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
