// The printer transports: the names the server gives them (a printer's `transport`, the `type`
// of its connection, the discovery query's `transport`) and the labels the page shows for them.
// A new transport is a name and its labels here.
export const USB = 'usb';
export const NETWORK = 'network';

// In the server's order.
export const TRANSPORTS = [USB, NETWORK];

export const isTransport = (name) => TRANSPORTS.includes(name);

// The word that names the transport in a text: "USB 0416:5011", "Connection · Network".
export const TRANSPORT_LABELS = { [USB]: 'USB', [NETWORK]: 'Network' };

// The short badge beside a configured printer's connection.
export const TRANSPORT_BADGES = { [USB]: 'USB', [NETWORK]: 'IP' };
