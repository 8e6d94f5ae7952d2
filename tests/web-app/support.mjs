// Helpers of the browser tests: the real `kestrove serve`, the system's chromium driven by
// playwright-core, and a raw TCP client for the virtual printer.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import { accessSync, constants, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import net from 'node:net';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const sourceDir = process.env.KESTROVE_SOURCE_DIR || path.resolve(here, '../..');
const require = createRequire(path.join(sourceDir, 'web-app', 'package.json'));
const { chromium } = require('playwright-core');

export function findChromium() {
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const candidate = path.join(dir || '.', name);
      try {
        accessSync(candidate, constants.X_OK);
        return candidate;
      } catch {
        // not here
      }
    }
  }
  return null;
}

export const chromiumPath = findChromium();
export const skipReason = chromiumPath ? false : 'chromium was not found on PATH';

export function kestroveBinary() {
  const bin = process.env.KESTROVE_BIN;
  if (!bin) throw new Error('KESTROVE_BIN must name the kestrove binary');
  return bin;
}

export function tempDir(prefix = 'kestrove-web-') {
  return mkdtempSync(path.join(tmpdir(), prefix));
}

// Starts `kestrove serve` and reads its addresses from the banner on standard error.
export async function startServe({ args = ['--listen', '127.0.0.1:0', '--web-listen', '127.0.0.1:0'], configDir } = {}) {
  const dir = configDir || tempDir();
  const child = spawn(kestroveBinary(), ['serve', ...args, '--no-open'], {
    stdio: ['ignore', 'pipe', 'pipe'],
    env: {
      ...process.env,
      DO_NOT_TRACK: '1',
      KESTROVE_CONFIG_DIR: dir,
      KESTROVE_TELEMETRY_ENDPOINT: 'http://127.0.0.1:9/i/v0/e/',
      BROWSER: 'none',
    },
  });
  let stderr = '';
  const banner = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('serve printed no banner within 15 s:\n' + stderr)), 15000);
    child.stderr.on('data', (chunk) => {
      stderr += chunk.toString();
      if (stderr.includes('Press Ctrl+C to stop.')) {
        clearTimeout(timer);
        resolve(stderr);
      }
    });
    child.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`serve exited with ${code}:\n${stderr}`));
    });
  });
  child.stderr.on('data', (chunk) => (stderr += chunk.toString()));
  child.stdout.resume();
  child.on('exit', (code, signal) => {
    if (!server.stopping) console.log(`serve ended on its own (code ${code}, signal ${signal}):\n${stderr}`);
  });
  const api = /^API:\s+http:\/\/(\S+)\/api$/m.exec(banner);
  const printer = /^Virtual IP printer:\s+(\S+):(\d+) /m.exec(banner);
  const server = {
    child,
    configDir: dir,
    web: api ? `http://${api[1]}` : null,
    printer: printer ? { host: printer[1], port: Number(printer[2]) } : null,
    stopping: false,
    stderr: () => stderr,
    async stop() {
      if (child.exitCode != null || child.signalCode != null) return;
      server.stopping = true;
      const exited = new Promise((resolve) => child.once('exit', resolve));
      child.kill('SIGINT');
      const timer = setTimeout(() => child.kill('SIGKILL'), 8000);
      await exited;
      clearTimeout(timer);
    },
  };
  return server;
}

export function removeDir(dir) {
  rmSync(dir, { recursive: true, force: true });
}

// Sends one job to the virtual printer and closes the connection.
export function sendJob(printer, bytes) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(printer.port, printer.host, () => socket.end(Buffer.from(bytes)));
    socket.setTimeout(10000, () => socket.destroy(new Error('virtual printer did not close')));
    socket.on('error', reject);
    socket.on('close', () => resolve());
    socket.resume();
  });
}

export async function launchBrowser() {
  return chromium.launch({
    executablePath: chromiumPath,
    args: [
      '--headless',
      '--disable-gpu',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
}

// KESTROVE_WEB_CPU_THROTTLE=N runs the pages of openPage N times slower (chromium's CPU
// throttling): a test that reads the page before it has drawn what the test means fails then.
const cpuThrottle = Number(process.env.KESTROVE_WEB_CPU_THROTTLE || 1);

// A page whose console errors, page errors and requests to anything but `base` are recorded.
export async function openPage(browser, base, { viewport = { width: 1440, height: 1000 } } = {}) {
  const context = await browser.newContext({ viewport, acceptDownloads: true });
  // Every wait is bounded well below the test's own time limit.
  context.setDefaultTimeout(10000);
  const page = await context.newPage();
  if (cpuThrottle > 1) await (await context.newCDPSession(page)).send('Emulation.setCPUThrottlingRate', { rate: cpuThrottle });
  const record = { consoleErrors: [], pageErrors: [], foreignRequests: [], allowConsoleErrors: false };
  const origin = new URL(base).origin;
  page.on('console', (message) => {
    if (message.type() === 'error' && !record.allowConsoleErrors) record.consoleErrors.push(message.text());
  });
  page.on('pageerror', (error) => record.pageErrors.push(String(error)));
  context.on('request', (request) => {
    const url = request.url();
    if (url.startsWith('data:') || url.startsWith('blob:')) return;
    if (new URL(url).origin !== origin) record.foreignRequests.push(url);
  });
  return { context, page, record };
}

// Opens the Print jobs page and waits until it has drawn the job the server held then, with its
// first sheet loaded, so that a test's next job replaces a job the page has shown.
export async function gotoJobs(page, web) {
  const current = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/jobs/current');
  await page.goto(web + '/jobs');
  const answer = await (await current).json().catch(() => null);
  const sheets = answer?.job?.sheets?.some((s) => s.image_url) ? 1 : 0;
  await page.waitForFunction((wanted) => {
    const images = [...document.querySelectorAll('img[alt^="Rendered receipt sheet"]')];
    return images.length >= wanted && images.every((img) => img.complete);
  }, sheets);
}

export function assertClean(assert, record) {
  assert.deepEqual(record.pageErrors, [], 'page errors');
  assert.deepEqual(record.consoleErrors, [], 'console errors');
  assert.deepEqual(record.foreignRequests, [], 'requests outside the serve address');
}

// Opens a page on `base` + `path`, runs `body` with it, and checks that it stayed clean.
export async function onPage(browser, base, path, body, options) {
  const { page, record, context } = await openPage(browser, base, options);
  await page.goto(base + path);
  await body(page);
  assertClean(assert, record);
  await context.close();
}

export const screenshotDir = process.env.KESTROVE_SCREENSHOT_DIR || null;
export async function screenshot(page, name) {
  if (!screenshotDir) return;
  await page.screenshot({ path: path.join(screenshotDir, name + '.png'), fullPage: true });
}

// The serve's current job answer once `predicate` holds for it (throws after `timeout` ms).
export async function waitForJob(server, predicate, timeout = 10000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const answer = await (await fetch(server.web + '/api/jobs/current')).json();
    if (predicate(answer)) return answer;
    if (Date.now() > deadline) throw new Error('no matching job: ' + JSON.stringify(answer).slice(0, 400));
    await new Promise((r) => setTimeout(r, 50));
  }
}

// One serve and one browser for the tests of a file, started before them and ended after them.
// In the one before hook (hooks of a file's top level may run at once): `options` makes the
// options of startServe, then `started` sees the serve before the browser starts.
export function serveForFile(before, after, { options = async () => ({}), started = async () => {} } = {}) {
  const shared = { server: null, browser: null };
  before(async () => {
    if (skipReason) return;
    shared.server = await startServe(await options());
    await started(shared.server);
    shared.browser = await launchBrowser();
  });
  after(async () => {
    if (shared.browser) await shared.browser.close();
    if (shared.server) {
      await shared.server.stop();
      removeDir(shared.server.configDir);
    }
  });
  return shared;
}

// The whole byte-panel entry (bytes, badges, QR controls) of the entry's button `button`.
export function panelEntry(button) {
  return button.locator('xpath=ancestor::*[@data-testid="panel-entry"][1]');
}

// The whole mark on the paper (shapes, labels and QR action) of the mark's button `button`.
export function paperMark(button) {
  return button.locator('xpath=ancestor::*[contains(concat(" ", @class, " "), " trace-group ")][1]');
}
