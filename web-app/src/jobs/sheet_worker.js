// Loads a sheet's PNG away from the page's thread and, for a tall grey sheet, cuts it into tiles
// there: decoding and packing a long receipt takes seconds, and the page keeps answering
// meanwhile. The download starts here too, so the page's own work on a long job (its commands)
// does not hold it up.
import { parseGreyPng, splitGreyPng } from './tiles.js';

// The view, in printer dots: tiles in or near it are packed first.
let view = { top: 0, bottom: Infinity };

async function load({ url, width, height, tileFrom, screen, tileDots }) {
  const response = await fetch(url, { cache: 'no-store', credentials: 'same-origin' });
  // The server keeps the sheets of its latest job only: a sheet asked for just as the next job
  // replaced its own is gone, and the page shows the next job when it has polled it.
  if (response.status === 404) return self.postMessage({ type: 'gone' });
  if (!response.ok) throw new Error('sheet unavailable');
  const bytes = new Uint8Array(await response.arrayBuffer());
  const png = height > tileFrom ? parseGreyPng(bytes) : null;
  if (!png) {
    const type = response.headers.get('content-type') || 'image/png';
    return self.postMessage({ type: 'whole', blob: new Blob([bytes], { type }) });
  }
  // The tiles keep as many pixels per dot as the screen shows (the PNG may hold more):
  // fewer bytes to pack, and the same picture at one screen pixel per printer dot.
  const scale = png.width / width;
  const factor = Number.isInteger(scale) && screen < scale && scale % screen === 0 ? scale / screen : 1;
  const kept = scale / factor;
  const post = ({ index, firstRow, rows, blob }) =>
    self.postMessage({ type: 'tile', tile: { index, rows, top: firstRow / kept, height: rows / kept, blob } });
  const tileRows = Math.max(1, Math.round(kept)) * tileDots;
  // The image data is one stream, read from the top. The first pass packs the tiles from the
  // view down and leaves those above it; the second reads the stream again for those.
  const left = new Set();
  await splitGreyPng(png, tileRows, post, null, factor, ({ index, firstRow, rows }) => {
    if ((firstRow + rows) / kept >= view.top) return 'pack';
    left.add(index);
    return 'skip';
  });
  if (left.size) {
    const last = Math.max(...left);
    await splitGreyPng(png, tileRows, post, null, factor, ({ index }) => (index > last ? 'stop' : left.has(index) ? 'pack' : 'skip'));
  }
  self.postMessage({ type: 'done' });
}

self.onmessage = ({ data }) => {
  if (data.view) view = data.view;
  if (data.type !== 'load') return;
  load(data).catch(() => self.postMessage({ type: 'failed' }));
};
