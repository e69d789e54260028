// The overlay pages of the account: invoices (list, filter, save as PDF) and support (ticket list,
// one ticket's thread with replies, a new ticket).
import { useCallback, useEffect, useState } from 'react';
import { useAppStore } from '../store.js';
import { errorText } from '../bridge.js';
import { INVOICE_FILTERS, filterInvoices, formatMoney, ticketActivity, ticketStatusClass } from '../account.js';
import { EM_DASH, formatDate, formatDateTime } from '../format.js';
import { Modal, PageHeader, Spinner } from '../components/widgets.jsx';
import { LoadError } from '../components/LoadError.jsx';
import { ChatIcon, ChevronRightIcon, DownloadIcon } from '../components/icons.jsx';
import { DialogFooter, ErrorText, TextField, useRequest } from './AccountFields.jsx';

// Runs a list's load when the page appears and says whether it is still running, so the page can
// tell "nothing yet" from "nothing at all".
function useLoad(load) {
  const [loading, setLoading] = useState(true);
  const run = useCallback(async () => {
    setLoading(true);
    try {
      await load();
    } finally {
      setLoading(false);
    }
  }, [load]);
  useEffect(() => {
    run();
  }, [run]);
  return [loading, run];
}

function LoadingNote({ children }) {
  return (
    <p className="empty-note">
      <Spinner />
      {children}
    </p>
  );
}

function InvoiceRow({ invoice, saving, disabled, onSave }) {
  const unit = invoice.currency?.symbol || invoice.currency?.code || '';
  // A date the service sent in a form that does not read as one is left out with its separator.
  const issued = formatDate(invoice.issued_at);
  return (
    <li className="invoice-row">
      <div className="invoice-info">
        <p className="invoice-package">{invoice.package || 'VPN subscription'}</p>
        <p className="invoice-meta">
          #{invoice.order_no || invoice.id}
          {issued && ` · ${issued}`}
        </p>
        <p className="invoice-meta">
          {invoice.payment_method || EM_DASH}
          {invoice.paid_at ? ` · Paid ${formatDateTime(invoice.paid_at)}` : ''}
        </p>
      </div>
      <span className={`pill invoice-status status-${invoice.status}`}>{invoice.status_label || 'Unknown'}</span>
      <span className="invoice-amount">{formatMoney(invoice.amount, unit)}</span>
      <button type="button" className="btn-outline invoice-download" disabled={disabled} onClick={onSave}>
        <DownloadIcon size={16} />
        {saving ? 'Saving…' : 'PDF'}
      </button>
    </li>
  );
}

export function InvoicesPage() {
  const invoices = useAppStore((s) => s.invoices);
  const loadError = useAppStore((s) => s.invoicesError);
  const loadInvoices = useAppStore((s) => s.loadInvoices);
  const downloadInvoice = useAppStore((s) => s.downloadInvoice);
  const popRoute = useAppStore((s) => s.popRoute);
  const [filter, setFilter] = useState('all');
  const [savingId, setSavingId] = useState(null);
  const [loading, reload] = useLoad(loadInvoices);

  const save = async (id) => {
    setSavingId(id);
    try {
      await downloadInvoice(id);
    } finally {
      setSavingId(null);
    }
  };

  const shown = filterInvoices(invoices, filter);
  const failed = !loading && loadError;
  let body;
  if (loading && invoices.length === 0) body = <LoadingNote>Loading invoices…</LoadingNote>;
  else if (failed && invoices.length === 0) body = null;
  else if (shown.length === 0) {
    body = (
      <p className="empty-note">
        {invoices.length === 0 ? 'No invoices yet. They appear here after your first order.' : 'No invoices match this filter.'}
      </p>
    );
  } else {
    body = (
      <ul className="invoice-list">
        {shown.map((invoice) => (
          <InvoiceRow
            key={invoice.id}
            invoice={invoice}
            saving={savingId === invoice.id}
            disabled={savingId !== null}
            onSave={() => save(invoice.id)}
          />
        ))}
      </ul>
    );
  }

  return (
    <div className="page">
      <PageHeader title="Invoices" onBack={popRoute} />
      <div className="chip-group" role="group" aria-label="Filter invoices by status">
        {INVOICE_FILTERS.map(({ value, label }) => (
          <button
            key={value}
            type="button"
            className="chip chip-toggle"
            aria-pressed={filter === value}
            onClick={() => setFilter(value)}
          >
            {label}
          </button>
        ))}
      </div>
      {failed && <LoadError message={`Could not load your invoices. ${loadError}`} onRetry={reload} />}
      {body}
    </div>
  );
}

export function NewTicketModal({ onClose, onCreated }) {
  const createTicket = useAppStore((s) => s.createTicket);
  const [subject, setSubject] = useState('');
  const [message, setMessage] = useState('');
  const { error, running, submit } = useRequest(async () => {
    onCreated(await createTicket(subject.trim(), message.trim()));
    onClose();
  });
  const disabled = running || subject.trim() === '' || message.trim() === '';

  return (
    <Modal
      title="New support ticket"
      description="Describe the issue and we'll get back to you by email."
      onClose={onClose}
      footer={
        <DialogFooter
          onClose={onClose}
          label="Submit ticket"
          runningLabel="Submitting…"
          running={running}
          disabled={disabled}
          onSubmit={submit}
        />
      }
    >
      <div className="form-stack">
        <TextField id="ticket-subject" label="Subject" maxLength={200} autoFocus value={subject} onChange={setSubject} />
        <TextField
          id="ticket-message"
          label="Message"
          multiline
          rows={6}
          maxLength={3000}
          placeholder="Include what you were doing and any error you saw."
          value={message}
          onChange={setMessage}
        />
        <ErrorText error={error} />
      </div>
    </Modal>
  );
}

function TicketMessage({ author, at, text, className }) {
  return (
    <div className={className}>
      <p className="ticket-author">
        <span>{author}</span>
        <span className="ticket-time">{formatDateTime(at)}</span>
      </p>
      <p className="ticket-text">{text}</p>
    </div>
  );
}

export function TicketView({ ticketId, onBack }) {
  const ticket = useAppStore((s) => s.tickets.find((t) => t.id === ticketId));
  const loadTicket = useAppStore((s) => s.loadTicket);
  const replyTicket = useAppStore((s) => s.replyTicket);
  const [reply, setReply] = useState('');
  const [attempt, setAttempt] = useState(0);
  const { error, setError, running: sending, submit: send } = useRequest(async () => {
    await replyTicket(ticketId, reply.trim());
    setReply('');
  });

  useEffect(() => {
    let current = true;
    loadTicket(ticketId).catch((err) => {
      if (current) setError(errorText(err));
    });
    return () => {
      current = false;
    };
  }, [ticketId, attempt, loadTicket, setError]);

  const retry = () => {
    setError(null);
    setAttempt((n) => n + 1);
  };

  return (
    <div className="page ticket-page">
      <PageHeader title={ticket?.title ?? 'Ticket'} subtitle={ticket?.status_label || undefined} onBack={onBack} />
      {!ticket &&
        (error ? (
          <LoadError message={`Could not load this ticket. ${error}`} onRetry={retry} />
        ) : (
          <LoadingNote>Loading ticket…</LoadingNote>
        ))}
      {ticket && (
        <>
          <section className="panel">
            <TicketMessage className="ticket-opening" author="You" at={ticket.created_at} text={ticket.message} />
          </section>
          {ticket.responses?.length > 0 ? (
            <section className="panel" aria-label="Conversation">
              <ol className="ticket-thread">
                {ticket.responses.map((r) => (
                  <li key={r.id} className={r.from === 'admin' ? 'ticket-response from-admin' : 'ticket-response from-customer'}>
                    <TicketMessage author={r.from === 'admin' ? 'Support' : 'You'} at={r.created_at} text={r.message} />
                  </li>
                ))}
              </ol>
            </section>
          ) : (
            <p className="empty-note">No replies yet. Support will respond by email.</p>
          )}
          {ticket.status === 2 ? (
            <>
              <p className="empty-note" aria-live="polite">
                This ticket is closed.
              </p>
              <ErrorText error={error} />
            </>
          ) : (
            <section className="panel ticket-reply">
              <TextField
                id="ticket-reply"
                label="Reply"
                multiline
                rows={4}
                maxLength={3000}
                value={reply}
                onChange={setReply}
              />
              <ErrorText error={error} />
              <button type="button" className="btn-primary btn-inline" disabled={sending || reply.trim() === ''} onClick={send}>
                {sending ? 'Sending…' : 'Send reply'}
              </button>
            </section>
          )}
        </>
      )}
    </div>
  );
}

function TicketRow({ ticket, onOpen }) {
  return (
    <li>
      <button type="button" className="ticket-row" onClick={onOpen}>
        <span className="ticket-summary">
          <span className="ticket-title">{ticket.title}</span>
          <span className="ticket-meta">{ticketActivity(ticket)}</span>
        </span>
        <span className={`pill ${ticketStatusClass(ticket.status)}`}>{ticket.status_label || 'Open'}</span>
        <ChevronRightIcon />
      </button>
    </li>
  );
}

export function SupportPage({ ticketId, onOpenTicket }) {
  const tickets = useAppStore((s) => s.tickets);
  const loadError = useAppStore((s) => s.ticketsError);
  const loadTickets = useAppStore((s) => s.loadTickets);
  const popRoute = useAppStore((s) => s.popRoute);
  const [creating, setCreating] = useState(false);
  // Loaded once while the overlay lasts; moving between the list and a ticket does not reload.
  const [loading, reload] = useLoad(loadTickets);

  if (ticketId !== null && ticketId !== undefined) {
    return <TicketView key={ticketId} ticketId={ticketId} onBack={popRoute} />;
  }

  const failed = !loading && loadError;
  let body;
  if (loading && tickets.length === 0) body = <LoadingNote>Loading tickets…</LoadingNote>;
  else if (failed && tickets.length === 0) body = null;
  else if (tickets.length === 0) {
    body = (
      <p className="empty-note">
        <ChatIcon />
        No tickets yet. Open one if you need help.
      </p>
    );
  } else {
    body = (
      <ul className="ticket-list">
        {tickets.map((t) => (
          <TicketRow key={t.id} ticket={t} onOpen={() => onOpenTicket(t.id)} />
        ))}
      </ul>
    );
  }

  return (
    <div className="page">
      <PageHeader
        title="Support"
        onBack={popRoute}
        action={
          <button type="button" className="btn-pill" onClick={() => setCreating(true)}>
            New ticket
          </button>
        }
      />
      {failed && <LoadError message={`Could not load your tickets. ${loadError}`} onRetry={reload} />}
      {body}
      {creating && <NewTicketModal onClose={() => setCreating(false)} onCreated={onOpenTicket} />}
    </div>
  );
}
