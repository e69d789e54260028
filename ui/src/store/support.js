// Notifications, invoices and support tickets.
import { errorText } from '../bridge.js';
import { sameJson } from './core.js';

export function supportConcern(core) {
  const { api, get, set, ticket, renew, accept, sameAccount, load, toast } = core;

  const actions = {
    // A failure is ignored: the next poll tries again.
    loadNotifications: () =>
      load('notifications', () => api.notifications(), (answer) => (state) =>
        sameJson(answer, state.notifications) ? state : { notifications: answer },
      ),

    async refreshNotifications() {
      return get().loadNotifications();
    },

    async markAllRead() {
      const t = ticket('notifications');
      try {
        const notifications = await api.markAllRead();
        if (accept(renew(t))) set({ notifications });
      } catch (err) {
        toast(err);
      }
    },

    async clearNotifications() {
      const t = ticket('notifications');
      try {
        const notifications = await api.clearNotifications();
        if (accept(renew(t))) set({ notifications });
      } catch (err) {
        toast(err);
      }
    },

    async dismissNotification(notificationId) {
      const t = ticket('notifications');
      try {
        const notifications = await api.dismissNotification(notificationId);
        if (accept(renew(t))) set({ notifications });
      } catch (err) {
        toast(err);
      }
    },

    loadInvoices: () =>
      load(
        'invoices',
        () => api.invoices(),
        (invoices) => ({ invoices, invoicesError: null }),
        (err) => set({ error: errorText(err), invoicesError: errorText(err) }),
      ),

    async downloadInvoice(orderId) {
      let path;
      try {
        path = await api.downloadInvoice(orderId);
      } catch (err) {
        toast(err);
        return;
      }
      get().notifyInfo('Invoice saved to your Downloads folder.');
      try {
        await api.revealPath(path);
      } catch {
        // Showing the file is a courtesy; the invoice is saved either way.
      }
    },

    loadTickets: () =>
      load(
        'tickets',
        () => api.tickets(),
        (tickets) => ({ tickets, ticketsError: null }),
        (err) => set({ error: errorText(err), ticketsError: errorText(err) }),
      ),

    async loadTicket(ticketId) {
      const t = ticket('tickets');
      const found = await api.ticket(ticketId);
      if (sameAccount(t)) {
        set((state) =>
          state.tickets.some((x) => x.id === found.id)
            ? { tickets: state.tickets.map((x) => (x.id === found.id ? found : x)) }
            : { tickets: [found, ...state.tickets] },
        );
      }
      return found;
    },

    async createTicket(title, message) {
      const t = ticket('tickets');
      const created = await api.createTicket(title, message);
      if (sameAccount(t)) set((state) => ({ tickets: [created, ...state.tickets] }));
      return created.id;
    },

    async replyTicket(ticketId, message) {
      const t = ticket('tickets');
      const answer = await api.replyTicket(ticketId, message);
      if (sameAccount(t)) {
        set((state) => ({ tickets: state.tickets.map((x) => (x.id === answer.id ? answer : x)) }));
      }
      return answer;
    },
  };

  const reset = () => {
    // Nothing of its own to forget.
  };
  return { actions, reset };
}
