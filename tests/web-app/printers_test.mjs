// The Printers page against the real server: the configured printers with their availability,
// registration by hand and from a discovery scan of loopback addresses.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { skipReason, serveForFile, onPage, openPage, assertClean, tempDir, screenshot } from './support.mjs';

let listeners = [];
let port;
let closedPort;
let routesMissing = false;

function listen(host, wanted = 0) {
  return new Promise((resolve, reject) => {
    const listener = net.createServer((socket) => socket.destroy());
    listener.once('error', reject);
    listener.listen(wanted, host, () => resolve(listener));
  });
}

// Loopback printers to list and find, and a configuration naming them.
async function setUp() {
  const first = await listen('127.0.0.1');
  port = first.address().port;
  listeners.push(first, await listen('127.0.0.2', port), await listen('127.0.0.3', port));
  const spare = await listen('127.0.0.1');
  closedPort = spare.address().port;
  await new Promise((r) => spare.close(r));

  const configDir = tempDir();
  writeFileSync(
    path.join(configDir, 'printers.toml'),
    `[front]\nhost = "127.0.0.1"\nport = ${port}\nprofile = "REFERENCE"\ntransport = "network"\n\n` +
      `[bar]\nhost = "127.0.0.3"\nport = ${port}\ntransport = "network"\n\n` +
      `[old-desk]\nhost = "127.0.0.1"\nport = ${closedPort}\ntransport = "network"\n`,
  );
  return { configDir };
}

const shared = serveForFile(before, after, {
  options: setUp,
  started: async (server) => {
    routesMissing = (await fetch(server.web + '/api/printers/list')).status === 404;
    if (routesMissing) console.log('the /api/printers routes are not served yet');
  },
});

after(async () => {
  for (const listener of listeners) await new Promise((r) => listener.close(r));
});

const row = (page, name) => page.getByTestId('configured-printers').getByRole('row').filter({ hasText: name });

test('configured printers are listed with their availability', { skip: skipReason }, async (t) => {
  if (routesMissing) return t.skip('the /api/printers routes are not served yet');
  await onPage(shared.browser, shared.server.web, '/printers', async (page) => {
    await row(page, 'front').getByText('Connected').waitFor({ timeout: 10000 });
    await row(page, 'front').getByText('REFERENCE').waitFor();
    await row(page, 'front').getByText(`127.0.0.1:${port}`).waitFor();
    await row(page, 'old-desk').getByText('Unavailable').waitFor();
    await row(page, 'old-desk').getByText('No profile').waitFor();
    await page.getByText(/^Last updated /).waitFor();

    await page.getByRole('navigation', { name: 'Workbench navigation', exact: true }).getByRole('link', { name: 'Overview' }).click();
    await page.getByTestId('printer-count').getByText('3').waitFor();
    await page.getByText('2 connected').waitFor();
    await page.getByText('1 unavailable').waitFor();
  });
});

test('an IP printer is registered by hand', { skip: skipReason }, async (t) => {
  if (routesMissing) return t.skip('the /api/printers routes are not served yet');
  await onPage(shared.browser, shared.server.web, '/printers', async (page) => {
    await row(page, 'front').waitFor({ timeout: 10000 });
    await page.getByRole('button', { name: 'Add IP printer manually' }).click();
    const dialog = page.getByRole('dialog');
    await dialog.getByRole('heading', { name: 'Add IP printer' }).waitFor();
    await dialog.getByText(`stored in ${shared.server.configDir}/printers.toml.`).waitFor();
    const add = dialog.getByRole('button', { name: 'Add printer' });

    // A taken name is refused before anything is sent.
    await dialog.getByTestId('add-name').fill('front');
    await dialog.getByText('printer "front" is already configured').waitFor();
    assert.equal(await add.isDisabled(), true);

    await dialog.getByTestId('add-name').fill('warehouse');
    await dialog.getByTestId('add-host').fill('127.0.0.1');
    await dialog.getByTestId('add-port').fill('0');
    await dialog.getByText('Enter a port between 1 and 65535.').waitFor();
    assert.equal(await add.isDisabled(), true);
    await dialog.getByTestId('add-port').fill(String(closedPort));
    await dialog.getByTestId('add-profile').locator('option', { hasText: '— REFERENCE' }).waitFor({ state: 'attached' });
    await dialog.getByTestId('add-profile').selectOption('REFERENCE');
    await screenshot(page, 'add-dialog');
    await add.click();
    await dialog.waitFor({ state: 'detached' });
    await row(page, 'warehouse').getByText('Unavailable').waitFor({ timeout: 10000 });
    const file = readFileSync(path.join(shared.server.configDir, 'printers.toml'), 'utf8');
    assert.match(file, /\[warehouse\]\nhost = "127\.0\.0\.1"\nport = \d+\nprofile = "REFERENCE"\ntransport = "network"/);
  });
});

// The page's printer-list stream, whose snapshots the test can hold back and let go.
function holdSnapshots(page) {
  return page.addInitScript(() => {
    const Original = window.EventSource;
    window.heldSnapshots = null;
    window.EventSource = class extends Original {
      set onmessage(handler) {
        super.onmessage = (event) => {
          if (window.heldSnapshots && this.url.endsWith('/api/printers/list/events')) window.heldSnapshots.push(() => handler.call(this, event));
          else handler.call(this, event);
        };
      }
      get onmessage() {
        return super.onmessage;
      }
    };
  });
}

test('a printer added by hand is listed at once, unavailable until the monitor reaches it', { skip: skipReason }, async (t) => {
  if (routesMissing) return t.skip('the /api/printers routes are not served yet');
  const { page, record, context } = await openPage(shared.browser, shared.server.web);
  await holdSnapshots(page);
  await page.goto(shared.server.web + '/printers');
  await row(page, 'front').waitFor({ timeout: 10000 });
  await page.getByRole('button', { name: 'Add IP printer manually' }).click();
  const dialog = page.getByRole('dialog');
  await dialog.getByTestId('add-name').fill('slow-desk');
  await dialog.getByTestId('add-host').fill('127.0.0.1');
  await dialog.getByTestId('add-port').fill(String(closedPort));
  // No snapshot reaches the page from here on until the test lets them go.
  await page.evaluate(() => (window.heldSnapshots = []));
  await dialog.getByRole('button', { name: 'Add printer' }).click();
  await dialog.waitFor({ state: 'detached' });
  await row(page, 'slow-desk').getByText('Unavailable').waitFor({ timeout: 2000 });
  await row(page, 'slow-desk').getByText(`127.0.0.1:${closedPort}`).waitFor();
  await row(page, 'slow-desk').getByText('No profile').waitFor();
  await screenshot(page, 'printers-added-at-once');
  // The held snapshots (one may be older than the add), then the monitor's own.
  await page.evaluate(() => {
    const held = window.heldSnapshots;
    window.heldSnapshots = null;
    for (const deliver of held) deliver();
  });
  const listed = await fetch(shared.server.web + '/api/printers/list').then((r) => r.json());
  assert.ok(JSON.stringify(listed).includes('slow-desk'), 'the server lists it');
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  assert.equal(await row(page, 'slow-desk').count(), 1, 'listed once');
  await row(page, 'slow-desk').getByText('Unavailable').waitFor();
  assertClean(assert, record);
  await context.close();
});

test('a discovery scan of loopback addresses registers the new printer', { skip: skipReason }, async (t) => {
  if (routesMissing) return t.skip('the /api/printers routes are not served yet');
  await onPage(shared.browser, shared.server.web, '/printers', async (page) => {
    await page.getByTestId('scan-options-toggle').click();
    await page.getByText('USB Printers', { exact: true }).click();
    await page.getByPlaceholder('10.0.5.0/24').fill('127.0.0.0/8');
    await page.getByText('Subnet 127.0.0.0/8 is too large to scan (at most /16).').waitFor();
    await page.getByPlaceholder('10.0.5.0/24').fill('127.0.0.0/29');
    await page.getByTestId('scan-summary').getByText('127.0.0.0/29 · 6 probes').waitFor();
    await page.getByLabel('RAW TCP port').fill(String(port));
    await page.getByLabel('Timeout per host').fill('500');

    const requests = [];
    page.on('request', (request) => requests.push(request.url()));
    await page.getByRole('button', { name: 'Scan', exact: true }).click();
    // The server leaves this machine's own address out of the probes.
    await page.getByTestId('scan-status').getByText('Scanned 5 IP addresses').waitFor({ timeout: 15000 });
    const stream = new URL(requests.find((u) => u.includes('/api/printers/discover?')));
    assert.equal(stream.search, `?transport=network&subnet=127.0.0.0%2F29&port=${port}&timeout=500`);
    await page.getByText('2 printers found (1 new)').waitFor();
    // The summary now names the server's count.
    await page.getByTestId('scan-summary').getByText('127.0.0.0/29 · 5 probes').waitFor();
    // The configured one is not offered again.
    assert.equal(await page.getByRole('button', { name: `Add 127.0.0.3:${port}` }).count(), 0);

    const addButton = page.getByRole('button', { name: `Add 127.0.0.2:${port}` });
    await addButton.click();
    const dialog = page.getByRole('dialog');
    await dialog.getByRole('heading', { name: 'Add printer' }).waitFor();
    await dialog.getByText('Connection · Network').waitFor();
    await dialog.getByTestId('add-name').fill('kitchen');
    await dialog.getByRole('button', { name: 'Add printer' }).click();
    await dialog.waitFor({ state: 'detached' });
    await page.getByText('No new printers').waitFor();
    // Its Add button left with the new printer: the focus goes to the scan action beside it.
    assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Rescan');
    await row(page, 'kitchen').getByText('Connected').waitFor({ timeout: 10000 });
    await screenshot(page, 'printers');
  });
});

test('the add dialog starts on its first field and gives the focus back to its opener', { skip: skipReason }, async (t) => {
  if (routesMissing) return t.skip('the /api/printers routes are not served yet');
  await onPage(shared.browser, shared.server.web, '/printers', async (page) => {
    await row(page, 'front').waitFor({ timeout: 10000 });
    const opener = page.getByRole('button', { name: 'Add IP printer manually' });
    const dialog = page.getByRole('dialog');
    const focused = () => page.evaluate(() => document.activeElement.getAttribute('data-testid') || document.activeElement.textContent);
    const open = async () => {
      await opener.focus();
      await page.keyboard.press('Enter');
      await dialog.getByRole('heading', { name: 'Add IP printer' }).waitFor();
      assert.equal(await focused(), 'add-name', 'the dialog starts on its first field');
    };
    const closes = [
      ['Escape', () => page.keyboard.press('Escape')],
      ['Cancel', () => dialog.getByRole('button', { name: 'Cancel' }).click()],
      [
        'a successful add',
        async () => {
          await dialog.getByTestId('add-name').fill('focus-desk');
          await dialog.getByTestId('add-host').fill('127.0.0.1');
          await dialog.getByTestId('add-port').fill(String(closedPort));
          await dialog.getByRole('button', { name: 'Add printer' }).click();
        },
      ],
    ];
    for (const [how, close] of closes) {
      await open();
      await close();
      await dialog.waitFor({ state: 'detached' });
      assert.equal(await focused(), 'Add IP printer manually', 'focus back after ' + how);
    }
    await row(page, 'focus-desk').waitFor({ timeout: 10000 });
  });
});

test('at 390 px the network list and the add dialog fit, and a network too large even for a custom one says what can be done', { skip: skipReason }, async (t) => {
  if (routesMissing) return t.skip('the /api/printers routes are not served yet');
  const { page, record, context } = await openPage(shared.browser, shared.server.web, { viewport: { width: 390, height: 844 } });
  const skipped = (iface, subnet) => ({ subnet, interface: iface, reason: 'too_large', description: `${iface} (${subnet}): larger than /24` });
  await page.route(shared.server.web + '/api/printers/discover/networks', (route) =>
    route.fulfill({
      status: 200,
      contentType: 'application/json',
      headers: { 'Cache-Control': 'no-store' },
      body: JSON.stringify({
        networks: [{ subnet: '192.168.1.0/24', interface: 'wlp0s20f3', hosts: 254 }],
        skipped: [skipped('enx00e04c680a1b', '10.64.0.0/10'), skipped('br-3f2a9c41d7e6', '172.20.0.0/20')],
        default_port: 9100,
        default_timeout_ms: 1000,
      }),
    }),
  );
  // A configuration path as long as one in a home folder.
  const configPath = '/home/a-rather-long-user-name/.config/kestrove-workbench-settings/printers.toml';
  await page.route(shared.server.web + '/api/status/events', (route) =>
    route.fulfill({
      status: 200,
      contentType: 'text/event-stream',
      headers: { 'Cache-Control': 'no-store' },
      body: `data: ${JSON.stringify({ virtual_printer: null, jobs_processed: 0, config_path: configPath })}\n\n`,
    }),
  );
  await page.goto(shared.server.web + '/printers');
  await page.getByTestId('scan-options-toggle').click();
  await page.getByText('enx00e04c680a1b (10.64.0.0/10): larger than /24, add a part of it (at most /16) as a custom network').waitFor();
  await page.getByText('br-3f2a9c41d7e6 (172.20.0.0/20): larger than /24, add it as a custom network').waitFor();
  const pageWidth = () => page.evaluate(() => document.documentElement.scrollWidth);
  assert.equal(await pageWidth(), 390, 'the page is as wide as the screen');
  await screenshot(page, 'printers-390');

  await page.getByRole('button', { name: 'Add IP printer manually' }).click();
  const dialog = page.getByRole('dialog');
  const line = dialog.getByText(`stored in ${configPath}.`);
  await line.waitFor();
  const fits = await line.evaluate((el) => {
    const box = el.closest('.modal-box').getBoundingClientRect();
    const text = el.getBoundingClientRect();
    return el.scrollWidth <= el.clientWidth && text.right <= box.right && box.right <= window.innerWidth;
  });
  assert.ok(fits, 'the configuration path stays inside the dialog');
  await screenshot(page, 'add-dialog-390');
  await page.keyboard.press('Escape');
  assertClean(assert, record);
  await context.close();
});
