// What a scan covers: USB, the known networks, custom networks, port and timeout.
import { skippedAdvice } from './scanform.js';

// A number typed as text (port, timeout), marked while it is refused.
function NumberInput({ text, error, onInput }) {
  return (
    <input
      type="text"
      inputMode="numeric"
      class={'input input-sm w-32' + (error ? ' input-error' : '')}
      value={text}
      onInput={(e) => onInput(e.currentTarget.value)}
    />
  );
}

export function ScanOptions({ form, setForm, networks, evaluation, onRefresh, onRetry }) {
  const known = networks.data ? networks.data.networks : [];
  const skipped = networks.data ? networks.data.skipped : [];
  const customActive = form.custom.trim() !== '';
  return (
    <div class="flex flex-col gap-4">
      <div class="flex flex-col gap-1">
        <label class="label cursor-pointer justify-start gap-3">
          <input type="checkbox" class="toggle toggle-sm" checked={form.usb} onChange={(e) => setForm({ ...form, usb: e.currentTarget.checked })} />
          <span class="font-semibold text-base-content">USB Printers</span>
        </label>
        <p class="text-sm text-base-content/70">Connected USB printers are discovered automatically.</p>
      </div>
      <div class="flex flex-col gap-2">
        <label class="label cursor-pointer justify-start gap-3">
          <input
            type="checkbox"
            class="toggle toggle-sm"
            checked={form.network}
            onChange={(e) => setForm({ ...form, network: e.currentTarget.checked })}
          />
          <span class="font-semibold text-base-content">Network (IP) Printers</span>
        </label>
        {form.network && (
          <div class="flex flex-col gap-3 pl-2">
            <fieldset class="flex flex-col gap-1">
              <legend class="text-sm font-semibold">Known networks</legend>
              {networks.error ? (
                <div class="flex items-center justify-start gap-2">
                  <p class="flex-none text-sm text-error">{networks.error}</p>
                  <button type="button" class="btn btn-xs" onClick={onRetry}>
                    Retry
                  </button>
                </div>
              ) : !networks.data ? (
                <div class="flex flex-col gap-1" aria-label="Detecting networks">
                  <div class="skeleton h-4 w-56" />
                  <div class="skeleton h-4 w-48" />
                  <div class="skeleton h-4 w-52" />
                </div>
              ) : known.length === 0 && skipped.length === 0 ? (
                <p class="text-sm">This machine has no directly connected IPv4 network.</p>
              ) : (
                <>
                  {known.map((n) => (
                    <label key={n.subnet} class="label cursor-pointer flex-wrap justify-start gap-2 whitespace-normal text-sm">
                      <input
                        type="checkbox"
                        class="checkbox checkbox-sm"
                        disabled={customActive}
                        checked={!form.deselected.includes(n.subnet)}
                        onChange={(e) => {
                          const on = e.currentTarget.checked;
                          const deselected = on ? form.deselected.filter((s) => s !== n.subnet) : [...form.deselected, n.subnet];
                          setForm({ ...form, deselected });
                        }}
                      />
                      <span class="font-mono text-base-content">{n.subnet}</span>
                      {n.interface != null && <span class="text-base-content/60">{n.interface}</span>}
                    </label>
                  ))}
                  {skipped.map((n, i) => (
                    <label key={'s' + i} class="label flex-wrap justify-start gap-2 whitespace-normal text-sm">
                      <input type="checkbox" class="checkbox checkbox-sm" disabled checked={false} />
                      <span class="font-mono [overflow-wrap:anywhere]">{n.subnet != null ? n.subnet : n.interface}</span>
                      <span class="min-w-0 text-base-content/60 [overflow-wrap:anywhere]">{n.description + skippedAdvice(n)}</span>
                    </label>
                  ))}
                </>
              )}
              <p class="text-xs text-base-content/60">
                {"Detected from this machine's interfaces. "}
                <a
                  href="#"
                  class="link"
                  onClick={(e) => {
                    e.preventDefault();
                    onRefresh();
                  }}
                >
                  Refresh network list
                </a>
              </p>
            </fieldset>
            <label class="flex flex-col gap-1">
              <span class="text-sm font-semibold">Custom network</span>
              <input
                type="text"
                class={'input input-sm w-full max-w-md' + (evaluation.customError ? ' input-error' : '')}
                placeholder="10.0.5.0/24"
                value={form.custom}
                onInput={(e) => setForm({ ...form, custom: e.currentTarget.value })}
              />
              <span class="text-xs text-base-content/60">Separate several with commas. Entering one disables the known networks.</span>
              {evaluation.customError && <span class="text-xs text-error">{evaluation.customError}</span>}
            </label>
            {evaluation.nothingSelected && <p class="text-sm text-warning">Select a known network or enter a custom one.</p>}
            <div class="flex flex-wrap gap-4">
              <label class="flex flex-col gap-1">
                <span class="text-sm font-semibold">RAW TCP port</span>
                <NumberInput
                  text={evaluation.portText}
                  error={evaluation.portError}
                  onInput={(text) => setForm({ ...form, port: text })}
                />
                {evaluation.portError && <span class="text-xs text-error">{evaluation.portError}</span>}
              </label>
              <label class="flex flex-col gap-1">
                <span class="text-sm font-semibold">Timeout per host</span>
                <span class="flex items-center gap-1">
                  <NumberInput
                    text={evaluation.timeoutText}
                    error={evaluation.timeoutError}
                    onInput={(text) => setForm({ ...form, timeout: text })}
                  />
                  <span class="text-sm">ms</span>
                </span>
                {evaluation.timeoutError && <span class="text-xs text-error">{evaluation.timeoutError}</span>}
              </label>
            </div>
          </div>
        )}
      </div>
    </div>
  );
}
