// Splits a tall grey PNG into PNGs of a bounded height. Browsers refuse to decode an image of
// hundreds of millions of pixels as one piece, and a long receipt at scale 3 is one; each tile
// here is small enough to decode, and only its compressed bytes are kept.
const SIGNATURE = [137, 80, 78, 71, 13, 10, 26, 10];
const FEED_BYTES = 64 * 1024;

let crcTable = null;
function crc32(bytes, crc = 0xffffffff) {
  if (!crcTable) {
    crcTable = new Uint32Array(256);
    for (let n = 0; n < 256; n++) {
      let c = n;
      for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
      crcTable[n] = c >>> 0;
    }
  }
  for (let i = 0; i < bytes.length; i++) crc = crcTable[(crc ^ bytes[i]) & 0xff] ^ (crc >>> 8);
  return crc;
}

function chunk(type, data) {
  const out = new Uint8Array(12 + data.length);
  const view = new DataView(out.buffer);
  view.setUint32(0, data.length);
  for (let i = 0; i < 4; i++) out[4 + i] = type.charCodeAt(i);
  out.set(data, 8);
  view.setUint32(8 + data.length, (crc32(out.subarray(4, 8 + data.length)) ^ 0xffffffff) >>> 0);
  return out;
}

// The header of a PNG and its compressed image data; nothing for a format that is not a
// non-interlaced grey image (the caller then shows the PNG as it is).
export function parseGreyPng(bytes) {
  if (bytes.length < 8 || SIGNATURE.some((b, i) => bytes[i] !== b)) return null;
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  let header = null;
  const data = [];
  for (let at = 8; at + 12 <= bytes.length; ) {
    const length = view.getUint32(at);
    const type = String.fromCharCode(bytes[at + 4], bytes[at + 5], bytes[at + 6], bytes[at + 7]);
    const body = bytes.subarray(at + 8, at + 8 + length);
    if (body.length !== length) return null;
    if (type === 'IHDR' && length >= 13) {
      header = {
        width: view.getUint32(at + 8),
        height: view.getUint32(at + 12),
        bitDepth: bytes[at + 16],
        colourType: bytes[at + 17],
        interlace: bytes[at + 20],
      };
    } else if (type === 'IDAT') {
      data.push(body);
    } else if (type === 'IEND') {
      break;
    }
    at += 12 + length;
  }
  if (!header || header.colourType !== 0 || header.interlace !== 0 || ![1, 2, 4, 8].includes(header.bitDepth)) return null;
  if (header.width === 0 || header.height === 0 || data.length === 0) return null;
  return { ...header, data };
}

function paeth(a, b, c) {
  const p = a + b - c;
  const pa = Math.abs(p - a);
  const pb = Math.abs(p - b);
  const pc = Math.abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// Undoes a row's filter in place (`row` without its filter byte), against the previous row.
function unfilter(filter, row, previous) {
  const n = row.length;
  switch (filter) {
    case 0:
      return true;
    case 1:
      for (let i = 1; i < n; i++) row[i] = (row[i] + row[i - 1]) & 0xff;
      return true;
    case 2:
      for (let i = 0; i < n; i++) row[i] = (row[i] + previous[i]) & 0xff;
      return true;
    case 3:
      row[0] = (row[0] + (previous[0] >> 1)) & 0xff;
      for (let i = 1; i < n; i++) row[i] = (row[i] + ((row[i - 1] + previous[i]) >> 1)) & 0xff;
      return true;
    case 4:
      row[0] = (row[0] + previous[0]) & 0xff;
      for (let i = 1; i < n; i++) row[i] = (row[i] + paeth(row[i - 1], previous[i], previous[i - 1])) & 0xff;
      return true;
    default:
      return false;
  }
}

async function deflate(bytes) {
  const stream = new Blob([bytes]).stream().pipeThrough(new CompressionStream('deflate'));
  return new Uint8Array(await new Response(stream).arrayBuffer());
}

function tilePng(width, bitDepth, rows, deflated) {
  const ihdr = new Uint8Array(13);
  const view = new DataView(ihdr.buffer);
  view.setUint32(0, width);
  view.setUint32(4, rows);
  ihdr[8] = bitDepth;
  return new Blob([new Uint8Array(SIGNATURE), chunk('IHDR', ihdr), chunk('IDAT', deflated), chunk('IEND', new Uint8Array(0))], {
    type: 'image/png',
  });
}

// Adds one unfiltered row to the column sums of a `factor` x `factor` box reduction.
function addToSums(line, bitDepth, width, factor, sums) {
  if (bitDepth === 8) {
    for (let x = 0, o = 0; x < width; o++) {
      let sum = 0;
      const end = Math.min(x + factor, width);
      for (; x < end; x++) sum += line[x];
      sums[o] += sum;
    }
    return;
  }
  const perByte = 8 / bitDepth;
  const mask = (1 << bitDepth) - 1;
  const unit = 255 / mask;
  for (let x = 0; x < width; x++) {
    const shift = 8 - bitDepth * ((x % perByte) + 1);
    sums[(x / factor) | 0] += ((line[(x / perByte) | 0] >> shift) & mask) * unit;
  }
}

// Calls `onTile({ index, firstRow, rows, blob })` for each piece of at most `tileRows` rows of
// the image reduced by `factor` in both directions (the mean of each box, 8-bit grey; 1 keeps
// the rows as they are), top to bottom. Rows are counted in the reduced image. Throws on a
// damaged image; stops quietly when `signal` is aborted. `choose({ index, firstRow, rows })`, asked
// as each piece is complete, says whether to "pack" it, "skip" it (its rows are decoded all the
// same: the image data is one stream) or "stop" there.
export async function splitGreyPng(png, tileRows, onTile, signal, factor = 1, choose = () => 'pack') {
  const rowBytes = Math.ceil((png.width * png.bitDepth) / 8);
  const stride = rowBytes + 1;
  const outWidth = Math.ceil(png.width / factor);
  const outHeight = Math.ceil(png.height / factor);
  const outBitDepth = factor === 1 ? png.bitDepth : 8;
  const outStride = (factor === 1 ? rowBytes : outWidth) + 1;
  // Fed in small slices, one as each is wanted: the decompressor inflates a whole input chunk
  // at once, and a long receipt's image data is one chunk of tens of megabytes that inflates to
  // hundreds (the first tile would wait for all of it).
  let part = 0;
  let offset = 0;
  const source = new ReadableStream(
    {
      pull(controller) {
        while (part < png.data.length && offset >= png.data[part].length) {
          part += 1;
          offset = 0;
        }
        if (part === png.data.length) {
          controller.close();
          return;
        }
        const piece = png.data[part].subarray(offset, offset + FEED_BYTES);
        offset += piece.length;
        controller.enqueue(piece);
      },
    },
    { highWaterMark: 0 },
  ).pipeThrough(new DecompressionStream('deflate'));
  const reader = source.getReader();
  let previous = new Uint8Array(rowBytes);
  let current = new Uint8Array(rowBytes);
  const sums = new Uint32Array(outWidth);
  const columns = new Float64Array(outWidth);
  for (let x = 0; x < png.width; x++) columns[(x / factor) | 0] += 1;
  let boxRows = 0;
  let tile = new Uint8Array(Math.min(tileRows, outHeight) * outStride);
  let tileRow = 0;
  let outRow = 0;
  let row = 0;
  let index = 0;
  const pending = new Uint8Array(stride);
  let filled = 0;
  let stopped = false;
  const emitRow = async (line) => {
    const out = tileRow * outStride;
    tile[out] = 0;
    tile.set(line, out + 1);
    tileRow += 1;
    outRow += 1;
    if (tileRow === tileRows || outRow === outHeight) {
      const rows = tileRow;
      const piece = { index, firstRow: outRow - rows, rows };
      const choice = choose(piece);
      if (choice === 'stop') {
        stopped = true;
        return;
      }
      if (choice === 'pack') {
        const blob = tilePng(outWidth, outBitDepth, rows, await deflate(tile.subarray(0, rows * outStride)));
        if (signal && signal.aborted) return;
        onTile({ ...piece, blob });
      }
      index += 1;
      tileRow = 0;
      tile = new Uint8Array(Math.min(tileRows, outHeight - outRow) * outStride);
    }
  };
  const reduced = new Uint8Array(outWidth);
  try {
    while (row < png.height) {
      if (stopped || (signal && signal.aborted)) return;
      const { done, value } = await reader.read();
      if (done) throw new Error('the image data ends early');
      let at = 0;
      while (at < value.length && row < png.height && !stopped) {
        const take = Math.min(stride - filled, value.length - at);
        pending.set(value.subarray(at, at + take), filled);
        filled += take;
        at += take;
        if (filled < stride) break;
        filled = 0;
        current.set(pending.subarray(1));
        if (!unfilter(pending[0], current, previous)) throw new Error('the image data is damaged');
        row += 1;
        if (factor === 1) {
          await emitRow(current);
        } else {
          addToSums(current, png.bitDepth, png.width, factor, sums);
          boxRows += 1;
          if (boxRows === factor || row === png.height) {
            for (let x = 0; x < outWidth; x++) reduced[x] = Math.round(sums[x] / (columns[x] * boxRows));
            sums.fill(0);
            boxRows = 0;
            await emitRow(reduced);
          }
        }
        const swap = previous;
        previous = current;
        current = swap;
      }
    }
  } finally {
    reader.cancel().catch(() => {});
  }
}
