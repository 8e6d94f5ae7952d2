// axe-core run in the pages of the real serve: wide and narrow, light and dark.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { skipReason, serveForFile, sourceDir, waitForJob, openPage, gotoJobs, sendJob, assertClean, screenshot, panelEntry } from './support.mjs';

const require = createRequire(path.join(sourceDir, 'web-app', 'package.json'));
const axeSource = readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');

const shared = serveForFile(before, after, {
  started: async (server) => {
    // Text in every style the byte panel shows, a QR code, and text never printed.
    const data = Buffer.from('https://example.com/r');
    const qr = Buffer.from([0x1d, 0x28, 0x6b, data.length + 3, 0x00, 0x31, 0x50, 0x30, ...data, 0x1d, 0x28, 0x6b, 0x03, 0x00, 0x31, 0x51, 0x30]);
    const bytes = Buffer.concat([
      Buffer.from('\x1b@', 'latin1'),
      qr,
      Buffer.from('\nPlain line\n\x1bE\x01Bold\x1bE\x00 \x1b-\x01under\x1b-\x00\n\x1ba\x01\x1d!\x11Big\x1d!\x00\n\x1ba\x00tail', 'latin1'),
    ]);
    await sendJob(server.printer, bytes);
    await waitForJob(server, (a) => a.job && a.error == null);
  },
});

async function violations(page) {
  await page.addScriptTag({ content: axeSource });
  const result = await page.evaluate(() => window.axe.run(document, { resultTypes: ['violations', 'incomplete'] }));
  // A name on an element whose role takes none is left for review by axe, and never read.
  const prohibited = result.incomplete.filter((v) => v.id === 'aria-prohibited-attr');
  return [...result.violations, ...prohibited].map((v) => ({
    id: v.id,
    nodes: v.nodes.map((n) => `${n.target.join(' ')}: ${n.failureSummary.replace(/\s+/g, ' ').slice(0, 300)}`),
  }));
}

const layouts = [
  ['1280 x 800', { width: 1280, height: 800 }],
  ['390 px', { width: 390, height: 844 }],
];

for (const scheme of ['light', 'dark']) {
  for (const [name, viewport] of layouts) {
    test(`the pages pass axe at ${name} in the ${scheme} theme`, { skip: skipReason }, async () => {
      const { page, record, context } = await openPage(shared.browser, shared.server.web, { viewport });
      await page.emulateMedia({ colorScheme: scheme });
      const found = {};
      for (const route of ['/', '/jobs', '/printers', '/profiles']) {
        await page.goto(shared.server.web + route);
        if (route === '/jobs') {
          const panel = page.getByTestId('byte-panel');
          // The QR entry previewed, so that its controls are checked too.
          await panel.getByRole('button', { name: /^GS \( k \d+\.\.\d+: QR Code: Print/ }).focus();
          await panel.getByRole('button', { name: /^Copy/ }).waitFor();
        } else if (route === '/printers') {
          await page.getByText('Configured Printers').waitFor();
        } else if (route === '/profiles') {
          await page.getByText('REFERENCE').locator('visible=true').first().waitFor();
        } else {
          await page.getByText('Virtual printer').first().waitFor();
        }
        const list = await violations(page);
        if (list.length) found[route] = list;
        await screenshot(page, `axe-${scheme}-${viewport.width}${route.replace('/', '-')}`);
      }
      assert.deepEqual(found, {});
      assertClean(assert, record);
      await context.close();
    });
  }
}

// The job page in the states a pointer and a pin leave it in: axe again, as the colours change.
for (const scheme of ['light', 'dark']) {
  test(`the job page passes axe with a QR entry pinned and other groups hovered in the ${scheme} theme`, { skip: skipReason }, async () => {
    const { page, record, context } = await openPage(shared.browser, shared.server.web, { viewport: { width: 1280, height: 800 } });
    await page.emulateMedia({ colorScheme: scheme });
    await gotoJobs(page, shared.server.web);
    const panel = page.getByTestId('byte-panel');
    const found = {};
    const check = async (state) => {
      const list = await violations(page);
      if (list.length) found[state] = list;
      await screenshot(page, `axe-${scheme}-jobs-${state}`);
    };
    await panel.getByRole('button', { name: /^GS \( k \d+\.\.\d+: QR Code: Print/ }).click();
    await panel.getByRole('button', { name: 'Copy', exact: true }).waitFor();
    await check('qr-pinned');
    await panel.getByRole('button', { name: /^Text \d+\.\.\d+: Bold$/ }).hover();
    await check('entry-hovered');
    const mark = page.getByRole('button', { name: /^Highlight Text group at bytes / }).first();
    const box = await mark.boundingBox();
    await page.mouse.move(box.x + 3, box.y + box.height / 2);
    await check('mark-hovered');
    const qr = page.getByRole('button', { name: /^Highlight GS \( k group at bytes / });
    await qr.hover();
    await check('qr-mark-hovered');
    assert.deepEqual(found, {});
    assertClean(assert, record);
    await context.close();
  });
}

// What a screen reader is given: the byte panel's boxes by their names, and no label of the
// paper that is not on screen.
test('the byte panel names its boxes to assistive technology and the paper reads no hidden label', { skip: skipReason }, async () => {
  const { page, record, context } = await openPage(shared.browser, shared.server.web, { viewport: { width: 1280, height: 800 } });
  await gotoJobs(page, shared.server.web);
  const panel = page.getByTestId('byte-panel');
  const bold = panelEntry(panel.getByRole('button', { name: /^Text \d+\.\.\d+: Bold$/ }));
  await bold.getByRole('group', { name: 'Parameter bytes' }).waitFor();
  await bold.getByRole('group', { name: 'Text style' }).waitFor();
  await panelEntry(panel.getByRole('button', { name: /^ESC @ 1\.\.2: / })).getByRole('group', { name: 'Command bytes' }).waitFor();
  const tree = await page.getByRole('region', { name: 'Rendered receipt sheets' }).ariaSnapshot();
  assert.doesNotMatch(tree, /^\s*- text: LF$/m, tree);
  assert.doesNotMatch(tree, /\bLF\b(?! group)/, 'no line-feed label is read but the marks\' names');
  // The labels shown while a QR code is pinned are read once: by the panel and the paper's action.
  await panel.getByRole('button', { name: /^GS \( k \d+\.\.\d+: QR Code: Print/ }).click();
  const pinned = await page.getByRole('region', { name: 'Rendered receipt sheets' }).ariaSnapshot();
  assert.doesNotMatch(pinned, /example\.com/, pinned);
  assertClean(assert, record);
  await context.close();
});

// The contrast of each element that `selector` finds, from the colours the browser shows: its
// text over its own background and those of its ancestors, the element as a whole faded by its
// opacity. (axe leaves text under opacity or on a translucent colour undecided.)
function contrastOf(page, selector) {
  return page.evaluate((selector) => {
    const canvas = document.createElement('canvas');
    canvas.width = canvas.height = 1;
    const paint = canvas.getContext('2d', { willReadFrequently: true });
    const rgba = (color) => {
      paint.clearRect(0, 0, 1, 1);
      paint.fillStyle = color;
      paint.fillRect(0, 0, 1, 1);
      const [r, g, b, a] = paint.getImageData(0, 0, 1, 1).data;
      return [r, g, b, a / 255];
    };
    const over = ([r, g, b, a], [R, G, B]) => [r * a + R * (1 - a), g * a + G * (1 - a), b * a + B * (1 - a)];
    const luminance = (rgb) => {
      const [r, g, b] = rgb.map((v) => {
        const c = v / 255;
        return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
      });
      return 0.2126 * r + 0.7152 * g + 0.0722 * b;
    };
    const backgroundOf = (el) => (el ? over(rgba(getComputedStyle(el).backgroundColor), backgroundOf(el.parentElement)) : [255, 255, 255]);
    return [...document.querySelectorAll(selector)].map((el) => {
      const under = backgroundOf(el.parentElement);
      const style = getComputedStyle(el);
      const opacity = Number(style.opacity);
      const back = over(rgba(style.backgroundColor), under);
      const fore = over(rgba(style.color), back);
      const shownBack = over([...back, opacity], under);
      const shownFore = over([...fore, opacity], under);
      const [hi, lo] = [luminance(shownFore), luminance(shownBack)].sort((a, b) => b - a);
      return { el: { title: el.getAttribute('title'), text: el.textContent }, ratio: Math.round(((hi + 0.05) / (lo + 0.05)) * 100) / 100 };
    });
  }, selector);
}

// The style badges are 10 px text on a colour, some faded.
test('the style badges reach 4.5:1 in both themes', { skip: skipReason }, async () => {
  for (const scheme of ['light', 'dark']) {
    const { page, record, context } = await openPage(shared.browser, shared.server.web);
    await page.emulateMedia({ colorScheme: scheme });
    await page.goto(shared.server.web + '/jobs');
    await page.getByLabel('Text style').first().waitFor();
    const ratios = (await contrastOf(page, '[aria-label="Text style"] .badge')).slice(0, 14).map(({ el, ratio }) => ({ badge: el.title, ratio }));
    assert.ok(ratios.length > 0);
    const low = ratios.filter((r) => r.ratio < 4.5);
    assert.deepEqual(low, [], `${scheme}: ${JSON.stringify(ratios)}`);
    assertClean(assert, record);
    await context.close();
  }
});

// A character previewed from its mark on the paper is lit in the panel, under its byte.
test('the character previewed under its byte reaches 4.5:1 in both themes', { skip: skipReason }, async () => {
  for (const scheme of ['light', 'dark']) {
    const { page, record, context } = await openPage(shared.browser, shared.server.web);
    await page.emulateMedia({ colorScheme: scheme });
    await gotoJobs(page, shared.server.web);
    const mark = page.getByRole('button', { name: /^Highlight Text group at bytes \d+ to \d+$/ }).first();
    const box = await mark.boundingBox();
    await page.mouse.move(box.x + 3, box.y + box.height / 2);
    await page.getByTestId('char-byte').waitFor();
    const lit = '[data-testid="byte-panel"] [aria-label="Parameter bytes"] > .bg-warning\\/40 > span';
    await page.locator(lit).first().waitFor();
    const ratios = await contrastOf(page, lit);
    assert.equal(ratios.length, 2, 'the byte and its character');
    const low = ratios.filter((r) => r.ratio < 4.5);
    assert.deepEqual(low, [], `${scheme}: ${JSON.stringify(ratios)}`);
    assertClean(assert, record);
    await context.close();
  }
});
