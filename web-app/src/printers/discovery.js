// The discovery stream's query and the matching of registered printers to scan results.
import { NETWORK, USB } from './transports.js';

export const DEFAULT_SCAN_QUERY = { usb: true, network: true, subnets: [] };

export function discoveryQuery(request) {
  const params = new URLSearchParams();
  if (request.usb !== request.network) params.append('transport', request.usb ? USB : NETWORK);
  if (request.network) {
    for (const subnet of request.subnets) params.append('subnet', subnet);
    if (request.port !== undefined) params.append('port', String(request.port));
    if (request.timeoutMs !== undefined) params.append('timeout', String(request.timeoutMs));
  }
  return params.toString();
}

export function connectionMatches(discovered, registered, serial) {
  const c = discovered.connection;
  if (registered.type === NETWORK) return c.type === NETWORK && c.host === registered.host && c.port === registered.port;
  if (c.type !== USB) return false;
  if (c.vendor_id !== registered.vendor_id || c.product_id !== registered.product_id) return false;
  if (c.interface_number !== registered.interface_number) return false;
  if (!c.out_endpoints.includes(registered.out_endpoint)) return false;
  if (serial != null && c.serial_number !== serial) return false;
  return true;
}
