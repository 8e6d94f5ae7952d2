import { useState } from 'preact/hooks';
import { DiscoverySection } from './discovery_section.jsx';
import { ConfiguredSection } from './configured_section.jsx';
import { AddDialog } from './add_dialog.jsx';

export function PrintersPage() {
  const [dialog, setDialog] = useState(null); // { target } while open
  return (
    <div class="flex max-w-5xl flex-col gap-6">
      <DiscoverySection onAdd={(p) => setDialog({ target: p })} onAddManual={() => setDialog({ target: null })} />
      <ConfiguredSection />
      {dialog && <AddDialog target={dialog.target} onClose={() => setDialog(null)} />}
    </div>
  );
}
