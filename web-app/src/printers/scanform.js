// The discovery form's rules: custom networks, port and time-out checks, probe counts, summary.
import { counted, formatNumber } from '../util.js';
import { TRANSPORT_LABELS, USB } from './transports.js';

export const MIN_SCAN_PREFIX = 16;

function isIpv4(text) {
  const parts = text.split('.');
  if (parts.length !== 4) return false;
  return parts.every((p) => /^(0|[1-9][0-9]{0,2})$/.test(p) && Number(p) <= 255);
}

// { pieces: [{text, prefix}], error } for the custom network text.
export function parseCustomNetworks(text) {
  const trimmed = text.trim();
  const pieces = text
    .split(',')
    .map((p) => p.trim())
    .filter((p) => p !== '');
  const refuse = (piece) => ({ pieces: [], error: `Expected CIDR notation such as 10.42.0.0/24, found \`${piece}\`.` });
  if (pieces.length === 0) return refuse(trimmed);
  const result = [];
  for (const piece of pieces) {
    const slash = piece.indexOf('/');
    if (slash < 0) return refuse(piece);
    const address = piece.slice(0, slash);
    const prefixText = piece.slice(slash + 1);
    if (!isIpv4(address) || !/^(0|[1-9][0-9]?)$/.test(prefixText) || Number(prefixText) > 32) return refuse(piece);
    const prefix = Number(prefixText);
    if (prefix < MIN_SCAN_PREFIX) {
      return { pieces: [], error: `Subnet ${piece} is too large to scan (at most /${MIN_SCAN_PREFIX}).` };
    }
    result.push({ text: piece, prefix });
  }
  return { pieces: result, error: null };
}

export function customProbeCount(pieces) {
  return pieces.reduce((sum, p) => sum + 2 ** (32 - p.prefix) - (p.prefix < 31 ? 2 : 0), 0);
}

export function parsePort(text) {
  if (!/^[0-9]+$/.test(text)) return null;
  const value = Number(text);
  return value >= 1 && value <= 65535 ? value : null;
}

export function parseTimeout(text) {
  if (!/^[0-9]+$/.test(text)) return null;
  const value = Number(text);
  return Number.isSafeInteger(value) ? value : null;
}

function sameNetworks(a, b) {
  return !!a && !!b && a.network === b.network && a.subnets.length === b.subnets.length && a.subnets.every((s, i) => s === b.subnets[i]);
}

// Everything the panel shows and sends, derived from the form and the known networks. `scanned`
// ({ request, total }) is the last scan: once the server has counted the probes of the networks
// the form names, its count is the one shown (it leaves its own addresses out).
export function evaluateScanForm(form, networks, scanned = null) {
  const known = networks.data ? networks.data.networks : [];
  const customText = form.custom.trim();
  const custom = customText ? parseCustomNetworks(form.custom) : null;
  const selected = known.filter((n) => !form.deselected.includes(n.subnet));
  const portText = form.port != null ? form.port : networks.data ? String(networks.data.default_port) : '';
  const timeoutText = form.timeout != null ? form.timeout : networks.data ? String(networks.data.default_timeout_ms) : '';
  const port = parsePort(portText);
  const timeout = parseTimeout(timeoutText);
  const portError = form.network && form.port != null && port == null ? 'Enter a port between 1 and 65535.' : null;
  const timeoutError =
    form.network && form.timeout != null && timeout == null ? 'Enter a timeout as a whole number of milliseconds.' : null;

  let probes = 0;
  if (form.network) {
    if (custom) probes = custom.error ? 0 : customProbeCount(custom.pieces);
    else probes = selected.reduce((sum, n) => sum + n.hosts, 0);
  }
  const networksOk = custom ? !custom.error : selected.length > 0;
  const ready =
    !!networks.data &&
    (form.usb || form.network) &&
    (!form.network || (networksOk && port != null && timeout != null));

  let subnets = [];
  if (custom && !custom.error) subnets = custom.pieces.map((p) => p.text);
  else if (!custom && selected.length !== known.length) subnets = selected.map((n) => n.subnet);
  const request = { usb: form.usb, network: form.network, subnets };
  if (form.network) {
    request.port = port != null ? port : networks.data ? networks.data.default_port : 9100;
    request.timeoutMs = timeout != null ? timeout : networks.data ? networks.data.default_timeout_ms : 1000;
  }

  if (form.network && scanned && scanned.total != null && sameNetworks(scanned.request, request)) probes = scanned.total;

  let networkText;
  if (networks.error) networkText = 'networks unavailable';
  else if (!networks.data) networkText = 'counting networks…';
  else if (custom) {
    if (custom.error) networkText = 'custom network refused';
    else if (custom.pieces.length === 1) networkText = custom.pieces[0].text;
    else networkText = formatNumber(custom.pieces.length) + ' custom networks';
  } else if (selected.length === 0) networkText = 'no networks selected';
  else if (selected.length === known.length) networkText = counted(known.length, 'network');
  else networkText = `${formatNumber(selected.length)} of ${counted(known.length, 'network')}`;

  let summary;
  if (!form.usb && !form.network) summary = 'Nothing to scan';
  else if (!form.network) summary = `${TRANSPORT_LABELS[USB]} only · no network probes`;
  else summary = [form.usb ? TRANSPORT_LABELS[USB] : null, networkText, counted(probes, 'probe')].filter(Boolean).join(' · ');

  return {
    custom,
    customError: custom && custom.error ? custom.error : null,
    portText,
    timeoutText,
    portError,
    timeoutError,
    ready,
    request,
    summary,
    nothingSelected: form.network && !customText && known.length > 0 && selected.length === 0,
  };
}

export function isDefaultForm(form) {
  return form.usb && form.network && form.deselected.length === 0 && form.custom === '' && form.port == null && form.timeout == null;
}

// The form that a stored scan query gives once the known networks are there.
export function formFromQuery(query, known, defaults = {}) {
  const form = {
    usb: query.usb,
    network: query.network,
    deselected: [],
    custom: '',
    port: query.port != null && query.port !== defaults.port ? String(query.port) : null,
    timeout: query.timeoutMs != null && query.timeoutMs !== defaults.timeoutMs ? String(query.timeoutMs) : null,
  };
  if (query.subnets.length > 0) {
    const knownSubnets = known.map((n) => n.subnet);
    if (query.subnets.every((s) => knownSubnets.includes(s))) {
      form.deselected = knownSubnets.filter((s) => !query.subnets.includes(s));
    } else {
      form.custom = query.subnets.join(', ');
    }
  }
  return form;
}

// What the list of known networks tells about one it skipped. A network skipped as too large
// can be scanned as a custom one only when the custom limit allows it; of a larger one, only a
// part can.
export function skippedAdvice(skipped) {
  if (skipped.reason !== 'too_large' || skipped.subnet == null) return '';
  const prefix = Number(String(skipped.subnet).split('/')[1]);
  if (prefix >= MIN_SCAN_PREFIX) return ', add it as a custom network';
  return `, add a part of it (at most /${MIN_SCAN_PREFIX}) as a custom network`;
}
