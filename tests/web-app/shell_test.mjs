// The app shell and the Overview against the real server: status, counts that follow captured
// jobs, navigation, the not-found page, narrow screens and recovery after a server restart.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { skipReason, startServe, launchBrowser, openPage, sendJob, assertClean, removeDir, screenshot } from './support.mjs';

let browser;
const servers = [];

async function serve(options) {
  const server = await startServe(options);
  servers.push(server);
  return server;
}
async function browserOnce() {
  if (!browser) browser = await launchBrowser();
  return browser;
}

after(async () => {
  if (browser) await browser.close();
  for (const server of servers) {
    await server.stop();
    removeDir(server.configDir);
  }
});

test('the overview shows the status and counts that follow a job sent over TCP', { skip: skipReason }, async () => {
  const server = await serve();
  const { page, record, context } = await openPage(await browserOnce(), server.web);
  await page.goto(server.web + '/');
  await page.getByTestId('server-status').filter({ visible: true }).getByText('Ready').waitFor();
  await page.getByAltText('Kestrove').waitFor();
  await page.getByTestId('jobs-processed').getByText('0').waitFor();
  assert.equal(await page.getByTestId('virtual-printer-state').textContent(), 'Ready');
  assert.equal(await page.getByTestId('Virtual printer IP').textContent(), server.printer.host);
  assert.equal(await page.getByTestId('Virtual printer port').textContent(), String(server.printer.port));
  await page.getByText('Configuration ' + server.configDir + '/printers.toml').waitFor();

  await sendJob(server.printer, Buffer.from('\x1b@first\n', 'latin1'));
  await page.getByTestId('jobs-processed').getByText('1').waitFor({ timeout: 10000 });
  await sendJob(server.printer, Buffer.from('\x1b@second\n', 'latin1'));
  await page.getByTestId('jobs-processed').getByText('2').waitFor({ timeout: 10000 });
  await screenshot(page, 'overview');
  assertClean(assert, record);
  await context.close();
});

test('without a virtual printer the overview says it is not running', { skip: skipReason }, async () => {
  const server = await serve({ args: ['--web-listen', '127.0.0.1:0'] });
  const { page, record, context } = await openPage(await browserOnce(), server.web);
  await page.goto(server.web + '/');
  await page.getByTestId('virtual-printer-state').getByText('Not running').waitFor();
  await page.getByText('Virtual printer is disabled.').waitFor();
  await page.goto(server.web + '/jobs');
  await page.getByText('Start the server with --listen to accept RAW ESC/POS print jobs.').waitFor();
  assertClean(assert, record);
  await context.close();
});

test('navigation marks the current page, stays in the page and shows Not found', { skip: skipReason }, async () => {
  const server = await serve();
  const { page, record, context } = await openPage(await browserOnce(), server.web);
  await page.goto(server.web + '/profiles/');
  const sidebar = page.getByRole('navigation', { name: 'Workbench navigation', exact: true });
  await sidebar.getByRole('link', { name: 'Profiles' }).waitFor();
  assert.equal(await sidebar.getByRole('link', { name: 'Profiles' }).getAttribute('aria-current'), 'page');
  await page.getByRole('cell', { name: 'REFERENCE', exact: true }).waitFor();

  // A link click changes the address without loading the page again.
  await page.evaluate(() => (window.__kept = true));
  await sidebar.getByRole('link', { name: 'Calibration' }).click();
  await page.getByText('Calibration controls are not available in the workbench yet.').waitFor();
  assert.equal(new URL(page.url()).pathname, '/calibration');
  assert.equal(await page.evaluate(() => window.__kept), true);
  assert.equal(await sidebar.getByRole('link', { name: 'Calibration' }).getAttribute('aria-current'), 'page');

  await page.goto(server.web + '/no/such/page');
  await page.getByRole('heading', { name: 'Not found' }).waitFor();
  await page.getByText('The requested workbench page does not exist.').waitFor();

  // Narrow screens: the navigation moves to a bottom bar of five cells.
  await page.setViewportSize({ width: 420, height: 800 });
  await page.goto(server.web + '/jobs');
  const bottom = page.getByRole('navigation', { name: 'Mobile workbench navigation' });
  await bottom.waitFor();
  assert.equal(await bottom.getByRole('link').count(), 5);
  assert.equal(await bottom.getByRole('link', { name: 'Print jobs' }).getAttribute('aria-current'), 'page');
  assert.equal(await sidebar.isVisible(), false);
  await screenshot(page, 'narrow');
  assertClean(assert, record);
  await context.close();
});

test('the status area reports a stopped server and recovers after a restart', { skip: skipReason }, async () => {
  const first = await serve();
  const webPort = new URL(first.web).port;
  const { page, record, context } = await openPage(await browserOnce(), first.web);
  await page.goto(first.web + '/');
  await page.getByTestId('server-status').filter({ visible: true }).getByText('Ready').waitFor();

  // Connection failures while the server is down are expected console noise.
  record.allowConsoleErrors = true;
  await first.stop();
  await page.getByTestId('server-status').filter({ visible: true }).getByText('Disconnected').waitFor({ timeout: 10000 });
  assert.equal(
    await page.getByTestId('server-status-error').filter({ visible: true }).textContent(),
    'Status check unavailable: Unable to reach the Kestrove server.',
  );

  const second = await serve({
    args: ['--listen', '127.0.0.1:0', '--web-listen', `127.0.0.1:${webPort}`],
    configDir: first.configDir,
  });
  assert.equal(second.web, first.web);
  const started = Date.now();
  await page.getByTestId('server-status').filter({ visible: true }).getByText('Ready').waitFor({ timeout: 8000 });
  assert.ok(Date.now() - started < 6000, 'recovers within a few seconds');
  record.allowConsoleErrors = false;
  await page.waitForTimeout(500);
  assertClean(assert, record);
  await context.close();
});

test('warning and error texts reach a contrast of 4.5:1 in both themes', { skip: skipReason }, async () => {
  const server = await serve();
  for (const colorScheme of ['light', 'dark']) {
    const { page, record, context } = await openPage(await browserOnce(), server.web);
    await page.emulateMedia({ colorScheme });
    await page.goto(server.web + '/');
    await page.getByAltText('Kestrove').waitFor();
    const ratios = await page.evaluate(() => {
      const srgb = (css) => {
        const g = new OffscreenCanvas(1, 1).getContext('2d');
        g.fillStyle = css;
        g.fillRect(0, 0, 1, 1);
        return [...g.getImageData(0, 0, 1, 1).data].slice(0, 3);
      };
      const luminance = (rgb) => {
        const [r, g, b] = rgb.map((v) => (v / 255 <= 0.04045 ? v / 255 / 12.92 : ((v / 255 + 0.055) / 1.055) ** 2.4));
        return 0.2126 * r + 0.7152 * g + 0.0722 * b;
      };
      const box = document.createElement('div');
      box.className = 'bg-base-100';
      const out = {};
      for (const name of ['text-warning', 'text-error']) {
        const p = document.createElement('p');
        p.className = name;
        p.textContent = name;
        box.appendChild(p);
      }
      document.body.appendChild(box);
      const back = luminance(srgb(getComputedStyle(box).backgroundColor));
      for (const p of box.children) {
        const fore = luminance(srgb(getComputedStyle(p).color));
        out[p.className] = (Math.max(fore, back) + 0.05) / (Math.min(fore, back) + 0.05);
      }
      box.remove();
      return out;
    });
    for (const [name, ratio] of Object.entries(ratios)) assert.ok(ratio >= 4.5, `${name} in the ${colorScheme} theme: ${ratio.toFixed(2)}:1`);
    assertClean(assert, record);
    await context.close();
  }
});
