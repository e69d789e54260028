import { act, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it } from 'vitest';
import { InvoicesPage, SupportPage } from '../src/screens/SupportPages.jsx';
import { appStore, useAppStore } from '../src/store.js';
import { installMockBridge } from '../src/mock/mockBridge.js';
import { deferred, errorReply } from './helpers.js';

let bridge;
const calls = (command) => bridge.calls.filter(([c]) => c === command).map(([, args]) => args);
const toasts = () => appStore.getState().toasts.map((t) => [t.kind, t.message]);
beforeEach(() => {
  appStore.reset();
  bridge = installMockBridge({ scenario: 'signedIn' });
  appStore.setState({ session: { signed_in: true, subscriptions: [] }, route: { name: 'invoices' } });
});

const invoice = (id, status, fields = {}) => ({
  id,
  order_no: `HL-${id}`,
  status,
  status_label: `Label ${status}`,
  package: 'VPN Premium',
  amount: 4.5,
  currency: { symbol: '€', code: 'EUR' },
  payment_method: 'Card',
  issued_at: '2025-03-05T10:00:00',
  paid_at: '2025-03-05T14:07:00',
  ...fields,
});

async function showInvoices(list) {
  if (list) bridge.respond('list_invoices', () => list);
  render(<InvoicesPage />);
  await waitFor(() => expect(screen.queryByText('Loading invoices…')).toBeNull());
}
const invoiceRows = () => screen.queryAllByRole('listitem');

describe('InvoicesPage', () => {
  it('draws each invoice with its fallbacks', async () => {
    await showInvoices([
      invoice(1, 1),
      invoice(2, 4, { order_no: '', package: null, paid_at: null, payment_method: null, status_label: null, currency: { symbol: null, code: 'USD' }, amount: 5 }),
      invoice(3, 9, { currency: null, issued_at: 'not a date' }),
    ]);
    const text = (row, selector) => [...row.querySelectorAll(selector)].map((e) => e.textContent);
    const [first, second, third] = invoiceRows();
    expect(text(first, 'p')).toEqual(['VPN Premium', '#HL-1 · 05 Mar 2025', 'Card · Paid 05 Mar 2025, 14:07']);
    expect(text(first, '.pill')).toEqual(['Label 1']);
    expect(first.querySelector('.pill')).toHaveClass('status-1');
    expect(text(first, '.invoice-amount')).toEqual(['4.50 €']);
    expect(text(second, 'p')).toEqual(['VPN subscription', '#2 · 05 Mar 2025', '—']);
    expect(text(second, '.pill')).toEqual(['Unknown']);
    expect(text(second, '.invoice-amount')).toEqual(['5.00 USD']);
    expect(text(third, '.invoice-amount')).toEqual(['4.50']);
    expect(text(third, 'p')[1]).toBe('#HL-3 · not a date');
  });

  it.each([
    ['All', [1, 2, 3, 4, 5, 6]],
    ['Active', [2]],
    ['Expired', [3]],
    ['Pending', [5]],
  ])('the chip %s shows %j', async (chip, ids) => {
    const user = userEvent.setup({ delay: null });
    await showInvoices([0, 1, 2, 3, 4, 5].map((status) => invoice(status + 1, status)));
    const group = screen.getByRole('group', { name: 'Filter invoices by status' });
    await user.click(within(group).getByRole('button', { name: chip }));
    expect(within(group).getByRole('button', { pressed: true })).toHaveTextContent(chip);
    expect(invoiceRows().map((li) => li.querySelector('.invoice-meta').textContent.split(' ')[0])).toEqual(
      ids.map((id) => `#HL-${id}`),
    );
  });

  it.each([
    [[], 'All', 'No invoices yet. They appear here after your first order.'],
    [[invoice(1, 1)], 'Pending', 'No invoices match this filter.'],
  ])('empty notes', async (list, chip, note) => {
    const user = userEvent.setup({ delay: null });
    await showInvoices(list);
    await user.click(screen.getByRole('button', { name: chip }));
    expect(screen.getByText(note)).toBeInTheDocument();
  });

  it('while one PDF is saved every button waits; it reveals the file and toasts, and a failure is a toast', async () => {
    const user = userEvent.setup({ delay: null });
    await showInvoices([invoice(1, 1), invoice(2, 2)]);
    const answer = deferred();
    bridge.respond('download_invoice', () => answer.promise);
    const [first, second] = invoiceRows().map((row) => within(row).getByRole('button'));
    await user.click(second);
    expect(calls('download_invoice')).toEqual([{ orderId: 2 }]);
    expect([first.textContent, first.disabled, second.textContent, second.disabled]).toEqual(['PDF', true, 'Saving…', true]);
    await act(async () => answer.resolve('/home/alex/Downloads/Harrowlyne/HL-2.pdf'));
    expect(calls('plugin:opener|reveal_item_in_dir')).toEqual([{ paths: ['/home/alex/Downloads/Harrowlyne/HL-2.pdf'] }]);
    expect(toasts()).toEqual([['info', 'Invoice saved to your Downloads folder.']]);
    expect([first.disabled, second.disabled, second.textContent]).toEqual([false, false, 'PDF']);

    act(() => appStore.setState({ toasts: [] }));
    bridge.respond('plugin:opener|reveal_item_in_dir', () => {
      throw new Error('no file manager');
    });
    await user.click(first);
    await waitFor(() => expect(toasts()).toEqual([['info', 'Invoice saved to your Downloads folder.']]));
    expect(calls('plugin:opener|reveal_item_in_dir')).toHaveLength(2);

    act(() => appStore.setState({ toasts: [] }));
    bridge.respond('download_invoice', () => {
      throw errorReply('io', 'Could not write the invoice file.');
    });
    await user.click(first);
    await waitFor(() => expect(toasts()).toEqual([['error', 'Could not write the invoice file.']]));
    expect(first).toBeEnabled();
  });

  it('says it is loading, then shows a failed load with a retry; the list the store had stays', async () => {
    const user = userEvent.setup({ delay: null });
    const answer = deferred();
    bridge.respond('list_invoices', () => answer.promise);
    render(<InvoicesPage />);
    expect(screen.getByText('Loading invoices…')).toBeInTheDocument();
    expect(screen.queryByText(/No invoices yet/)).toBeNull();
    await act(async () => answer.reject(errorReply('network', 'Could not reach the service.')));
    expect(screen.getByRole('alert')).toHaveTextContent('Could not load your invoices. Could not reach the service.');
    expect(screen.queryByText(/No invoices yet/)).toBeNull();
    expect(appStore.getState().error).toBe('Could not reach the service.');

    bridge.respond('list_invoices', () => [invoice(1, 1)]);
    await user.click(screen.getByRole('button', { name: 'Try again' }));
    await waitFor(() => expect(invoiceRows()).toHaveLength(1));
    expect(screen.queryByRole('alert')).toBeNull();

    bridge.respond('list_invoices', () => {
      throw errorReply('network', 'Still offline.');
    });
    await user.click(screen.getByRole('button', { name: 'Go back' }));
    expect(appStore.getState().route).toBeNull();
  });
});

const ticket = (id, fields = {}) => ({
  id,
  title: `Ticket ${id}`,
  message: `First line\nsecond line of ${id}`,
  status: 0,
  status_label: 'Open',
  created_at: '2025-03-05T10:00:00Z',
  updated_at: '',
  responses: [],
  ...fields,
});

// The page as the root places it: the route's ticket id, and opening a ticket pushes its route.
function Routed() {
  const route = useAppStore((s) => s.route);
  const pushRoute = useAppStore((s) => s.pushRoute);
  return (
    <SupportPage
      ticketId={route?.name === 'ticket' ? route.ticketId : null}
      onOpenTicket={(id) => pushRoute({ name: 'ticket', ticketId: id })}
    />
  );
}

function showSupport(ticketId = null, list) {
  if (list) bridge.respond('list_tickets', () => list);
  appStore.setState({ route: ticketId === null ? { name: 'support' } : { name: 'ticket', ticketId } });
  render(<Routed />);
}

describe('SupportPage list', () => {
  it('lists tickets with their activity and status once, and a ticket opens its thread', async () => {
    const user = userEvent.setup({ delay: null });
    showSupport(null, [
      ticket(1, { status: 1, status_label: 'Answered', responses: [{ id: 1, from: 'admin', message: 'Hi' }], updated_at: new Date(Date.now() - 3600 * 1000 - 5000).toISOString() }),
      ticket(2, { status: 2, status_label: '' }),
    ]);
    const buttons = await screen.findAllByRole('button', { name: /Ticket \d/ });
    expect(buttons.map((b) => b.textContent)).toEqual([
      'Ticket 11 reply · updated 1h agoAnswered',
      'Ticket 20 replies · newOpen',
    ]);
    expect(buttons.map((b) => b.querySelector('.pill').className)).toEqual(['pill status-answered', 'pill status-closed']);
    await user.click(buttons[1]);
    expect(await screen.findByRole('heading', { level: 1, name: 'Ticket 2' })).toBeInTheDocument();
    expect(calls('list_tickets')).toHaveLength(1);
    expect(calls('get_ticket')).toEqual([{ ticketId: 2 }]);
  });

  it('shows the empty note, or a failed load with a retry', async () => {
    const user = userEvent.setup({ delay: null });
    bridge.respond('list_tickets', () => {
      throw errorReply('network', 'Could not reach the service.');
    });
    showSupport();
    expect(await screen.findByRole('alert')).toHaveTextContent('Could not load your tickets. Could not reach the service.');
    expect(screen.queryByText(/No tickets yet/)).toBeNull();
    bridge.respond('list_tickets', () => []);
    await user.click(screen.getByRole('button', { name: 'Try again' }));
    expect(await screen.findByText('No tickets yet. Open one if you need help.')).toBeInTheDocument();
  });
});

describe('NewTicketModal', () => {
  it('needs a subject and a message, cuts the subject at 200, and opens the new thread', async () => {
    const user = userEvent.setup({ delay: null });
    showSupport(null, []);
    await user.click(await screen.findByRole('button', { name: 'New ticket' }));
    const dialog = screen.getByRole('dialog', { name: 'New support ticket' });
    await waitFor(() => expect(within(dialog).getByRole('button', { name: 'Close dialog' })).toHaveFocus());
    const subject = within(dialog).getByLabelText('Subject');
    const message = within(dialog).getByLabelText('Message');
    const submit = within(dialog).getByRole('button', { name: 'Submit ticket' });
    expect(subject).toHaveAttribute('maxLength', '200');
    expect(message).toHaveAttribute('maxLength', '3000');
    await user.type(subject, '   ');
    await user.type(message, 'Help');
    expect(submit).toBeDisabled();
    await user.clear(subject);
    await user.click(subject);
    await user.paste('s'.repeat(250));
    expect(subject.value).toHaveLength(200);

    bridge.respond('create_ticket', () => {
      throw errorReply('invalid_input', 'Add a subject and a message.');
    });
    await user.click(submit);
    expect(await within(dialog).findByRole('alert')).toHaveTextContent('Add a subject and a message.');
    expect(message).toHaveValue('Help');

    bridge.respond('create_ticket', ({ title, message: text }) => ticket(99, { title: 'New one', message: text, subjectSent: title }));
    bridge.respond('get_ticket', () => ticket(99, { title: 'New one' }));
    await user.click(submit);
    expect(calls('create_ticket').at(-1)).toEqual({ title: 's'.repeat(200), message: 'Help' });
    expect(await screen.findByRole('heading', { level: 1, name: 'New one' })).toBeInTheDocument();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(screen.getByText('No replies yet. Support will respond by email.')).toBeInTheDocument();
  });
});

describe('TicketView', () => {
  it('shows the opening message and the conversation by author, and sends a trimmed reply', async () => {
    const user = userEvent.setup({ delay: null });
    const thread = ticket(5, {
      status_label: 'Answered',
      responses: [
        { id: 1, from: 'admin', message: 'We are on it.', created_at: '2025-03-05T11:00:00' },
        { id: 2, from: 'customer', message: 'Thanks', created_at: '2025-03-05T12:00:00' },
      ],
    });
    showSupport(5, [thread]);
    expect(await screen.findByText('Answered')).toHaveClass('page-subtitle');
    const conversation = screen.getByRole('region', { name: 'Conversation' });
    expect(
      within(conversation)
        .getAllByRole('listitem')
        .map((li) => [li.className, li.querySelector('.ticket-author').textContent]),
    ).toEqual([
      ['ticket-response from-admin', 'Support05 Mar 2025, 11:00'],
      ['ticket-response from-customer', 'You05 Mar 2025, 12:00'],
    ]);
    expect(screen.getByText(/First line/).textContent).toBe('First line\nsecond line of 5');

    const reply = screen.getByLabelText('Reply');
    const send = screen.getByRole('button', { name: 'Send reply' });
    expect(reply).toHaveAttribute('maxLength', '3000');
    await user.type(reply, '   ');
    expect(send).toBeDisabled();
    await user.type(reply, 'It works now.  ');
    bridge.respond('reply_ticket', () => {
      throw errorReply('network', 'Could not reach the service.');
    });
    await user.click(send);
    expect(await screen.findByRole('alert')).toHaveTextContent('Could not reach the service.');
    expect(reply).toHaveValue('   It works now.  ');

    const answer = deferred();
    bridge.respond('reply_ticket', () => answer.promise);
    await user.click(send);
    expect(calls('reply_ticket').at(-1)).toEqual({ ticketId: 5, message: 'It works now.' });
    expect(screen.getByRole('button', { name: 'Sending…' })).toBeDisabled();
    await act(async () =>
      answer.resolve({ ...thread, responses: [...thread.responses, { id: 3, from: 'customer', message: 'It works now.' }] }),
    );
    expect(reply).toHaveValue('');
    expect(within(conversation).getAllByRole('listitem')).toHaveLength(3);
  });

  it('a closed ticket has no reply box', async () => {
    showSupport(6, [ticket(6, { status: 2, status_label: 'Closed' })]);
    expect(await screen.findByText('This ticket is closed.')).toBeInTheDocument();
    expect(screen.queryByLabelText('Reply')).toBeNull();
    expect(screen.getByText('No replies yet. Support will respond by email.')).toBeInTheDocument();
  });

  it('a ticket that is not in the list yet shows its load, or the failure with a retry', async () => {
    const user = userEvent.setup({ delay: null });
    let answer = deferred();
    bridge.respond('get_ticket', () => answer.promise);
    showSupport(8, []);
    expect(screen.getByRole('heading', { level: 1, name: 'Ticket' })).toBeInTheDocument();
    expect(screen.getByText('Loading ticket…')).toBeInTheDocument();
    await act(async () => answer.reject(errorReply('api', 'The service answered 404: Ticket not found.')));
    expect(screen.getByRole('alert')).toHaveTextContent('Could not load this ticket. The service answered 404: Ticket not found.');
    answer = deferred();
    await user.click(screen.getByRole('button', { name: 'Try again' }));
    expect(screen.getByText('Loading ticket…')).toBeInTheDocument();
    await act(async () => answer.resolve(ticket(8, { title: 'Found' })));
    expect(screen.getByRole('heading', { level: 1, name: 'Found' })).toBeInTheDocument();
    expect(appStore.getState().tickets.map((t) => t.id)).toEqual([8]);
  });

  it('a failed refresh of a listed ticket shows in the reply panel', async () => {
    bridge.respond('get_ticket', () => {
      throw errorReply('network', 'Could not reach the service.');
    });
    showSupport(9, [ticket(9)]);
    const alert = await screen.findByRole('alert');
    expect(alert).toHaveTextContent('Could not reach the service.');
    expect(alert.closest('.ticket-reply')).not.toBeNull();
  });
});
