// The Print jobs page with long receipts in headless chromium against a real `kestrove serve`
// (loopback only): time to the sheet, job data downloaded while nothing changes, hover latency,
// document size and JS heap. Figures only, no pass or fail.
//   KESTROVE_BIN=build/bench/kestrove node bench/jobview_browser.mjs [lines ...]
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

// From the pointer event on the nth text mark to the next frame after its byte-panel entry lit
// up, in the page.
async function hoverTime(page, n) {
  const mark = page.locator('.trace-mark[aria-label^="Highlight Text group"]').nth(n);
  const label = await mark.getAttribute('aria-label');
  const [, first, end] = /bytes (\d+) to (\d+)/.exec(label);
  const entry = page.locator(`[data-testid="byte-panel"] [data-group="sheet-1:bytes-${first - 1}-${end}"]`);
  await page.mouse.move(1, 1);
  const box = await mark.boundingBox();
  await mark.evaluate((el) => {
    window.hoverTimes = {};
    el.addEventListener('mouseover', () => (window.hoverTimes.start = performance.now()), { capture: true, once: true });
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
  return Math.round(await page.evaluate(() => window.hoverTimes.end - window.hoverTimes.start));
}

const sizes = process.argv.slice(2).map(Number).filter((n) => n > 0);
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
    const { page, context } = await openPage(browser, server.web);
    const cdp = await context.newCDPSession(page);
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
    const opened = Date.now();
    await page.goto(server.web + '/jobs');
    // The sheet is shown when the image (or the tile at the top of the view) is decoded.
    await page.waitForFunction(
      () => {
        const img = document.querySelector('[data-testid="paper"] img');
        return img && img.complete && img.naturalHeight > 0;
      },
      null,
      { timeout: 120000 },
    );
    const toSheet = Date.now() - opened;
    const hoverWhilePacking = await hoverTime(page, 5);
    await page.waitForFunction(
      (dots) => {
        const tiles = [...document.querySelectorAll('[data-testid="sheet-tiles"] img')];
        if (!tiles.length) return true;
        const last = tiles[tiles.length - 1];
        return last.complete && Math.abs(parseFloat(last.style.top) + parseFloat(last.style.height) - dots) < 0.01;
      },
      sheet.height_dots,
      { timeout: 120000, polling: 100 },
    );
    const toAllTiles = Date.now() - opened;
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
        sheet: `${sheet.width_dots} x ${sheet.height_dots} dots`,
        commands: sheet.commands.length,
        stored_ms: stored,
        to_sheet_ms: toSheet,
        to_all_tiles_ms: toAllTiles,
        job_answers_in_5s: jobAnswers,
        job_bytes_in_5s: jobBytes,
        sheet_requests_in_5s: sheetRequests,
        hover_while_packing_ms: hoverWhilePacking,
        hover_ms: hover,
        dom_nodes: nodes,
        js_heap_used_MB: +(before.usedSize / 1048576).toFixed(1),
        js_heap_after_gc_MB: +(heap.usedSize / 1048576).toFixed(1),
      }),
    );
    await context.close();
  } finally {
    await server.stop();
    removeDir(server.configDir);
  }
}
await browser.close();
