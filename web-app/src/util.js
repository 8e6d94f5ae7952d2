// Small helpers shared by the pages.
export function isHttpUrl(text) {
  if (typeof text !== 'string') return false;
  try {
    const url = new URL(text);
    return url.protocol === 'http:' || url.protocol === 'https:';
  } catch {
    return false;
  }
}

// Opens only http and https addresses, in a new tab without opener or referrer.
export function openExternal(text) {
  if (!isHttpUrl(text)) return;
  const link = document.createElement('a');
  link.href = new URL(text).href;
  link.target = '_blank';
  link.rel = 'noopener noreferrer';
  document.body.appendChild(link);
  link.click();
  link.remove();
}

function copyWithTextField(text) {
  const field = document.createElement('textarea');
  field.value = text;
  field.setAttribute('readonly', '');
  field.setAttribute('aria-hidden', 'true');
  field.style.position = 'fixed';
  field.style.top = '0';
  field.style.left = '0';
  field.style.opacity = '0';
  document.body.appendChild(field);
  field.select();
  try {
    document.execCommand('copy');
  } catch {
    // nothing more can be done
  } finally {
    field.remove();
  }
}

export async function copyText(text) {
  try {
    if (navigator.clipboard && typeof navigator.clipboard.writeText === 'function') {
      await navigator.clipboard.writeText(text);
      return;
    }
  } catch {
    // fall through to the text field
  }
  copyWithTextField(text);
}

export function hex2(value) {
  return value.toString(16).padStart(2, '0');
}
export function hex4(value) {
  return value.toString(16).padStart(4, '0');
}
export function endpointText(value) {
  return '0x' + hex2(value);
}

const numberFormat = new Intl.NumberFormat();
export function formatNumber(value) {
  return numberFormat.format(value);
}
export function counted(count, noun) {
  return `${formatNumber(count)} ${noun}${count === 1 ? '' : 's'}`;
}

export function capitalize(text) {
  return text ? text.charAt(0).toUpperCase() + text.slice(1) : text;
}

// The host of "host:port" or "[v6]:port", brackets removed.
export function splitAddress(address) {
  const colon = address.lastIndexOf(':');
  if (colon < 0) return { host: address, port: '' };
  let host = address.slice(0, colon);
  if (host.startsWith('[') && host.endsWith(']')) host = host.slice(1, -1);
  return { host, port: address.slice(colon + 1) };
}
