// How printers are named and described on the page.
import { capitalize, endpointText, hex4 } from '../util.js';
import { NETWORK, TRANSPORT_LABELS, USB } from './transports.js';

// "USB 0416:5011"
const usbId = (c) => `${TRANSPORT_LABELS[USB]} ${hex4(c.vendor_id)}:${hex4(c.product_id)}`;

export function discoveredTitle(printer) {
  const c = printer.connection;
  if (c.type === NETWORK) return `${c.host}:${c.port}`;
  return c.product || c.manufacturer || usbId(c);
}

export function discoveredDescription(printer, withEndpoints = true) {
  const c = printer.connection;
  if (c.type === NETWORK) {
    const label = TRANSPORT_LABELS[NETWORK];
    return printer.interface ? label + ' · reachable via ' + printer.interface : label;
  }
  const parts = [usbId(c)];
  if (c.bus != null && c.address != null) parts.push(`bus ${c.bus} addr ${String(c.address).padStart(3, '0')}`);
  parts.push(c.serial_number != null ? 'serial ' + c.serial_number : 'no serial');
  parts.push('interface ' + c.interface_number);
  if (withEndpoints && c.out_endpoints.length) parts.push('out ' + c.out_endpoints.map(endpointText).join(', '));
  return parts.join(' · ');
}

export function configuredConnection(p) {
  const c = p.connection;
  if (c.type === NETWORK) return `${c.host}:${c.port}`;
  let text = usbId(c);
  if (c.bus != null && c.address != null) text += `, bus ${c.bus} address ${c.address}`;
  if (c.serial_number != null) text += ', serial ' + c.serial_number;
  text += ', interface ' + c.interface_number;
  return text;
}

export function availabilityText(p) {
  return capitalize(p.availability);
}
