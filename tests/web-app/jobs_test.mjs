// The Print jobs page against the real server: sheets, caption, byte panel, download, trace
// overlay selection, the paper margin switch and render errors.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { skipReason, serveForFile, waitForJob, onPage, sendJob, screenshot, panelEntry } from './support.mjs';

const RECEIPT = Buffer.from('\x1b@Hello\n\x1bE\x01Bold\x1bE\x00 text\n\n\n\x1dV\x00', 'latin1');

const shared = serveForFile(before, after);

test('waiting page names the virtual printer and the command to send a job', { skip: skipReason }, async () => {
  await onPage(shared.browser, shared.server.web, '/jobs', async (page) => {
    const address = `${shared.server.printer.host}:${shared.server.printer.port}`;
    await page.getByText('Waiting for the first job.').waitFor();
    await page.getByText(`Configure a local ERP or POS application to send RAW ESC/POS jobs to ${address}.`).waitFor();
    await page.getByText(`kestrove print file.hex --network ${address}`).waitFor();
    assert.equal(await page.getByTestId('job-profile').textContent(), 'REFERENCE');
  });
});

test('a captured job shows its sheets, caption, commands and download', { skip: skipReason }, async () => {
  await onPage(shared.browser, shared.server.web, '/jobs', async (page) => {
    await sendJob(shared.server.printer, RECEIPT);
    const answer = await waitForJob(shared.server, (a) => a.job && a.error == null);
    const job = answer.job;
    const sheets = job.sheets.filter((s) => s.image_url);
    assert.ok(sheets.length >= 1);

    await page.getByTestId('sheet').first().waitFor();
    assert.equal(await page.getByTestId('sheet').count(), sheets.length);
    const first = sheets[0];
    const caption = `Sheet 1 of ${sheets.length} · ${first.width_dots} × ${first.height_dots} printer dots`;
    await page.getByText(caption).waitFor();
    await page.getByText(first.name).waitFor();

    // One CSS pixel per printer dot, whatever the render scale of the PNG.
    const image = page.getByAltText(`Rendered receipt sheet 1 of ${sheets.length}`);
    await image.waitFor();
    await page.waitForFunction((img) => img.complete && img.naturalWidth > 0, await image.elementHandle());
    const box = await image.boundingBox();
    assert.equal(Math.round(box.width), first.width_dots);
    assert.equal(Math.round(box.height), first.height_dots);
    const natural = await image.evaluate((img) => img.naturalWidth);
    assert.equal(natural % first.width_dots, 0, 'the PNG is a whole multiple of the sheet width');

    // The byte panel: the byte count, grouped text with paired bytes, three line feeds as one group.
    const panel = page.getByTestId('byte-panel');
    await panel.waitFor();
    await page.getByTestId('byte-count').getByText(`${RECEIPT.length} bytes`).waitFor();
    const hello = panel.getByRole('button', { name: /^Text \d+\.\.\d+: Hello$/ });
    await hello.waitFor();
    const helloText = await panelEntry(hello).textContent();
    for (const token of ['48', '65', '6C', '6F']) assert.ok(helloText.includes(token), `byte ${token} in ${helloText}`);
    await panel.getByRole('button', { name: /^Text \d+\.\.\d+: Bold$/ }).waitFor();
    await panel.getByRole('button', { name: /^LF \d+\.\.\d+: 3x Print and line feed$/ }).waitFor();
    await panel.getByRole('button', { name: /^ESC @ 1\.\.2: / }).waitFor();

    // The input download is the bytes that were sent.
    const [download] = await Promise.all([page.waitForEvent('download'), page.getByTestId('download').click()]);
    assert.equal(download.suggestedFilename(), `kestrove-job-${job.completed_at_unix_ms}.bin`);
    const saved = await readFile(await download.path());
    assert.deepEqual(saved, RECEIPT);

    await screenshot(page, 'jobs');
  });
});

test('the trace overlay pins and unpins with the mouse and the keyboard', { skip: skipReason }, async () => {
  await onPage(shared.browser, shared.server.web, '/jobs', async (page) => {
    await waitForJob(shared.server, (a) => a.job);
    const mark = page.getByRole('button', { name: /^Highlight Text group at bytes \d+ to \d+$/ }).first();
    await mark.waitFor();
    const entryOf = async () => {
      const label = await mark.getAttribute('aria-label');
      const [, first, last] = /bytes (\d+) to (\d+)/.exec(label);
      return page.getByTestId('byte-panel').getByRole('button', { name: new RegExp(`^Text ${first}\\.\\.${last}: `) });
    };
    const entry = await entryOf();
    const opacity = () => mark.evaluate((el) => getComputedStyle(el).opacity);

    assert.equal(await opacity(), '0', 'marks are hidden until used');
    await mark.hover();
    assert.equal(await opacity(), '1', 'hovering shows the mark');
    await mark.click();
    assert.equal(await entry.getAttribute('aria-pressed'), 'true', 'a click pins the group');
    assert.match(await mark.getAttribute('class'), /is-pinned/);

    // Clicking the paper outside every mark clears the pin.
    const paper = page.getByTestId('paper').first();
    const paperBox = await paper.boundingBox();
    await page.mouse.click(paperBox.x + paperBox.width - 4, paperBox.y + paperBox.height - 4);
    assert.equal(await entry.getAttribute('aria-pressed'), 'false');

    // Keyboard: focus, Enter pins, Escape unpins, Space pins again.
    await mark.focus();
    await page.keyboard.press('Enter');
    assert.equal(await entry.getAttribute('aria-pressed'), 'true');
    await page.keyboard.press('Escape');
    assert.equal(await entry.getAttribute('aria-pressed'), 'false');
    await mark.focus();
    await page.keyboard.press(' ');
    assert.equal(await entry.getAttribute('aria-pressed'), 'true');

    // The pin survives polling of the same job. The page asks again only once it has handled an
    // answer, so by the third request from here two answers of the same job were handled.
    const isPoll = (request) => new URL(request.url()).pathname === '/api/jobs/current';
    for (let i = 0; i < 3; ++i) await page.waitForRequest(isPoll);
    assert.equal(await entry.getAttribute('aria-pressed'), 'true');

    // Pinning from the byte panel lights the mark on the paper.
    const bold = page.getByTestId('byte-panel').getByRole('button', { name: /^Text \d+\.\.\d+: Bold$/ });
    await bold.click();
    assert.equal(await bold.getAttribute('aria-pressed'), 'true');
    assert.equal(await entry.getAttribute('aria-pressed'), 'false');
    const boldLabel = (await bold.getAttribute('aria-label')).match(/^Text (\d+)\.\.(\d+)/);
    const boldMark = page.getByRole('button', { name: `Highlight Text group at bytes ${boldLabel[1]} to ${boldLabel[2]}` });
    assert.match(await boldMark.getAttribute('class'), /is-pinned/);
    await screenshot(page, 'jobs-pinned');
  });
});

test('the paper margin switch is kept across a reload', { skip: skipReason }, async () => {
  await onPage(shared.browser, shared.server.web, '/jobs', async (page) => {
    await waitForJob(shared.server, (a) => a.job);
    const paper = page.getByTestId('paper').first();
    await paper.waitFor();
    const padding = () => paper.evaluate((el) => getComputedStyle(el).padding);
    const toggle = page.getByTestId('paper-margin');
    assert.equal(await toggle.isChecked(), true, 'on by default');
    assert.equal(await padding(), '24px 18px');

    await toggle.uncheck();
    assert.equal(await padding(), '0px');
    assert.equal(await page.evaluate(() => localStorage.getItem('kestrove.paper_margin')), 'false');
    await page.reload();
    await paper.waitFor();
    assert.equal(await page.getByTestId('paper-margin').isChecked(), false);
    assert.equal(await padding(), '0px');

    await page.getByTestId('paper-margin').check();
    assert.equal(await padding(), '24px 18px');
    assert.equal(await page.evaluate(() => localStorage.getItem('kestrove.paper_margin')), 'true');
  });
});

test('a render error shows its message beside the previous job', { skip: skipReason }, async () => {
  await onPage(shared.browser, shared.server.web, '/jobs', async (page) => {
    await waitForJob(shared.server, (a) => a.job);
    await sendJob(shared.server.printer, Buffer.from([0x01]));
    const answer = await waitForJob(shared.server, (a) => a.error != null);
    const error = page.getByTestId('render-error');
    await error.waitFor();
    assert.equal(await error.textContent(), 'Render error: ' + answer.error);
    // The previous job stays on screen.
    await page.getByTestId('sheet').first().waitFor();
  });
});

test('after a failed render the page says the sheet is the previous job', { skip: skipReason }, async () => {
  await sendJob(shared.server.printer, RECEIPT);
  const stored = await waitForJob(shared.server, (a) => a.job && a.error == null);
  await onPage(shared.browser, shared.server.web, '/jobs', async (page) => {
    await page.getByTestId('sheet').first().waitFor();
    assert.equal(await page.getByTestId('previous-job').count(), 0, 'no label while the sheet is the current job');
    await sendJob(shared.server.printer, Buffer.from([0x01]));
    await waitForJob(shared.server, (a) => a.error != null);
    const label = page.getByTestId('previous-job');
    await label.waitFor();
    assert.equal(
      await label.textContent(),
      `The sheet and bytes below are the previous job (job ${stored.job.id}), not the job that failed; the failed job's input is not kept.`,
    );
    // The download still names the job that is shown.
    assert.equal(await page.getByTestId('download').getAttribute('href'), `/api/jobs/${stored.job.id}/input`);
  });
});

test('a job that ended early says in its header that the receipt was cut', { skip: skipReason }, async () => {
  await sendJob(shared.server.printer, RECEIPT);
  const stored = await waitForJob(shared.server, (a) => a.job && a.error == null);
  // The answer as the server gives it for a job whose connection gave its place up.
  const { completion, ...cut } = stored.job;
  assert.ok(completion);
  const answer = { ...stored, job: { ...cut, warnings: [...cut.warnings, 'ended early: every connection place was taken'] } };
  await onPage(shared.browser, shared.server.web, '/jobs', async (page) => {
    await page.route(shared.server.web + '/api/jobs/current', (route) =>
      route.fulfill({ status: 200, contentType: 'application/json', headers: { 'Cache-Control': 'no-store' }, body: JSON.stringify(answer) }),
    );
    await page.reload();
    const header = page.getByRole('group', { name: 'Current job status' });
    await header.getByTestId('job-cut').waitFor();
    assert.equal(await header.getByTestId('job-cut').textContent(), 'Receipt cut: the rest of it was not received');
    assert.match(await header.getByTestId('job-completed').textContent(), /^Cut short /);
    await header.getByRole('alert').filter({ hasText: 'ended early: every connection place was taken' }).waitFor();
    assert.equal(await header.getByText('idle-timeout', { exact: true }).count(), 0);
  });
  // A job that ended by its sender's close is complete.
  await onPage(shared.browser, shared.server.web, '/jobs', async (page) => {
    await page.getByTestId('sheet').first().waitFor();
    assert.match(await page.getByTestId('job-completed').textContent(), /^Completed /);
    assert.equal(await page.getByTestId('job-cut').count(), 0);
  });
});
