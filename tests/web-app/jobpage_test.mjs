// The Print jobs page as its users meet it against real serves: a restarted server, the
// "Not printed" badge, the receipt's fit in the sheet column and the reach of the byte panel.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  skipReason,
  serveForFile,
  startServe,
  removeDir,
  waitForJob,
  openPage,
  gotoJobs,
  sendJob,
  assertClean,
  screenshot,
  panelEntry,
} from './support.mjs';

const shared = serveForFile(before, after);

test('a restarted server whose first job has the id of the job shown shows its own job', { skip: skipReason }, async () => {
  // The page stays on the first serve's address while its job requests go to whichever serve
  // runs there now: a second serve stands in for the first one restarted.
  const second = await startServe();
  try {
    let backend = shared.server.web;
    const { page, record, context } = await openPage(shared.browser, shared.server.web);
    await page.route(/\/api\/jobs\//, async (route) => {
      const url = new URL(route.request().url());
      const response = await route.fetch({ url: backend + url.pathname + url.search });
      await route.fulfill({ response });
    });
    const firstBytes = Buffer.from('First job\n', 'latin1');
    await sendJob(shared.server.printer, firstBytes);
    const first = await waitForJob(shared.server, (a) => a.job && a.error == null);
    await page.goto(shared.server.web + '/jobs');
    await page.getByTestId('byte-count').getByText(`${firstBytes.length} bytes`).waitFor();

    const secondBytes = Buffer.from('The restarted server\x1bE\x01 prints this\n\n', 'latin1');
    await sendJob(second.printer, secondBytes);
    const restarted = await waitForJob(second, (a) => a.job && a.error == null);
    assert.equal(restarted.job.id, first.job.id, 'both runs start at the same id');
    backend = second.web;

    await page.getByTestId('byte-count').getByText(`${secondBytes.length} bytes`).waitFor();
    await page.getByTestId('byte-panel').getByRole('button', { name: /^Text \d+\.\.\d+: The restarted server$/ }).waitFor();
    const sheet = restarted.job.sheets[0];
    await page.getByText(`Sheet 1 of 1 · ${sheet.width_dots} × ${sheet.height_dots} printer dots`).waitFor();
    // The image is the new run's sheet, not the one the browser drew before.
    const image = page.getByAltText('Rendered receipt sheet 1 of 1');
    await page.waitForFunction(
      ([img, width, height]) => img.complete && img.naturalWidth > 0 && img.naturalHeight * width === img.naturalWidth * height,
      [await image.elementHandle(), sheet.width_dots, sheet.height_dots],
    );
    await screenshot(page, 'jobs-restarted');
    assertClean(assert, record);
    // The page polls on: a poll whose answer is still being passed on when the context closes
    // would fail to be fulfilled after the test has ended.
    await page.unrouteAll({ behavior: 'wait' });
    await context.close();
  } finally {
    await second.stop();
    removeDir(second.configDir);
  }
});

test('"Not printed" marks only the text none of whose bytes reached the paper', { skip: skipReason }, async () => {
  const { page, record, context } = await openPage(shared.browser, shared.server.web);
  await gotoJobs(page, shared.server.web);
  // A printed line; a line too long for the paper whose first part printed when it wrapped and
  // whose rest was still in the buffer when the job ended; then text that never printed.
  const wrapped = 'w'.repeat(60);
  const bytes = Buffer.from(`Printed line\n\x1bE\x01${wrapped}\x1bE\x00tail`, 'latin1');
  await sendJob(shared.server.printer, bytes);
  await waitForJob(shared.server, (a) => a.job && a.error == null && a.job.sheets.some((s) => s.commands.length > 60));
  const panel = page.getByTestId('byte-panel');
  const entry = (detail) => panel.getByRole('button', { name: new RegExp(`^Text \\d+\\.\\.\\d+: ${detail}$`) });
  await entry('Printed line').waitFor();
  const badge = (detail) => panelEntry(entry(detail)).getByText('Not printed', { exact: true }).count();
  assert.equal(await badge('Printed line'), 0, 'a printed line');
  assert.equal(await badge(wrapped), 0, 'a line of which a part printed');
  assert.equal(await badge('tail'), 1, 'text left in the buffer');
  await screenshot(page, 'jobs-not-printed');
  assertClean(assert, record);
  await context.close();
});

test('at 1280 x 800 an 80 mm receipt fits the sheet column, and Actual size shows it dot for dot', { skip: skipReason }, async () => {
  const { page, record, context } = await openPage(shared.browser, shared.server.web, { viewport: { width: 1280, height: 800 } });
  await gotoJobs(page, shared.server.web);
  await sendJob(shared.server.printer, Buffer.from('\x1b@Fitted receipt\n\x1bE\x01Total      12.50\x1bE\x00\nThank you\n', 'latin1'));
  const answer = await waitForJob(shared.server, (a) => a.job && a.error == null && a.job.sheets[0].commands.some((c) => c.detail === 'F'));
  const sheet = answer.job.sheets[0];
  // Until the page has polled, the image on screen is the previous job's; the new job's sheet
  // is drawn once its PNG has come, after its byte panel.
  await page.getByTestId('byte-panel').getByRole('button', { name: /^Text \d+\.\.\d+: Fitted receipt$/ }).waitFor();
  await page.getByAltText('Rendered receipt sheet 1 of 1').evaluate((img) => img.decode());
  const geometry = () =>
    page.evaluate(() => {
      const region = document.querySelector('[aria-label="Rendered receipt sheets"]');
      const paper = document.querySelector('[data-testid="paper"]').getBoundingClientRect();
      const img = document.querySelector('[alt="Rendered receipt sheet 1 of 1"]').getBoundingClientRect();
      const overlay = document.querySelector('svg[aria-label^="Trace regions"]').getBoundingClientRect();
      return {
        regionRight: region.getBoundingClientRect().right,
        overflow: region.scrollWidth - region.clientWidth,
        paperRight: paper.right,
        img: { x: img.x, y: img.y, width: img.width, height: img.height },
        overlay: { x: overlay.x, y: overlay.y, width: overlay.width, height: overlay.height },
      };
    });
  const fitted = await geometry();
  assert.ok(fitted.paperRight <= fitted.regionRight, `the paper ends at ${fitted.paperRight}, the column at ${fitted.regionRight}`);
  assert.equal(fitted.overflow, 0, 'no horizontal scrolling');
  assert.ok(fitted.img.width < sheet.width_dots, 'scaled down');
  // The marks are scaled with the paper: the overlay covers the image, and a mark sits on its text.
  for (const key of ['x', 'y', 'width', 'height']) assert.ok(Math.abs(fitted.overlay[key] - fitted.img[key]) < 0.5, key);
  const scale = fitted.img.width / sheet.width_dots;
  // The first character after bold is turned on, on the second line.
  const total = sheet.commands[sheet.commands.findIndex((c) => c.name === 'ESC E') + 1];
  const paint = total.effects.find((e) => e.type === 'paint').bounds;
  const mark = page.getByRole('button', { name: new RegExp(`^Highlight Text group at bytes ${total.byte_start + 1} to `) });
  await mark.hover();
  assert.equal(await mark.evaluate((el) => getComputedStyle(el).opacity), '1', 'hovering the scaled mark shows it');
  const markBox = await mark.locator('.trace-box').first().boundingBox();
  assert.ok(Math.abs(markBox.x - (fitted.img.x + paint.x * scale)) < 1, 'the mark starts at its text');
  assert.ok(Math.abs(markBox.y - (fitted.img.y + paint.y * scale)) < 1, 'the mark is on its line');
  await screenshot(page, 'jobs-fitted-1280');

  await page.getByTestId('actual-size').check();
  const actual = await geometry();
  assert.equal(Math.round(actual.img.width), sheet.width_dots, 'one screen pixel per printer dot');
  assert.equal(Math.round(actual.img.height), sheet.height_dots);
  assertClean(assert, record);
  await context.close();
});

test('on a phone and at 200 % zoom the byte panel of a long job stays within reach', { skip: skipReason }, async () => {
  let lines = '';
  for (let i = 1; i <= 400; i++) lines += `Line ${i} of a long receipt\n`;
  const bytes = Buffer.from(lines, 'latin1');
  await sendJob(shared.server.printer, bytes);
  await waitForJob(shared.server, (a) => a.job && a.error == null && a.job.sheets[0].commands.length > 400);
  const layouts = [
    ['a 390 px phone', { viewport: { width: 390, height: 844 } }],
    ['200 % zoom of 1280 x 800', { viewport: { width: 640, height: 400 }, deviceScaleFactor: 2 }],
  ];
  for (const [name, { viewport, deviceScaleFactor }] of layouts) {
    const context = await shared.browser.newContext({ viewport, deviceScaleFactor });
    context.setDefaultTimeout(10000);
    const page = await context.newPage();
    await page.goto(shared.server.web + '/jobs');
    await page.getByTestId('byte-count').getByText(`${bytes.length} bytes`).waitFor();
    const top = await page.getByTestId('byte-panel').evaluate((el) => el.getBoundingClientRect().top + window.scrollY);
    assert.ok(top < 2 * viewport.height, `${name}: the byte panel starts ${top} px down`);
    const entry = page.getByTestId('byte-panel').getByRole('button', { name: /^Text 1\.\.\d+: Line 1 of a long receipt$/ });
    await entry.focus();
    await page.keyboard.press('Enter');
    assert.equal(await entry.getAttribute('aria-pressed'), 'true');
    await screenshot(page, 'jobs-long-' + viewport.width);
    await context.close();
  }
});

// A job of `count` numbered lines, sent and rendered.
async function linesJob(count, prefix) {
  let lines = '';
  for (let i = 1; i <= count; i++) lines += `${prefix} ${i}\n`;
  const bytes = Buffer.from(lines, 'latin1');
  await sendJob(shared.server.printer, bytes);
  await waitForJob(shared.server, (a) => a.job && a.error == null && a.job.sheets[0].commands.length === bytes.length);
  return bytes;
}

test('on a phone the bottom navigation lies above the byte panel and takes every tap', { skip: skipReason }, async () => {
  await linesJob(40, 'Phone line');
  const { page, record, context } = await openPage(shared.browser, shared.server.web, { viewport: { width: 390, height: 844 } });
  await gotoJobs(page, shared.server.web);
  const nav = page.getByRole('navigation', { name: 'Mobile workbench navigation' });
  const navTop = (await nav.boundingBox()).y;
  // The panel's sticky header scrolled to where the bar is.
  await page.getByTestId('byte-panel').evaluate((panel, y) => window.scrollBy(0, panel.getBoundingClientRect().top - y), navTop);
  const header = await page.getByTestId('byte-count').evaluate((el) => el.closest('.sticky').getBoundingClientRect().toJSON());
  assert.ok(header.bottom > navTop, `the panel header ends at ${header.bottom}, the bar starts at ${navTop}`);
  await screenshot(page, 'jobs-phone-navigation');
  const hits = await nav.evaluate((navigation) =>
    [...navigation.querySelectorAll('a')].map((link) => {
      const box = link.getBoundingClientRect();
      // The cell's middle and its upper and lower quarters.
      return [0.25, 0.5, 0.75].map((f) => {
        const hit = document.elementFromPoint(box.x + box.width / 2, box.y + box.height * f);
        return hit && hit.closest('a') === link ? 'link' : hit ? hit.closest('[data-testid]')?.getAttribute('data-testid') || hit.tagName : null;
      });
    }),
  );
  assert.deepEqual(hits, Array(5).fill(['link', 'link', 'link']));
  await nav.getByRole('link', { name: 'Printers' }).click();
  await page.waitForURL(shared.server.web + '/printers');
  assertClean(assert, record);
  await context.close();
});

test('at 200 % zoom the sheets and the byte panel each fit between the header and the bottom bar', { skip: skipReason }, async () => {
  await linesJob(120, 'Zoomed line');
  // 1280 x 800, and a 1280 x 720 screen's browser window while a job comes in (the header
  // then shows its progress too).
  const layouts = [
    ['640 x 400', { width: 640, height: 400 }, false],
    ['640 x 300, receiving', { width: 640, height: 300 }, true],
  ];
  for (const [layout, viewport, receiving] of layouts) {
    const context = await shared.browser.newContext({ viewport, deviceScaleFactor: 2 });
    context.setDefaultTimeout(10000);
    const page = await context.newPage();
    if (receiving) {
      const status = { virtual_printer: { state: 'receiving', address: '127.0.0.1:9100' }, jobs_processed: 1, config_path: '' };
      await page.route(shared.server.web + '/api/status/events', (route) =>
        route.fulfill({ status: 200, contentType: 'text/event-stream', headers: { 'Cache-Control': 'no-store' }, body: `data: ${JSON.stringify(status)}\n\n` }),
      );
    }
    await gotoJobs(page, shared.server.web);
    if (receiving) await page.getByRole('banner').getByRole('region', { name: 'Print job' }).waitFor();
    for (const [name, selector] of [
      ['the sheets', '[aria-label="Rendered receipt sheets"]'],
      ['the byte panel', '[data-testid="byte-panel"]'],
    ]) {
      // Scrolled to just below the header.
      const { header, bar, box, viewport: height } = await page.evaluate((selector) => {
        const header = document.querySelector('header');
        window.scrollBy(0, document.querySelector(selector).getBoundingClientRect().top - header.getBoundingClientRect().bottom);
        const rect = (el) => {
          const r = el.getBoundingClientRect();
          return { top: r.top, bottom: r.bottom, height: r.height };
        };
        return {
          header: rect(header),
          bar: rect(document.querySelector('nav[aria-label="Mobile workbench navigation"]')),
          box: rect(document.querySelector(selector)),
          viewport: window.innerHeight,
        };
      }, selector);
      const room = height - header.height - bar.height;
      assert.ok(box.height <= room + 0.5, `${layout}, ${name}: ${box.height} px tall, the bars leave ${room} px`);
      assert.ok(box.top >= header.bottom - 0.5 && box.bottom <= bar.top + 0.5, `${layout}, ${name}: ${box.top}..${box.bottom}, between ${header.bottom} and ${bar.top}`);
      await screenshot(page, `jobs-zoom-200-${viewport.height}-${name === 'the sheets' ? 'sheets' : 'panel'}`);
    }
    await context.close();
  }
});

test('jobs that arrive back to back while the page is open leave its console clean', { skip: skipReason }, async () => {
  const { page, record, context } = await openPage(shared.browser, shared.server.web);
  await gotoJobs(page, shared.server.web);
  // Each job replaces the one before while the page may still be asking for its sheet.
  for (let i = 1; i <= 250; i++) await sendJob(shared.server.printer, Buffer.from(`Back to back ${i}\n`, 'latin1'));
  await page.getByTestId('byte-panel').getByRole('button', { name: /^Text \d+\.\.\d+: Back to back 250$/ }).waitFor();
  await page.getByAltText('Rendered receipt sheet 1 of 1').evaluate((img) => img.decode());
  assertClean(assert, record);
  await context.close();
});

// A receipt of 600 lines, drawn in tiles; its sheet.
async function tallJob() {
  let lines = '';
  for (let i = 1; i <= 600; i++) lines += `Row ${i} of a tall receipt\n`;
  const bytes = Buffer.from(lines, 'latin1');
  await sendJob(shared.server.printer, bytes);
  const answer = await waitForJob(
    shared.server,
    (a) => a.job && a.error == null && !a.receiving && a.job.sheets[0].commands.length === bytes.length,
  );
  return answer.job.sheets[0];
}

// Every worker the page starts: how many sheets it was handed and the tiles it sent back.
function recordWorkers(page) {
  return page.addInitScript(() => {
    const Original = window.Worker;
    window.startedWorkers = [];
    window.Worker = class extends Original {
      constructor(...args) {
        super(...args);
        const entry = { sheets: 0, tiles: [] };
        window.startedWorkers.push(entry);
        const post = this.postMessage.bind(this);
        this.postMessage = (message, ...rest) => {
          if (message && message.type === 'load') entry.sheets += 1;
          post(message, ...rest);
        };
        this.addEventListener('message', (event) => {
          if (event.data && event.data.type === 'tile') entry.tiles.push(event.data.tile.index);
        });
      }
    };
  });
}

test('the tiles of a tall sheet are cut away from the page, which answers a hover meanwhile', { skip: skipReason }, async () => {
  const sheet = await tallJob();
  const { page, record, context } = await openPage(shared.browser, shared.server.web);
  await recordWorkers(page);
  await page.goto(shared.server.web + '/jobs');
  // A hover answered while the tiles come in.
  const mark = page.getByRole('button', { name: /^Highlight Text group at bytes 1 to / });
  await mark.hover();
  await page.getByTestId('byte-panel').getByRole('button', { name: /^Text 1\.\.\d+: Row 1 of a tall receipt$/ }).waitFor();
  await page.waitForFunction(
    (dots) => {
      const tiles = [...document.querySelectorAll('[data-testid="sheet-tiles"] img')];
      const last = tiles[tiles.length - 1];
      return last && last.complete && Math.abs(parseFloat(last.style.top) + parseFloat(last.style.height) - dots) < 0.01;
    },
    sheet.height_dots,
    { timeout: 60000 },
  );
  const workers = await page.evaluate(() => window.startedWorkers.map((w) => w.sheets));
  assert.deepEqual(workers, [1], 'one worker was handed the sheet');
  assertClean(assert, record);
  await context.close();
});

test('the tiles in and near the view are packed first', { skip: skipReason }, async () => {
  const sheet = await tallJob();
  const { page, record, context } = await openPage(shared.browser, shared.server.web);
  await recordWorkers(page);
  // The sheet's bytes are held back until the page shows the foot of the sheet.
  let release;
  const scrolled = new Promise((resolve) => (release = resolve));
  await page.route(/\/api\/jobs\/\d+\/sheets\/1$/, async (route) => {
    await scrolled;
    await route.continue();
  });
  await page.goto(shared.server.web + '/jobs');
  const tiles = page.getByRole('img', { name: 'Rendered receipt sheet 1 of 1' });
  await tiles.evaluate((el) => el.scrollIntoView({ block: 'end' }));
  // The page has measured the view it scrolled to once two frames have passed.
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  release();
  await page.waitForFunction(
    (count) => window.startedWorkers.length === 1 && window.startedWorkers[0].tiles.length === count,
    Math.ceil(sheet.height_dots / 1024),
    { timeout: 60000 },
  );
  const order = await page.evaluate(() => window.startedWorkers[0].tiles);
  const count = order.length;
  assert.deepEqual([...order].sort((a, b) => a - b), [...Array(count).keys()], 'every tile once');
  assert.equal(order[0] > 0 && order.indexOf(count - 1) < order.indexOf(0), true, `the foot of the sheet first: ${order}`);
  // Drawn in sheet order all the same.
  const tops = await tiles.evaluate((el) => [...el.querySelectorAll('img')].map((img) => parseFloat(img.style.top)));
  assert.deepEqual(tops, [...tops].sort((a, b) => a - b));
  assertClean(assert, record);
  await context.close();
});

test('at 200 % zoom each byte-panel entry reached with Tab is in view inside the panel', { skip: skipReason }, async () => {
  await linesJob(12, 'Tabbed line');
  const context = await shared.browser.newContext({ viewport: { width: 640, height: 400 }, deviceScaleFactor: 2 });
  context.setDefaultTimeout(10000);
  const page = await context.newPage();
  await gotoJobs(page, shared.server.web);
  await page.getByTestId('byte-panel').getByRole('button', { name: /^Text 1\.\.\d+: Tabbed line 1$/ }).focus();
  const outOfView = [];
  // Twelve lines are 24 entries: each line's text and its line feed.
  for (let i = 0; i < 24; i++) {
    if (i > 0) await page.keyboard.press('Tab');
    const seen = await page.evaluate(async () => {
      // What the page scrolls after the focus lands, it has scrolled two frames later.
      await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
      const focused = document.activeElement;
      const panel = focused.closest('[data-testid="byte-panel"]');
      if (!panel) return `the focus left the panel for ${focused.tagName}`;
      const rect = (el) => el.getBoundingClientRect();
      const r = rect(focused);
      const top = Math.max(rect(panel.querySelector('.sticky')).bottom, rect(document.querySelector('header')).bottom);
      const bottom = Math.min(rect(panel).bottom, rect(document.querySelector('nav[aria-label="Mobile workbench navigation"]')).top);
      return r.top >= top - 0.5 && r.bottom <= bottom + 0.5 ? null : `${focused.getAttribute('aria-label')} at ${r.top}..${r.bottom}, the view ${top}..${bottom}`;
    });
    if (seen) outOfView.push(seen);
  }
  assert.deepEqual(outOfView, []);
  await screenshot(page, 'jobs-zoom-200-tab');
  await context.close();
});
