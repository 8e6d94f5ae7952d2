import { useEffect, useState } from 'preact/hooks';
import { parseGreyPng, splitGreyPng } from './tiles.js';
import { memo } from './memo.js';

// Sheets taller than this are drawn in tiles of TILE_DOTS printer dots.
export const TILE_FROM_DOTS = 4096;
const TILE_DOTS = 1024;

// The sheet's PNG is fetched as bytes and shown from them: the browser reuses an image it drew
// for the same address, and a restarted server names its sheets as the last run did.
export const SheetImage = memo(function SheetImage({ sheet, alt, antialias }) {
  const [tiles, setTiles] = useState([]);
  const [whole, setWhole] = useState(null);
  const [failed, setFailed] = useState(false);
  const width = sheet.width_dots;
  const height = sheet.height_dots;
  useEffect(() => {
    const controller = new AbortController();
    const urls = [];
    setTiles([]);
    setWhole(null);
    setFailed(false);
    (async () => {
      const response = await fetch(sheet.image_url, { cache: 'no-store', signal: controller.signal, credentials: 'same-origin' });
      if (!response.ok) throw new Error('sheet unavailable');
      const bytes = new Uint8Array(await response.arrayBuffer());
      const png = height > TILE_FROM_DOTS ? parseGreyPng(bytes) : null;
      if (!png) {
        if (controller.signal.aborted) return;
        const url = URL.createObjectURL(new Blob([bytes], { type: response.headers.get('content-type') || 'image/png' }));
        urls.push(url);
        setWhole(url);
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
