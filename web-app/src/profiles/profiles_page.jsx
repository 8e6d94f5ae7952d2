import { useEffect } from 'preact/hooks';
import { useProfileData } from './profile_data_provider.jsx';
import { TableOrCards } from '../ui.jsx';

const CAL = { calibrated: '✓', synthesized: '~', virtual: '○' };
const mm = (v) => (typeof v === 'number' ? v.toFixed(1) : '');
const barcodes = (p) => (p.barcode_function_a && p.barcode_function_b ? 'A·B' : p.barcode_function_a ? 'A' : p.barcode_function_b ? 'B' : '–');
const cut = (p) => (p.full_cut || p.partial_cut ? '✓' : '–');

// Heading, cell text and the cell's class.
const COLUMNS = [
  ['PROFILE', (p) => p.id, 'font-mono'],
  ['VENDOR', (p) => p.vendor],
  ['MODEL', (p) => p.model],
  ['CAL', (p) => CAL[p.source] || ''],
  ['PAPER', (p) => mm(p.paper_width_mm)],
  ['PRINT', (p) => mm(p.printable_width_mm)],
  ['DOTS', (p) => String(p.printable_width_dots)],
  ['DPI', (p) => String(p.dpi_x)],
  ['CUT', cut],
  ['BC', barcodes],
  ['QR', (p) => (p.qr_code ? '✓' : '–')],
];

export function ProfilesPage() {
  const data = useProfileData();
  useEffect(() => data.ensure(), []);
  const { phase, profiles, error } = data;

  if (!profiles) {
    if (phase === 'error') {
      return (
        <div class="flex flex-col items-start gap-3">
          <p class="text-error">{error || 'Unable to load profile catalog.'}</p>
          <button type="button" class="btn btn-sm" onClick={() => data.retry()}>
            Retry
          </button>
        </div>
      );
    }
    return <p>Loading profiles…</p>;
  }
  return (
    <div class="flex flex-col gap-3">
      {phase === 'refreshing' && <p class="text-sm">Refreshing profiles…</p>}
      {phase === 'ready' && error && <p class="text-sm text-warning">{'Showing cached profile data. ' + error}</p>}
      {profiles.length === 0 ? (
        <p>No profiles available.</p>
      ) : (
        <>
          <TableOrCards
            wideClass="rounded-box bg-base-100"
            head={
              <tr>
                {COLUMNS.map(([name]) => (
                  <th key={name}>{name}</th>
                ))}
              </tr>
            }
            rows={profiles.map((p) => (
              <tr key={p.id}>
                {COLUMNS.map(([name, cell, cellClass]) => (
                  <td key={name} class={cellClass || ''}>
                    {cell(p)}
                  </td>
                ))}
              </tr>
            ))}
            cards={profiles.map((p) => (
              <div key={p.id} class="card bg-base-100 p-3 text-sm">
                <p class="font-mono font-semibold">{p.id}</p>
                <dl class="grid grid-cols-2 gap-x-3">
                  {COLUMNS.slice(1).map(([name, cell]) => (
                    <>
                      <dt class="text-base-content/60">{name}</dt>
                      <dd>{cell(p)}</dd>
                    </>
                  ))}
                </dl>
              </div>
            ))}
          />
          <p class="text-xs text-base-content/60 whitespace-pre">
            CAL: ✓ calibrated · ~ synthesized · ○ virtual   PAPER/PRINT mm, DOTS printable
          </p>
        </>
      )}
    </div>
  );
}
