// The Print jobs page opened on a stored long receipt, in headless chromium against a real
// `kestrove serve` (loopback only): time to the first sheet pixels and to the last tile, hover
// latency while the tiles are still cut and after, job data downloaded while nothing changes,
// document size and JS heap. Figures only, no pass or fail.
//   KESTROVE_BIN=build/release/kestrove node bench/jobview_browser.mjs [--runs N] [lines ...]
import net from 'node:net';
import { startServe, launchBrowser, openPage, removeDir, skipReason } from '../tests/web-app/support.mjs';

// A long job renders for a while before the virtual printer closes the connection.
function sendJob(printer, bytes) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(printer.port, printer.host, () => socket.end(bytes));
    socket.on('error', reject);
    socket.on('close', () => resolve());
    socket.resume();
  });
}

if (skipReason) {
  console.log(skipReason);
  process.exit(0);
}

function receipt(lines) {
  let text = '\x1b@';
  for (let i = 1; i <= lines; i++) text += `Line ${i} of the end-of-day report  ${(i * 7.25).toFixed(2)}\n`;
  return Buffer.from(text + '\n\n\x1dV\x00', 'latin1');
}

// Times kept by the page itself from its navigation: the first frame after the top of the sheet
// (the image, or the tile at the top) is decoded, and the first frame with every tile decoded.
function watchSheet(heightDots) {
  window.sheetTimes = {};
  const tilesDone = () => {
    const tiles = [...document.querySelectorAll('[data-testid="sheet-tiles"] img')];
    if (!tiles.length) return !document.querySelector('[data-testid="sheet-tiles"]');
    const last = tiles[tiles.length - 1];
    return tiles.every((img) => img.complete) && Math.abs(parseFloat(last.style.top) + parseFloat(last.style.height) - heightDots) < 0.01;
  };
  const frame = () => {
    const top = document.querySelector('[data-testid="paper"] img');
    const now = performance.now();
    if (window.sheetTimes.first == null && top && top.complete && top.naturalHeight > 0) window.sheetTimes.first = now;
    if (window.sheetTimes.first != null && window.sheetTimes.all == null && tilesDone()) window.sheetTimes.all = now;
    if (window.sheetTimes.all == null) requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
}

// From the pointer event on the nth text mark to the next frame after its byte-panel entry lit
// up, in the page; and how many tiles were drawn when it began.
async function hoverTime(page, n) {
  const mark = page.locator('.trace-mark[aria-label^="Highlight Text group"]').nth(n);
  const label = await mark.getAttribute('aria-label');
  const [, first, end] = /bytes (\d+) to (\d+)/.exec(label);
  const entry = page.locator(`[data-testid="byte-panel"] [data-group="sheet-1:bytes-${first - 1}-${end}"]`);
  await page.mouse.move(1, 1);
  const box = await mark.boundingBox();
  await mark.evaluate((el) => {
    window.hoverTimes = {};
    el.addEventListener(
      'mouseover',
      () => {
        window.hoverTimes.start = performance.now();
        window.hoverTimes.tiles = document.querySelectorAll('[data-testid="sheet-tiles"] img').length;
      },
      { capture: true, once: true },
    );
  });
  await entry.evaluate((el) => {
    new MutationObserver((_, observer) => {
      if (!el.className.includes('bg-base-200')) return;
      observer.disconnect();
      requestAnimationFrame(() => (window.hoverTimes.end = performance.now()));
    }).observe(el, { attributes: true, attributeFilter: ['class'] });
  });
  await page.mouse.move(box.x + 2, box.y + 2);
  await page.waitForFunction(() => window.hoverTimes.end != null, null, { timeout: 60000 });
  const { start, end: done, tiles } = await page.evaluate(() => window.hoverTimes);
  return { ms: Math.round(done - start), tiles };
}

const args = process.argv.slice(2);
const runsAt = args.indexOf('--runs');
const runs = runsAt >= 0 ? Number(args.splice(runsAt, 2)[1]) : 3;
const sizes = args.map(Number).filter((n) => n > 0);
const browser = await launchBrowser();
for (const lines of sizes.length ? sizes : [40, 1000, 5000]) {
  const server = await startServe();
  try {
    const started = Date.now();
    await sendJob(server.printer, receipt(lines));
    let answer;
    for (;;) {
      answer = await (await fetch(server.web + '/api/jobs/current')).json();
      if (answer.job && !answer.receiving) break;
      await new Promise((r) => setTimeout(r, 50));
    }
    const stored = Date.now() - started;
    const sheet = answer.job.sheets[0];
    const tileCount = sheet.height_dots > 4096 ? Math.ceil(sheet.height_dots / 1024) : 0;
    for (let run = 1; run <= runs; run++) {
      const { page, context } = await openPage(browser, server.web);
      const cdp = await context.newCDPSession(page);
      await page.addInitScript(watchSheet, sheet.height_dots);
      let jobBytes = 0;
      let jobAnswers = 0;
      let sheetRequests = 0;
      let counting = false;
      page.on('response', async (response) => {
        const path = new URL(response.url()).pathname;
        if (!counting) return;
        if (path === '/api/jobs/current' && response.status() === 200) {
          jobAnswers += 1;
          jobBytes += Number(response.headers()['content-length'] || 0);
        } else if (path.includes('/sheets/')) sheetRequests += 1;
      });
      await page.goto(server.web + '/jobs');
      await page.waitForFunction(() => window.sheetTimes.first != null, null, { timeout: 120000, polling: 50 });
      const hoverWhilePacking = await hoverTime(page, 5);
      await page.waitForFunction(() => window.sheetTimes.all != null, null, { timeout: 120000, polling: 100 });
      const times = await page.evaluate(() => window.sheetTimes);
      counting = true;
      const quiet = Date.now();
      await page.waitForFunction((since) => Date.now() - since >= 5000, quiet, { timeout: 10000, polling: 250 });
      counting = false;

      const hover = await hoverTime(page, 7);

      const nodes = await page.evaluate(() => document.getElementsByTagName('*').length);
      const before = await cdp.send('Runtime.getHeapUsage');
      await cdp.send('HeapProfiler.collectGarbage');
      const heap = await cdp.send('Runtime.getHeapUsage');
      console.log(
        JSON.stringify({
          lines,
          run,
          sheet: `${sheet.width_dots} x ${sheet.height_dots} dots`,
          commands: sheet.commands.length,
          stored_ms: stored,
          first_pixels_ms: Math.round(times.first),
          all_tiles_ms: tileCount ? Math.round(times.all) : null,
          hover_while_packing_ms: hoverWhilePacking.ms,
          tiles_drawn_at_that_hover: tileCount ? `${hoverWhilePacking.tiles} of ${tileCount}` : null,
          hover_ms: hover.ms,
          job_answers_in_5s: jobAnswers,
          job_bytes_in_5s: jobBytes,
          sheet_requests_in_5s: sheetRequests,
          dom_nodes: nodes,
          js_heap_used_MB: +(before.usedSize / 1048576).toFixed(1),
          js_heap_after_gc_MB: +(heap.usedSize / 1048576).toFixed(1),
        }),
      );
      await context.close();
    }
  } finally {
    await server.stop();
    removeDir(server.configDir);
  }
}
await browser.close();
