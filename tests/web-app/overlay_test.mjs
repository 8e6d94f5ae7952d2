// The job page's grouping, byte panel and trace overlay on a job answer made for the test
// (served in place of /api/jobs/current on the serve address), so that every kind of mark is
// present whatever the renderer's trace holds.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { skipReason, serveForFile, openPage, assertClean, screenshot, panelEntry, paperMark } from './support.mjs';

const shared = serveForFile(before, after);

const style = {
  font: 'A',
  emphasized: false,
  underline_thickness: 0,
  width_magnification: 1,
  height_magnification: 1,
  reversed: false,
  justification: 'left',
  code_page: 0,
  international_character_set: 'U.S.A.',
  right_side_character_spacing_dots: 0,
  line_spacing_dots: 30,
};

// A trace entry of `length` bytes at `at`; `rest` holds its style, annotation and effects.
function entry(at, length, name, detail, code_bytes, capped_parameter_bytes, total_parameter_bytes, fixed_parameters, rest) {
  return {
    byte_start: at,
    byte_end: at + length,
    name,
    detail,
    code_bytes,
    capped_parameter_bytes,
    total_parameter_bytes,
    fixed_parameters,
    ...rest,
  };
}

function text(at, character, x, y) {
  const code = character.charCodeAt(0).toString(16).toUpperCase().padStart(2, '0');
  return entry(at, 1, 'Text', character, '', code, 1, false, {
    category: 'text',
    text_style: style,
    paint_lifecycle: 'committed',
    effects: [{ type: 'paint', bounds: { x, y, width: 12, height: 24 } }],
  });
}

function lf(at, before, after) {
  return entry(at, 1, 'LF', 'Print and line feed', '0A', '', 0, true, {
    category: 'line_feed',
    text_style: style,
    effects: [{ type: 'motion', before, after }],
  });
}

function qr(at, content, y) {
  return entry(at, 8, 'GS ( k', 'Print the QR symbol', '1D 28 6B', '03 00 31 51 30', 5, true, {
    category: 'control',
    annotation: { label: content, content },
    effects: [{ type: 'paint', bounds: { x: 100, y, width: 50, height: 50 } }],
  });
}

const many = [];
for (let i = 0; i < 300; i++) many.push(text(200 + i, 'x', (i % 30) * 6, 300 + Math.floor(i / 30) * 24));

const commands = [
  {
    byte_start: 0,
    byte_end: 2,
    name: 'ESC @',
    detail: 'Initialize printer',
    code_bytes: '1B 40',
    category: 'control',
    capped_parameter_bytes: '',
    total_parameter_bytes: 0,
    fixed_parameters: true,
    text_style: style,
    effects: [],
  },
  text(2, 'H', 0, 0),
  text(3, 'i', 12, 0),
  lf(4, { x: 24, y: 0 }, { x: 0, y: 30 }),
  lf(5, { x: 0, y: 30 }, { x: 0, y: 60 }),
  lf(6, { x: 0, y: 60 }, { x: 0, y: 90 }),
  { ...text(7, '<', 0, 90), detail: '<img src=x onerror=alert(1)>' },
  qr(20, 'https://example.com/receipt?id=7', 120),
  qr(40, 'javascript:alert(1)', 180),
  text(60, 'A', 0, 240),
  {
    byte_start: 100,
    byte_end: 110,
    name: 'GS v 0',
    detail: 'Print raster bit image',
    code_bytes: '1D 76 30',
    category: 'image',
    capped_parameter_bytes: '00 04 00 28 00 FF FF FF',
    total_parameter_bytes: 7,
    fixed_parameters: false,
    paint_lifecycle: 'committed',
    effects: [{ type: 'paint', bounds: { x: 160, y: 240, width: 30, height: 40 } }],
  },
  ...many,
];

const job = {
  receiving: false,
  profile: 'REFERENCE',
  error: null,
  job: {
    id: '7',
    completed_at_unix_ms: 1797660034296,
    completion: 'timeout',
    antialias: false,
    style_defaults: { line_spacing_dots: 30, code_page: 0, international_character_set: 'U.S.A.' },
    warnings: ['cut ignored: the profile has no cutter'],
    input_url: '/api/jobs/7/input',
    sheets: [
      {
        number: 1,
        name: 'sheet-001.png',
        width_dots: 200,
        height_dots: 560,
        image_url: '/assets/kestrove-B1MV89g8.svg',
        commands,
      },
    ],
  },
};

async function jobPage() {
  const opened = await openPage(shared.browser, shared.server.web);
  await opened.page.route(shared.server.web + '/api/jobs/current', (route) =>
    route.fulfill({ status: 200, contentType: 'application/json', headers: { 'Cache-Control': 'no-store' }, body: JSON.stringify(job) }),
  );
  await opened.page.goto(shared.server.web + '/jobs');
  await opened.page.getByTestId('byte-panel').waitFor();
  return opened;
}

test('commands are grouped as the byte panel shows them', { skip: skipReason }, async () => {
  const { page, record, context } = await jobPage();
  const panel = page.getByTestId('byte-panel');
  assert.equal(await page.getByTestId('byte-count').textContent(), '500 bytes');
  const hi = panel.getByRole('button', { name: 'Text 3..4: Hi' });
  assert.match(await panelEntry(hi).innerText(), /48\s+H\s+69\s+i/);
  await panel.getByRole('button', { name: 'LF 5..7: 3x Print and line feed' }).waitFor();
  // Text that is not adjacent to the text before it starts its own group.
  await panel.getByRole('button', { name: 'Text 61..61: A' }).waitFor();
  // More than 256 parameter tokens: 256 shown, then the total.
  const long = panelEntry(panel.getByRole('button', { name: /^Text 201\.\.500: x{300}$/ }));
  assert.equal(await long.getByLabel('Parameter bytes').locator(':scope > span').filter({ hasText: '78' }).count(), 256);
  await long.getByText('… (300 bytes)').waitFor();
  // A fixed-parameter command keeps its parameters on its first line.
  const qrEntry = panel.getByRole('button', { name: /^GS \( k 21\.\.28: / });
  await panelEntry(qrEntry).getByText('1D 28 6B').waitFor();
  // Captured text is shown as text, never as markup.
  await panel.getByRole('button', { name: 'Text 8..8: <img src=x onerror=alert(1)>' }).waitFor();
  assert.equal(await panel.locator('img').count(), 0);
  // Status header: the idle time-out badge, the warning.
  await page.getByText('idle-timeout', { exact: true }).waitFor();
  await page.getByText('cut ignored: the profile has no cutter').waitFor();
  assertClean(assert, record);
  await context.close();
});

test('marks preview characters, draw line feeds and label images and annotations', { skip: skipReason }, async () => {
  const { page, record, context } = await jobPage();
  const overlay = page.getByRole('group', { name: 'Trace regions for sheet-001.png' });
  const hiMark = overlay.getByRole('button', { name: 'Highlight Text group at bytes 3 to 4' });
  const box = await hiMark.boundingBox();
  // Pointing at the second character shows its byte below it.
  await page.mouse.move(box.x + 18, box.y + 12);
  await paperMark(hiMark).locator('text').filter({ hasText: '69' }).waitFor();

  const lfMark = overlay.getByRole('button', { name: 'Highlight LF group at bytes 5 to 7' });
  assert.equal(await paperMark(lfMark).locator('text').filter({ hasText: 'LF' }).count(), 3);

  // A URL annotation: shown with its open mark while pinned, in the panel as a safe link.
  const panel = page.getByTestId('byte-panel');
  await panel.getByRole('button', { name: /^GS \( k 21\.\.28: / }).click();
  const urlMark = overlay.getByRole('button', { name: 'Highlight GS ( k group at bytes 21 to 28' });
  await paperMark(urlMark).locator('title').filter({ hasText: 'Open in browser and copy QR content' }).waitFor({ state: 'attached' });
  const link = panel.getByRole('link', { name: 'Copy and open QR content: https://example.com/receipt?id=7' });
  assert.equal(await link.getAttribute('href'), 'https://example.com/receipt?id=7');
  assert.equal(await link.getAttribute('rel'), 'noopener noreferrer');
  await screenshot(page, 'overlay');

  // Any other content is only copied: no link, and the copy mark.
  await panel.getByRole('button', { name: /^GS \( k 41\.\.48: / }).click();
  const jsMark = overlay.getByRole('button', { name: 'Highlight GS ( k group at bytes 41 to 48' });
  await paperMark(jsMark).locator('title').filter({ hasText: 'Copy QR content' }).waitFor({ state: 'attached' });
  assert.equal(await panel.getByRole('link', { name: /QR content/ }).count(), 0);
  await panel.getByRole('button', { name: 'Copy QR content: javascript:alert(1)' }).waitFor();
  assertClean(assert, record);
  await context.close();
});

// The job above with its first QR code holding a link to the serve address itself, so that
// opening it stays on the loopback.
async function jobPageWithLink() {
  const opened = await openPage(shared.browser, shared.server.web);
  const content = shared.server.web + '/health';
  const linked = structuredClone(job);
  linked.job.sheets[0].commands = linked.job.sheets[0].commands.map((c) =>
    c.annotation && c.byte_start === 20 ? { ...c, annotation: { label: content, content } } : c,
  );
  await opened.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: shared.server.web });
  await opened.page.route(shared.server.web + '/api/jobs/current', (route) =>
    route.fulfill({ status: 200, contentType: 'application/json', headers: { 'Cache-Control': 'no-store' }, body: JSON.stringify(linked) }),
  );
  await opened.page.goto(shared.server.web + '/jobs');
  await opened.page.getByTestId('byte-panel').waitFor();
  return { ...opened, content };
}

test('the QR marks on the paper open the link and copy the content', { skip: skipReason }, async () => {
  const { page, record, context, content } = await jobPageWithLink();
  const overlay = page.getByRole('group', { name: 'Trace regions for sheet-001.png' });
  const urlMark = overlay.getByRole('button', { name: 'Highlight GS ( k group at bytes 21 to 28' });
  await urlMark.click();
  const open = paperMark(urlMark).getByRole('button', { name: 'Open in browser and copy QR content' });
  const [opened] = await Promise.all([context.waitForEvent('page'), open.click()]);
  await opened.waitForLoadState();
  assert.equal(opened.url(), content);
  assert.equal(await opened.evaluate(() => window.opener), null, 'opened without opener');
  await opened.close();
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), content);

  // The copy mark of content that is no link copies it and opens nothing.
  const jsMark = overlay.getByRole('button', { name: 'Highlight GS ( k group at bytes 41 to 48' });
  await jsMark.click();
  await paperMark(jsMark).getByRole('button', { name: 'Copy QR content' }).click();
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'javascript:alert(1)');
  assert.equal(context.pages().length, 1);
  // No glyph stands for the icons: they are drawn.
  assert.equal(await paperMark(jsMark).locator('text').filter({ hasText: /[⧉↗]/ }).count(), 0);
  // Clicking a pinned mark again unpins it.
  assert.match(await jsMark.getAttribute('class'), /is-pinned/);
  await jsMark.locator('.trace-hit').first().click();
  assert.doesNotMatch(await jsMark.getAttribute('class'), /is-pinned/);
  assertClean(assert, record);
  await context.close();
});

test('the paper is one tab stop with arrow keys between the marks that draw', { skip: skipReason }, async () => {
  const { page, record, context } = await jobPage();
  const overlay = page.getByRole('group', { name: 'Trace regions for sheet-001.png' });
  assert.equal(await overlay.locator('[tabindex="0"]').count(), 1, 'one tab stop on the paper');
  assert.equal(await overlay.locator('[tabIndex]').count(), await overlay.locator('[tabindex]').count());
  // The header's last switch, then the paper.
  await page.getByTestId('actual-size').focus();
  await page.keyboard.press('Tab');
  const focused = () => page.evaluate(() => document.activeElement.getAttribute('aria-label'));
  // The initialisation draws nothing, so the first stop is the first text.
  assert.equal(await focused(), 'Highlight Text group at bytes 3 to 4');
  const ring = () =>
    page.evaluate(() => {
      const el = document.activeElement.querySelector('.trace-ring');
      const style = getComputedStyle(el);
      return { display: style.display, width: style.strokeWidth, opacity: getComputedStyle(document.activeElement).opacity };
    });
  assert.deepEqual(await ring(), { display: 'inline', width: '2px', opacity: '1' }, 'the focus is visible');
  await page.keyboard.press('ArrowDown');
  assert.equal(await focused(), 'Highlight LF group at bytes 5 to 7');
  await page.keyboard.press('ArrowRight');
  assert.equal(await focused(), 'Highlight Text group at bytes 8 to 8');
  await page.keyboard.press('ArrowUp');
  assert.equal(await focused(), 'Highlight LF group at bytes 5 to 7');
  await page.keyboard.press('Enter');
  await page.getByTestId('byte-panel').getByRole('button', { name: 'LF 5..7: 3x Print and line feed', pressed: true }).waitFor();
  await page.keyboard.press('End');
  assert.equal(await focused(), 'Highlight Text group at bytes 201 to 500');
  await page.keyboard.press('Home');
  assert.equal(await focused(), 'Highlight Text group at bytes 3 to 4');
  // Tab leaves the paper instead of walking its marks.
  await page.keyboard.press('Tab');
  assert.doesNotMatch((await focused()) || '', /^Highlight /);
  assertClean(assert, record);
  await context.close();
});

test('the size label of an image lies inside the image, not over the next line', { skip: skipReason }, async () => {
  const { page, record, context } = await jobPage();
  await page.getByTestId('byte-panel').getByRole('button', { name: /^GS v 0 101\.\.110: / }).click();
  const mark = page.getByRole('button', { name: 'Highlight GS v 0 group at bytes 101 to 110' });
  const label = paperMark(mark).getByTestId('image-size');
  assert.equal(await label.textContent(), '30 × 40 dots');
  const inside = await paperMark(mark).evaluate((el) => {
    const box = el.querySelector('.trace-box').getBoundingClientRect();
    const text = el.querySelector('[data-testid="image-size"]').getBoundingClientRect();
    return text.top >= box.top && text.bottom <= box.bottom;
  });
  assert.ok(inside);
  assertClean(assert, record);
  await context.close();
});

test('the QR entry\'s Copy button copies with Enter and Space', { skip: skipReason }, async () => {
  const { page, record, context, content } = await jobPageWithLink();
  const entry = page.getByTestId('byte-panel').getByRole('button', { name: /^GS \( k 21\.\.28: / });
  await entry.focus();
  await page.keyboard.press('Enter');
  await panelEntry(entry).getByRole('button', { name: 'Copy', exact: true }).focus();
  for (const key of ['Enter', ' ']) {
    await page.evaluate(() => navigator.clipboard.writeText(''));
    await page.keyboard.press(key);
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), content, key + ' copies');
  }
  assert.equal(await entry.getAttribute('aria-pressed'), 'true', 'the keys on Copy leave the pin alone');
  assertClean(assert, record);
  await context.close();
});

test('Tab walks from an entry into its QR controls and on to the next entry', { skip: skipReason }, async () => {
  const { page, record, context, content } = await jobPageWithLink();
  const panel = page.getByTestId('byte-panel');
  const focused = () =>
    page.evaluate(() => document.activeElement && (document.activeElement.getAttribute('aria-label') || document.activeElement.textContent));
  await panel.getByRole('button', { name: /^GS \( k 21\.\.28: / }).focus();
  await page.keyboard.press('Tab');
  assert.equal(await focused(), 'Copy and open QR content: ' + content, 'Tab moves into the entry');
  await page.keyboard.press('Tab');
  assert.equal(await focused(), 'Copy');
  await page.keyboard.press('Tab');
  assert.match(await focused(), /^GS \( k 41\.\.48: /, 'Tab goes on to the next entry');
  assertClean(assert, record);
  await context.close();
});

// The boxes of every mark on the paper, but those of `own` (a group's shapes, or one character).
function coveredBy(page, labelSelector, ownSelector) {
  return page.evaluate(
    ([labelSelector, ownSelector]) => {
      const label = document.querySelector(labelSelector).getBoundingClientRect();
      const own = new Set(document.querySelectorAll(ownSelector));
      const hit = [];
      for (const shape of document.querySelectorAll('.trace-mark .trace-box, .trace-mark .trace-char')) {
        if (own.has(shape)) continue;
        const r = shape.getBoundingClientRect();
        const overlap = Math.min(label.right, r.right) - Math.max(label.left, r.left) > 0.5 && Math.min(label.bottom, r.bottom) - Math.max(label.top, r.top) > 0.5;
        if (overlap) hit.push(shape.closest('[data-group]').getAttribute('aria-label'));
      }
      return hit;
    },
    [labelSelector, ownSelector],
  );
}

// The overlap of two boxes, in CSS pixels of each direction (0 when apart).
function overlap(a, b) {
  return {
    x: Math.max(0, Math.min(a.right, b.right) - Math.max(a.left, b.left)),
    y: Math.max(0, Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top)),
  };
}

test('the labels of a QR code and of a character lie beside what they label and cover no other mark', { skip: skipReason }, async () => {
  const { page, record, context } = await jobPage();
  const overlay = page.getByRole('group', { name: 'Trace regions for sheet-001.png' });
  // The first QR code, with another one just below it.
  await page.getByTestId('byte-panel').getByRole('button', { name: /^GS \( k 21\.\.28: / }).click();
  const qrMark = paperMark(overlay.getByRole('button', { name: 'Highlight GS ( k group at bytes 21 to 28' }));
  await qrMark.getByTestId('annotation-label').waitFor();
  assert.deepEqual(await coveredBy(page, '[data-mark="sheet-1:bytes-20-28"] [data-testid="annotation-label"]', '[data-group="sheet-1:bytes-20-28"] *'), []);
  const qr = await qrMark.evaluate((el) => {
    const box = (node) => node.getBoundingClientRect().toJSON();
    return {
      symbol: box(el.querySelector('.trace-box')),
      label: box(el.querySelector('[data-testid="annotation-label"]')),
      action: box(el.querySelector('.trace-action')),
      text: el.querySelector('[data-testid="annotation-label"]').textContent,
    };
  });
  assert.equal(qr.text, 'https://example.com/receipt?id=7', 'the whole content, as the sheet has room for it');
  for (const part of ['label', 'action']) {
    const { x, y } = overlap(qr[part], qr.symbol);
    assert.ok(x === 0 || y === 0, `the ${part} is off the symbol`);
  }
  assert.ok(qr.label.top < qr.symbol.bottom && qr.label.bottom > qr.symbol.top, 'beside the symbol');

  // A character of the long text, with the next line of that text just below it.
  const long = overlay.getByRole('button', { name: 'Highlight Text group at bytes 201 to 500' });
  const box = await long.boundingBox();
  await page.mouse.move(box.x + 3, box.y + 12);
  await paperMark(long).getByTestId('char-byte').waitFor();
  const labelSelector = '[data-mark="sheet-1:bytes-200-500"] [data-testid="char-byte"]';
  assert.deepEqual(await coveredBy(page, labelSelector, '[data-group="sheet-1:bytes-200-500"] *'), []);
  // Below its character, not over it.
  const placed = await page.evaluate((labelSelector) => {
    const label = document.querySelector(labelSelector).getBoundingClientRect();
    const char = document.querySelector('.trace-char.is-previewed').getBoundingClientRect();
    return { below: label.top >= char.bottom - 0.5, centred: Math.abs(label.left + label.right - char.left - char.right) < 1 };
  }, labelSelector);
  assert.deepEqual(placed, { below: true, centred: true });
  await screenshot(page, 'overlay-labels');
  assertClean(assert, record);
  await context.close();
});

test('the QR action on the paper is reached with Tab from its mark and copies with Enter', { skip: skipReason }, async () => {
  const { page, record, context } = await jobPageWithLink();
  const overlay = page.getByRole('group', { name: 'Trace regions for sheet-001.png' });
  const focused = () => page.evaluate(() => document.activeElement && document.activeElement.getAttribute('aria-label'));
  await page.getByTestId('actual-size').focus();
  await page.keyboard.press('Tab');
  assert.equal(await focused(), 'Highlight Text group at bytes 3 to 4');
  // Down to the second QR code, whose content is no link.
  for (let i = 0; i < 10 && (await focused()) !== 'Highlight GS ( k group at bytes 41 to 48'; i++) await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Tab');
  assert.equal(await focused(), 'Copy QR content', 'Tab moves from the mark to its action');
  await page.evaluate(() => navigator.clipboard.writeText(''));
  await page.keyboard.press('Enter');
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'javascript:alert(1)');
  assert.equal(await overlay.getByRole('button', { name: 'Copy QR content' }).count(), 1, 'the action stays while it has the focus');
  // Shift+Tab goes back to the mark; Tab once more leaves the paper.
  await page.keyboard.press('Shift+Tab');
  assert.equal(await focused(), 'Highlight GS ( k group at bytes 41 to 48');
  await page.keyboard.press('Tab');
  await page.keyboard.press('Tab');
  assert.doesNotMatch((await focused()) || '', /^Highlight |QR content/);
  assert.equal(await overlay.getByRole('button', { name: 'Copy QR content' }).count(), 0, 'gone with the preview');
  assertClean(assert, record);
  await context.close();
});

// A QR code as wide as the sheet but for a few dots, between two printed lines: its label has
// no room beside it, none below it and none above it.
test('the label of a QR code with no room beside it covers no other mark, at 1280 px and on a phone', { skip: skipReason }, async () => {
  const line = (at, y) => Array.from({ length: 10 }, (_, i) => text(at + i, 'x', i * 12, y));
  const tight = structuredClone(job);
  const sheet = tight.job.sheets[0];
  sheet.width_dots = 120;
  sheet.height_dots = 200;
  sheet.commands = [...line(0, 0), { ...qr(20, 'https://example.com/receipt?id=7', 30), effects: [{ type: 'paint', bounds: { x: 10, y: 30, width: 100, height: 100 } }] }, ...line(40, 134)];
  for (const viewport of [{ width: 1280, height: 800 }, { width: 390, height: 844 }]) {
    const { page, record, context } = await openPage(shared.browser, shared.server.web, { viewport });
    await page.route(shared.server.web + '/api/jobs/current', (route) =>
      route.fulfill({ status: 200, contentType: 'application/json', headers: { 'Cache-Control': 'no-store' }, body: JSON.stringify(tight) }),
    );
    await page.goto(shared.server.web + '/jobs');
    await page.getByTestId('byte-panel').getByRole('button', { name: /^GS \( k 21\.\.28: / }).click();
    const qrMark = paperMark(page.getByRole('button', { name: 'Highlight GS ( k group at bytes 21 to 28' }));
    await qrMark.getByTestId('annotation-label').waitFor();
    for (const part of ['[data-testid="annotation-label"]', '.trace-action']) {
      const covered = await coveredBy(page, `[data-mark="sheet-1:bytes-20-28"] ${part}`, '[data-group="sheet-1:bytes-20-28"] *');
      assert.deepEqual(covered, [], `${part} at ${viewport.width} px`);
    }
    assert.match(await qrMark.getByTestId('annotation-label').textContent(), /^https:\/\/exam/);
    await screenshot(page, `overlay-qr-label-${viewport.width}`);
    assertClean(assert, record);
    await context.close();
  }
});
