// The app's pure rules, run in node: command grouping, scan form checks, probe counts and the
// discovery query.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const sourceDir = process.env.KESTROVE_SOURCE_DIR || path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');

const load = (name) => import(pathToFileURL(path.join(sourceDir, 'web-app', 'src', name)).href);
const { buildJobGroups, mergeRuns, motionSource } = await load('jobs/jobview.js');
const { parseCustomNetworks, customProbeCount, evaluateScanForm, formFromQuery, parsePort, parseTimeout } = await load('printers/scanform.js');
const { discoveryQuery, connectionMatches } = await load('printers/discovery.js');

// The code bytes and category the job view gives for each command name used here.
const CODE_BYTES = { Text: '', LF: '0A', 'ESC E': '1B 45' };
const CATEGORY = { Text: 'text', LF: 'line_feed', 'ESC E': 'control' };

const cmd = (start, end, name, detail, params = '', extra = {}) => ({
  byte_start: start,
  byte_end: end,
  name,
  detail,
  code_bytes: CODE_BYTES[name],
  category: CATEGORY[name],
  capped_parameter_bytes: params,
  total_parameter_bytes: params ? params.split(' ').length : 0,
  fixed_parameters: name !== 'Text',
  effects: [],
  ...extra,
});

test('adjacent Text and LF commands group, others do not', () => {
  const commands = [
    cmd(0, 1, 'Text', 'W', '57'),
    cmd(1, 2, 'Text', 'o', '6F'),
    cmd(2, 3, 'LF', 'Print and line feed'),
    cmd(3, 4, 'LF', 'Print and line feed'),
    cmd(4, 5, 'LF', 'Print and line feed'),
    cmd(9, 10, 'Text', 'a', '61'),
    cmd(11, 12, 'Text', 'b', '62'),
    cmd(12, 14, 'ESC E', 'Emphasized on', '01', { text_style: { font: 'B' } }),
    cmd(14, 15, 'Text', 'c', '63'),
  ];
  const { groups, byteCount } = buildJobGroups({ sheets: [{ number: 1, commands }] });
  assert.equal(byteCount, 15);
  assert.deepEqual(
    groups.map((g) => [g.id, g.detail, g.paired]),
    [
      ['sheet-1:bytes-0-2', 'Wo', true],
      ['sheet-1:bytes-2-5', '3x Print and line feed', false],
      ['sheet-1:bytes-9-10', 'a', true],
      ['sheet-1:bytes-11-12', 'b', true],
      ['sheet-1:bytes-12-14', 'Emphasized on', false],
      ['sheet-1:bytes-14-15', 'c', true],
    ],
  );
  assert.deepEqual(groups[0].params.map((p) => [p.hex, p.char]), [['57', 'W'], ['6F', 'o']]);
  assert.equal(groups[0].firstByte, 1);
  assert.equal(groups[0].lastByte, 2);
  // The style in force is carried over later groups.
  assert.equal(groups[3].style, null);
  assert.deepEqual(groups[5].style, { font: 'B' });
  assert.equal(buildJobGroups({ sheets: [{ number: 1, commands: [] }] }).byteCount, 0);
});

test('what a group shows follows its category, not the name on display', () => {
  const byCategory = [
    // category, prints an image, shows the text style, its commands: [name, code bytes]
    ['image', true, false, [['GS v 0', '1D 76 30'], ['GS ( L', '1D 28 4C'], ['GS 8 L', '1D 38 4C'], ['ESC *', '1B 2A']]],
    ['control', false, false, [['GS ( k', '1D 28 6B'], ['ESC E', '1B 45']]],
    ['unknown', false, false, [['GS v', '1D 76']]],
    ['text', false, true, [['Text', '']]],
    ['line_feed', false, true, [['LF', '0A']]],
    ['feed', false, true, [['CR', '0D'], ['ESC J', '1B 4A'], ['ESC d', '1B 64']]],
  ];
  for (const [category, image, style, commands] of byCategory) {
    for (const [name, code] of commands) {
      for (const shown of [name, 'renamed']) {
        const command = { ...cmd(0, 4, shown, 'd'), code_bytes: code, category };
        const [group] = buildJobGroups({ sheets: [{ number: 1, commands: [command] }] }).groups;
        assert.deepEqual([group.printsImage, group.showsStyle, group.codeBytes], [image, style, code], `${name} shown as ${shown}`);
      }
    }
  }
  // Runs of text and of line feeds join whatever they are called.
  const renamed = [
    { ...cmd(0, 1, 'Text', 'a', '61'), name: 'T' },
    { ...cmd(1, 2, 'Text', 'b', '62'), name: 'T' },
    { ...cmd(2, 3, 'LF', 'feed'), name: 'N' },
    { ...cmd(3, 4, 'LF', 'feed'), name: 'N' },
  ];
  assert.deepEqual(
    buildJobGroups({ sheets: [{ number: 1, commands: renamed }] }).groups.map((g) => [g.detail, g.paired]),
    [['ab', true], ['2x feed', false]],
  );
});

test('more than 256 parameter tokens are cut to 256', () => {
  const eight = '01 02 03 04 05 06 07 08';
  const commands = Array.from({ length: 40 }, (_, i) => cmd(i * 9, i * 9 + 9, 'Text', 'x', eight));
  const [group] = buildJobGroups({ sheets: [{ number: 1, commands: commands.map((c, i) => ({ ...c, byte_start: i * 9, byte_end: i * 9 + 9 })) }] }).groups;
  assert.equal(group.params.length, 256);
  assert.equal(group.paired, false);
  assert.equal(group.totalParameterBytes, 320);
});

test('paints on one line merge into runs and line feeds start at the end of the text', () => {
  const rects = [
    { x: 0, y: 0, width: 12, height: 24 },
    { x: 12, y: 0, width: 12, height: 24 },
    { x: 0, y: 30, width: 12, height: 24 },
  ];
  assert.deepEqual(mergeRuns(rects), [
    { x: 0, y: 0, width: 24, height: 24 },
    { x: 0, y: 30, width: 12, height: 24 },
  ]);
  const earlier = [{ effects: rects.slice(0, 2).map((bounds) => ({ type: 'paint', bounds })) }];
  assert.deepEqual(motionSource(earlier, { x: 24, y: 10 }), { x: 24, top: 0, bottom: 24 });
  assert.deepEqual(motionSource(earlier, { x: 5, y: 100 }), { x: 5, top: 100, bottom: 100 });
});

test('custom networks are checked and counted', () => {
  assert.equal(parseCustomNetworks('10.0.0.0/8').error, 'Subnet 10.0.0.0/8 is too large to scan (at most /16).');
  for (const bad of ['10.0.5.0', '10.0.05.0/24', '256.0.0.0/24', '10.0.5.0/33', 'x/24']) {
    assert.equal(parseCustomNetworks(bad).error, `Expected CIDR notation such as 10.42.0.0/24, found \`${bad}\`.`);
  }
  assert.equal(parseCustomNetworks(' , ').error, 'Expected CIDR notation such as 10.42.0.0/24, found `,`.');
  const two = parseCustomNetworks('10.0.5.0/24, 10.0.6.0/24,');
  assert.equal(two.error, null);
  assert.equal(customProbeCount(two.pieces), 508);
  assert.equal(customProbeCount(parseCustomNetworks('10.0.0.1/32, 10.0.0.0/31').pieces), 3);
  assert.equal(parsePort('0'), null);
  assert.equal(parsePort('65535'), 65535);
  assert.equal(parsePort('+80'), null);
  assert.equal(parseTimeout('9007199254740991'), 9007199254740991);
  assert.equal(parseTimeout('9007199254740992'), null);
});

test('the scan request and its summary follow the form', () => {
  const networks = {
    data: {
      networks: [
        { subnet: '192.168.1.0/24', interface: 'eth0', hosts: 253 },
        { subnet: '10.1.0.0/24', interface: 'wlan0', hosts: 253 },
      ],
      skipped: [],
      default_port: 9100,
      default_timeout_ms: 1000,
    },
    error: null,
  };
  const form = { usb: true, network: true, deselected: [], custom: '', port: null, timeout: null };
  let e = evaluateScanForm(form, networks);
  assert.equal(e.summary, 'USB · 2 networks · 506 probes');
  assert.equal(discoveryQuery(e.request), 'port=9100&timeout=1000');
  e = evaluateScanForm({ ...form, usb: false, deselected: ['10.1.0.0/24'] }, networks);
  assert.equal(e.summary, '1 of 2 networks · 253 probes');
  assert.equal(discoveryQuery(e.request), 'transport=network&subnet=192.168.1.0%2F24&port=9100&timeout=1000');
  e = evaluateScanForm({ ...form, network: false }, networks);
  assert.equal(e.summary, 'USB only · no network probes');
  assert.equal(discoveryQuery(e.request), 'transport=usb');
  e = evaluateScanForm({ ...form, usb: false, network: false }, networks);
  assert.equal(e.summary, 'Nothing to scan');
  assert.equal(e.ready, false);
  e = evaluateScanForm({ ...form, custom: '10.0.0.0/8' }, networks);
  assert.equal(e.summary, 'USB · custom network refused · 0 probes');
  assert.equal(e.ready, false);
  e = evaluateScanForm({ ...form, port: '70000' }, networks);
  assert.equal(e.portError, 'Enter a port between 1 and 65535.');
  assert.equal(e.ready, false);
  e = evaluateScanForm({ ...form, deselected: ['192.168.1.0/24', '10.1.0.0/24'] }, networks);
  assert.equal(e.nothingSelected, true);
  assert.equal(e.summary, 'USB · no networks selected · 0 probes');
  assert.equal(evaluateScanForm(form, { data: null, error: null }).summary, 'USB · counting networks… · 0 probes');

  // A stored query comes back as the form it was made from.
  const known = networks.data.networks;
  assert.deepEqual(formFromQuery({ usb: true, network: true, subnets: ['10.1.0.0/24'], port: 9100, timeoutMs: 1000 }, known, { port: 9100, timeoutMs: 1000 }), {
    usb: true,
    network: true,
    deselected: ['192.168.1.0/24'],
    custom: '',
    port: null,
    timeout: null,
  });
  assert.equal(formFromQuery({ usb: true, network: true, subnets: ['10.9.0.0/24', '10.1.0.0/24'] }, known).custom, '10.9.0.0/24, 10.1.0.0/24');
});

test('a registration matches the discovered printer it came from', () => {
  const usb = {
    connection: { type: 'usb', vendor_id: 0x04b8, product_id: 0x0202, serial_number: 'S1', interface_number: 0, out_endpoints: [1, 2], in_endpoints: [0x81] },
  };
  const chosen = { type: 'usb', vendor_id: 0x04b8, product_id: 0x0202, interface_number: 0, out_endpoint: 2 };
  assert.equal(connectionMatches(usb, chosen, 'S1'), true);
  assert.equal(connectionMatches(usb, chosen, 'S2'), false);
  assert.equal(connectionMatches(usb, { ...chosen, out_endpoint: 3 }, null), false);
  const ip = { connection: { type: 'network', host: '10.0.0.5', port: 9100 } };
  assert.equal(connectionMatches(ip, { type: 'network', host: '10.0.0.5', port: 9100 }), true);
  assert.equal(connectionMatches(ip, { type: 'network', host: '10.0.0.5', port: 9101 }), false);
});
