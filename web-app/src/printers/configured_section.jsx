// The configured printers and their live availability.
import { usePrinterInventory } from './inventory_provider.jsx';
import { availabilityText, configuredConnection } from './printer_texts.js';
import { TRANSPORT_BADGES } from './transports.js';
import { TableOrCards, TitledCard } from '../ui.jsx';

export function ConfiguredSection() {
  const inventory = usePrinterInventory();
  const { snapshot, phase, error, highlights } = inventory;
  const flashClass = (name) =>
    highlights[name] === 'found' ? ' row-flash-found' : highlights[name] === 'lost' ? ' row-flash-lost' : '';
  // What the table row and the card both show of a printer.
  const profileText = (p) => (p.profile != null ? p.profile : 'No profile');
  const connection = (p) => (
    <>
      <span class="badge badge-sm badge-outline mr-2">{TRANSPORT_BADGES[p.transport]}</span>
      <span class="font-mono text-xs">{configuredConnection(p)}</span>
    </>
  );
  const status = (p) => (
    <span class={'badge badge-sm ' + (p.availability === 'connected' ? 'badge-success' : 'badge-ghost')}>
      {availabilityText(p)}
    </span>
  );
  return (
    <TitledCard id="configured-heading" title="Configured Printers" gap="gap-3">
      {!snapshot ? (
        <p class="text-sm">
          {phase === 'disconnected' ? 'Unable to connect; retrying automatically.' : 'Connecting to printer monitor…'}
        </p>
      ) : (
        <>
          {phase === 'disconnected' && (
            <p class="text-sm text-warning">{'Showing stale printer data; reconnecting automatically. ' + error}</p>
          )}
          {snapshot.warning && (
            <div role="alert" class="alert alert-warning py-2 text-sm">
              <span>{snapshot.warning}</span>
            </div>
          )}
          {snapshot.printers.length === 0 ? (
            <p class="text-sm">No printers configured.</p>
          ) : (
            <TableOrCards
              testId="configured-printers"
              head={
                <tr>
                  <th>Name</th>
                  <th>Status</th>
                  <th>Profile</th>
                  <th>Connection</th>
                </tr>
              }
              rows={snapshot.printers.map((p) => (
                <tr key={p.name} class={flashClass(p.name)}>
                  <td class="font-semibold">{p.name}</td>
                  <td>{status(p)}</td>
                  <td>{profileText(p)}</td>
                  <td>{connection(p)}</td>
                </tr>
              ))}
              cards={snapshot.printers.map((p) => (
                <div key={p.name} class={'rounded-box border border-base-300 p-3 text-sm' + flashClass(p.name)}>
                  <div class="flex items-center justify-between">
                    <span class="font-semibold">{p.name}</span>
                    {status(p)}
                  </div>
                  <p>{profileText(p)}</p>
                  <p>{connection(p)}</p>
                </div>
              ))}
            />
          )}
          <p class="text-xs text-base-content/60">
            {'Last updated ' +
              new Intl.DateTimeFormat(undefined, { dateStyle: 'medium', timeStyle: 'medium' }).format(new Date(snapshot.updated_at))}
          </p>
        </>
      )}
    </TitledCard>
  );
}
