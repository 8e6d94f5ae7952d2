// Cuts a tall sheet's PNG into tiles away from the page's thread: decoding and packing a long
// receipt takes seconds, and the page keeps answering meanwhile.
import { parseGreyPng, splitGreyPng } from './tiles.js';

// The view, in printer dots: tiles in or near it are packed first.
let view = { top: 0, bottom: Infinity };

self.onmessage = async ({ data }) => {
  if (data.type === 'view') {
    view = data.view;
    return;
  }
  const { bytes, width, screen, tileDots } = data;
  view = data.view || view;
  try {
    const png = parseGreyPng(new Uint8Array(bytes));
    if (!png) throw new Error('not a grey image');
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
    await splitGreyPng(
      png,
      tileRows,
      post,
      null,
      factor,
      ({ index, firstRow, rows }) => {
        if ((firstRow + rows) / kept >= view.top) return 'pack';
        left.add(index);
        return 'skip';
      },
    );
    if (left.size) {
      const last = Math.max(...left);
      await splitGreyPng(png, tileRows, post, null, factor, ({ index }) => (index > last ? 'stop' : left.has(index) ? 'pack' : 'skip'));
    }
    self.postMessage({ type: 'done' });
  } catch {
    self.postMessage({ type: 'failed' });
  }
};
