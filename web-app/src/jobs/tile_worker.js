// Cuts a tall sheet's PNG into tiles away from the page's thread: decoding and packing a long
// receipt takes seconds, and the page keeps answering meanwhile. The tiles come top first, in
// the order the image data holds them.
import { parseGreyPng, splitGreyPng } from './tiles.js';

self.onmessage = async ({ data }) => {
  const { bytes, width, screen, tileDots } = data;
  try {
    const png = parseGreyPng(new Uint8Array(bytes));
    if (!png) throw new Error('not a grey image');
    // The tiles keep as many pixels per dot as the screen shows (the PNG may hold more):
    // fewer bytes to pack, and the same picture at one screen pixel per printer dot.
    const scale = png.width / width;
    const factor = Number.isInteger(scale) && screen < scale && scale % screen === 0 ? scale / screen : 1;
    const kept = scale / factor;
    await splitGreyPng(
      png,
      Math.max(1, Math.round(kept)) * tileDots,
      ({ index, firstRow, rows, blob }) =>
        self.postMessage({ type: 'tile', tile: { index, rows, top: firstRow / kept, height: rows / kept, blob } }),
      null,
      factor,
    );
    self.postMessage({ type: 'done' });
  } catch {
    self.postMessage({ type: 'failed' });
  }
};
