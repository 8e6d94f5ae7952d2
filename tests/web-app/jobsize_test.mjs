// The Print jobs page with jobs of real sizes against the real server: the job is downloaded
// once per change, tall sheets are drawn in tiles, and the page stays bounded.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { skipReason, serveForFile, waitForJob, startServe, removeDir, openPage, sendJob, assertClean } from './support.mjs';

const shared = serveForFile(before, after);

// A receipt of `lines` numbered text lines.
export function receipt(lines) {
  let text = '\x1b@';
  for (let i = 1; i <= lines; i++) text += `Line ${i} of the end-of-day report  ${(i * 7.25).toFixed(2)}\n`;
  return Buffer.from(text + '\n\n\x1dV\x00', 'latin1');
}

// Records the page's answers to the job API, and lets a test wait for a number of polls.
function watchJobApi(page) {
  const seen = { current: [], sheets: [], waiters: [] };
  page.on('response', (response) => {
    const url = new URL(response.url());
    if (url.pathname === '/api/jobs/current') {
      seen.current.push(response.status());
      seen.waiters = seen.waiters.filter((w) => !w());
    } else if (/^\/api\/jobs\/\d+\/sheets\/\d+$/.test(url.pathname)) {
      seen.sheets.push(url.pathname);
    }
  });
  seen.polls = (count) =>
    new Promise((resolve) => {
      const target = seen.current.length + count;
      seen.waiters.push(() => seen.current.length >= target && (resolve(), true));
    });
  return seen;
}

test('polling downloads the job once and then only asks whether it changed', { skip: skipReason }, async () => {
  await sendJob(shared.server.printer, receipt(40));
  const first = await waitForJob(shared.server, (a) => a.job && a.job.id === '1', 20000);
  const { page, record, context } = await openPage(shared.browser, shared.server.web);
  const seen = watchJobApi(page);
  await page.goto(shared.server.web + '/jobs');
  await page.getByText(first.job.sheets[0].name).waitFor();
  // Seven more polls (over five seconds at the page's pace) while nothing changes.
  const settled = seen.current.length;
  await seen.polls(7);
  assert.deepEqual(seen.current.slice(settled), seen.current.slice(settled).map(() => 304), 'unchanged polls get 304');
  assert.equal(seen.current.filter((s) => s === 200).length, 1, 'the job was downloaded once');
  assert.deepEqual(seen.sheets, ['/api/jobs/1/sheets/1'], 'each sheet image was downloaded once');

  // A new job is downloaded at the next poll, and then the polls are empty again.
  await sendJob(shared.server.printer, receipt(3));
  await page.locator('[data-testid="download"][href="/api/jobs/2/input"]').waitFor();
  const after = seen.current.length;
  await seen.polls(3);
  assert.deepEqual(seen.current.slice(after), [304, 304, 304]);
  assert.ok(seen.sheets.includes('/api/jobs/2/sheets/1'));
  assert.equal(seen.sheets.filter((s) => s === '/api/jobs/2/sheets/1').length, 1);
  assertClean(assert, record);
  await context.close();
});

// Grey and one-bit PNGs, reduced to the screen's pixels per dot or kept as they are.
const tileCases = [
  { name: 'scale 3 with anti-aliasing', args: null },
  { name: 'scale 3 without anti-aliasing', args: ['--no-antialias'] },
  { name: 'scale 1 without anti-aliasing', args: ['--scale', '1', '--no-antialias'] },
];

for (const tileCase of tileCases) {
  test('a tall sheet is drawn in tiles that cover it row for row: ' + tileCase.name, { skip: skipReason }, async () => {
    const own = tileCase.args ? await startServe({ args: ['--listen', '127.0.0.1:0', '--web-listen', '127.0.0.1:0', ...tileCase.args] }) : null;
    try {
      await checkTiles(own || shared.server);
    } finally {
      if (own) {
        await own.stop();
        removeDir(own.configDir);
      }
    }
  });
}

async function checkTiles(server) {
  await sendJob(server.printer, receipt(300));
  const answer = await waitForJob(server, (a) => a.job && a.job.sheets[0].height_dots > 4096 && !a.receiving, 20000);
  const sheet = answer.job.sheets[0];
  const png = Buffer.from(await (await fetch(server.web + sheet.image_url)).arrayBuffer());
  const pngHeight = png.readUInt32BE(20);
  const { page, record, context } = await openPage(shared.browser, server.web);
  await page.goto(server.web + '/jobs');
  const tiles = page.getByRole('img', { name: 'Rendered receipt sheet 1 of 1' });
  await tiles.waitFor();
  // The tiles may keep fewer pixels per dot than the PNG, as many as the screen shows.
  await page.waitForFunction(
    ({ total, width }) => {
      const images = [...document.querySelectorAll('[data-testid="sheet-tiles"] img')];
      if (!images.length || !images.every((img) => img.complete && img.naturalHeight === Number(img.dataset.rows))) return false;
      const factor = width / images[0].naturalWidth;
      return images.reduce((sum, img) => sum + Number(img.dataset.rows), 0) === Math.ceil(total / factor);
    },
    { total: pngHeight, width: png.readUInt32BE(16) },
  );
  const boxes = await tiles.evaluate((el) => {
    const origin = el.getBoundingClientRect();
    return [...el.querySelectorAll('img')].map((img) => {
      const r = img.getBoundingClientRect();
      return { top: r.top - origin.top, bottom: r.bottom - origin.top, width: r.width };
    });
  });
  assert.ok(boxes.length > 1, 'more than one tile');
  assert.equal(boxes[0].top, 0);
  for (let i = 1; i < boxes.length; i++) assert.ok(Math.abs(boxes[i].top - boxes[i - 1].bottom) < 0.01, `tile ${i} joins the one above`);
  assert.ok(Math.abs(boxes[boxes.length - 1].bottom - sheet.height_dots) < 0.01, 'the tiles end where the sheet ends');
  for (const box of boxes) assert.equal(box.width, sheet.width_dots);

  // The tiles hold the sheet's own pixels: rows compared against the PNG decoded whole (the
  // mean of each box of pixels where the tiles keep fewer).
  const differences = await page.evaluate(async (url) => {
    const whole = await createImageBitmap(await (await fetch(url)).blob());
    const rowsOf = (source, y, width, count) => {
      const canvas = new OffscreenCanvas(width, count);
      const g = canvas.getContext('2d');
      g.drawImage(source, 0, y, width, count, 0, 0, width, count);
      return g.getImageData(0, 0, width, count).data;
    };
    const images = [...document.querySelectorAll('[data-testid="sheet-tiles"] img')];
    const factor = whole.width / images[0].naturalWidth;
    let firstRow = 0;
    let dark = 0;
    const bad = [];
    for (const img of images) {
      const rows = Number(img.dataset.rows);
      for (const y of [0, 1, Math.floor(rows / 2), rows - 1]) {
        const a = rowsOf(img, y, img.naturalWidth, 1);
        const count = Math.min(factor, whole.height - (firstRow + y) * factor);
        const b = rowsOf(whole, (firstRow + y) * factor, whole.width, count);
        for (let x = 0; x < img.naturalWidth; x++) {
          let sum = 0;
          for (let dy = 0; dy < count; dy++) for (let dx = 0; dx < factor; dx++) sum += b[(dy * whole.width + x * factor + dx) * 4];
          if (a[x * 4] < 128) dark += 1;
          if (Math.abs(a[x * 4] - sum / (count * factor)) > 0.5) {
            bad.push(firstRow + y);
            break;
          }
        }
      }
      firstRow += rows;
    }
    return { dark, bad };
  }, server.web + sheet.image_url);
  assert.deepEqual(differences.bad, []);
  assert.ok(differences.dark > 0, 'the compared rows hold printed dots');
  assertClean(assert, record);
  await context.close();
}

test('a long job keeps the marks and byte-panel entries near the view, and no more', { skip: skipReason }, async () => {
  await sendJob(shared.server.printer, receipt(1000));
  const answer = await waitForJob(shared.server, (a) => a.job && a.job.sheets[0].commands.length > 40000 && !a.receiving, 20000);
  const { page, record, context } = await openPage(shared.browser, shared.server.web);
  await page.goto(shared.server.web + '/jobs');
  const overlay = page.getByRole('group', { name: 'Trace regions for ' + answer.job.sheets[0].name });
  await overlay.getByRole('button').first().waitFor();
  const counts = () =>
    page.evaluate(() => ({
      marks: document.querySelectorAll('.trace-mark').length,
      entries: document.querySelectorAll('[data-testid="byte-panel"] [data-group]').length,
      nodes: document.getElementsByTagName('*').length,
    }));
  const top = await counts();
  // About 2,000 groups in the job; a screen and its margins hold a small part of them.
  assert.ok(top.marks > 0 && top.marks < 400, `marks near the view: ${top.marks}`);
  assert.ok(top.entries > 0 && top.entries < 100, `entries near the view: ${top.entries}`);
  assert.ok(top.nodes < 20000, `document nodes: ${top.nodes}`);

  // Scrolling to the end of the sheet brings its last marks, and the count stays bounded.
  await page.getByRole('img', { name: 'Rendered receipt sheet 1 of 1' }).evaluate((el) => el.scrollIntoView({ block: 'end' }));
  const last = overlay.getByRole('button', { name: /^Highlight Text group at bytes \d+ to \d+$/ }).last();
  await page.waitForFunction(() => {
    const marks = [...document.querySelectorAll('.trace-mark')];
    const mark = marks[marks.length - 1];
    return mark && Number(/bytes (\d+)/.exec(mark.getAttribute('aria-label'))[1]) > 40000;
  });
  await last.hover();
  const label = await last.getAttribute('aria-label');
  const [, first, end] = /bytes (\d+) to (\d+)/.exec(label);
  assert.ok(Number(first) > 40000, `a mark near the end of the job: ${label}`);
  // Hovering it previews its entry, which the panel scrolls into its view.
  const entry = page.getByTestId('byte-panel').getByRole('button', { name: new RegExp(`^Text ${first}\\.\\.${end}: `) });
  await entry.waitFor();
  assert.ok(await entry.isVisible());
  const bottom = await counts();
  assert.ok(bottom.marks < 400 && bottom.entries < 100 && bottom.nodes < 20000, JSON.stringify(bottom));
  assertClean(assert, record);
  await context.close();
});
