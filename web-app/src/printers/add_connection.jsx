// The connection part of the add dialog: a discovered USB printer, a discovered network
// printer, or a host and port typed in.
import { endpointText } from '../util.js';
import { discoveredDescription, discoveredTitle } from './printer_texts.js';
import { NETWORK, TRANSPORT_LABELS, USB } from './transports.js';
import { TextField } from '../ui.jsx';

// One endpoint choice of a USB printer, with "None" first when it is offered.
function EndpointSelect({ value, endpoints, disabled, offersNone, onChange }) {
  return (
    <select class="select select-sm" value={value} disabled={disabled} onChange={(e) => onChange(e.currentTarget.value)}>
      {offersNone && <option value="">None</option>}
      {endpoints.map((ep) => (
        <option key={ep} value={endpointText(ep)}>
          {endpointText(ep)}
        </option>
      ))}
    </select>
  );
}

// The route is { out, in }, each an endpoint text or '' for none.
export function UsbConnectionFields({ target, usb, route, setRoute }) {
  return (
    <div class="flex flex-col gap-2">
      <p class="text-sm font-semibold">{`Connection · ${TRANSPORT_LABELS[USB]}`}</p>
      <p class="text-sm">{discoveredTitle(target)}</p>
      <p class="text-xs text-base-content/70">{discoveredDescription(target, false)}</p>
      <div class="flex gap-4">
        <label class="flex flex-col gap-1">
          <span class="text-sm">OUT endpoint</span>
          <EndpointSelect
            value={route.out}
            endpoints={usb.out_endpoints}
            disabled={usb.out_endpoints.length < 2}
            offersNone={usb.out_endpoints.length === 0}
            onChange={(out) => setRoute({ ...route, out })}
          />
        </label>
        <label class="flex flex-col gap-1">
          <span class="text-sm">
            IN endpoint <span class="text-base-content/60">optional</span>
          </span>
          <EndpointSelect
            value={route.in}
            endpoints={usb.in_endpoints}
            disabled={usb.in_endpoints.length === 0}
            offersNone
            onChange={(value) => setRoute({ ...route, in: value })}
          />
        </label>
      </div>
      <p class="text-xs text-base-content/60">Where print data is written. A device exposing a single route offers no choice.</p>
      {usb.serial_number == null && (
        <p class="text-sm text-warning">
          This printer reports no serial number. Printing will be ambiguous while another device with the same USB identity
          is connected.
        </p>
      )}
    </div>
  );
}

export function NetworkConnectionFields({ target, network }) {
  return (
    <div class="flex flex-col gap-1">
      <p class="text-sm font-semibold">{`Connection · ${TRANSPORT_LABELS[NETWORK]}`}</p>
      <p class="font-mono text-sm">{`${network.host}:${network.port}`}</p>
      {target.interface && <p class="text-xs text-base-content/70">{'Answered on ' + target.interface}</p>}
    </div>
  );
}

export function ManualConnectionFields({ host, setHost, port, setPort, portValue }) {
  return (
    <div class="flex flex-col gap-1">
      <div class="flex gap-3">
        <TextField
          label="Host"
          labelClass="flex flex-1 flex-col gap-1"
          placeholder="10.0.5.20 or printer.local"
          value={host}
          onValue={setHost}
          testId="add-host"
        />
        <TextField
          label="Port"
          labelClass="flex w-28 flex-col gap-1"
          inputClass={'input input-sm w-full' + (portValue == null ? ' input-error' : '')}
          inputMode="numeric"
          value={port}
          onValue={setPort}
          testId="add-port"
        />
      </div>
      <span class={'text-xs ' + (portValue == null ? 'text-error' : 'text-base-content/60')}>
        {portValue == null
          ? 'Enter a port between 1 and 65535.'
          : 'Not reachable right now is fine — it lists as Unavailable until it answers.'}
      </span>
    </div>
  );
}
