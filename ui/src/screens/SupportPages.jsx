// Stand-ins until the invoices and support pages are built on this foundation.
import { PageHeader } from '../components/widgets.jsx';
import { useAppStore } from '../store.js';

export function InvoicesPage() {
  const popRoute = useAppStore((s) => s.popRoute);
  return (
    <div className="page">
      <PageHeader title="Invoices" onBack={popRoute} />
    </div>
  );
}

export function SupportPage({ ticketId }) {
  const popRoute = useAppStore((s) => s.popRoute);
  return (
    <div className="page">
      <PageHeader title={ticketId === null ? 'Support' : `Ticket #${ticketId}`} onBack={popRoute} />
    </div>
  );
}
