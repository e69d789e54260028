// Rules of the account-side screens that are worth stating once and testing on their own: which
// subscription the account screens act on, what name they greet, which records a filter keeps and
// how money and ticket activity read.
import { EM_DASH, formatRelativeTime } from './format.js';

// The subscription the profile and settings act on: the first active one, else the first one.
// Not the one chosen for connecting.
export function mainSubscription(session) {
  const rows = session?.subscriptions ?? [];
  return rows.find((s) => s.status === 1) ?? rows[0] ?? null;
}

// New passwords need 8 characters, counted as the backend counts them (not UTF-16 units).
export const MIN_PASSWORD_LENGTH = 8;
export const tooShort = (password) => [...password].length < MIN_PASSWORD_LENGTH;

const filled = (text) => typeof text === 'string' && text.trim() !== '';

export function displayName(session) {
  const profile = session?.profile;
  if (filled(profile?.name)) return profile.name.trim();
  const parts = [profile?.first_name, profile?.last_name].filter((p) => typeof p === 'string' && p !== '');
  if (parts.length > 0) return parts.join(' ');
  if (session?.name) return session.name;
  return 'Guest';
}

export function displayEmail(session) {
  if (session?.profile) return session.profile.email;
  return session?.email || 'Not signed in';
}

// `amount` with two decimals and the unit after a blank; no unit, no blank.
export function formatMoney(amount, unit) {
  const value = Number(amount);
  if (amount === null || amount === undefined || !Number.isFinite(value)) return EM_DASH;
  return unit ? `${value.toFixed(2)} ${unit}` : value.toFixed(2);
}

export const NOTIFICATION_KINDS = ['all', 'error', 'success', 'info'];

export function filterNotifications(list, kind, query) {
  const needle = query.trim().toLowerCase();
  return list.filter(
    (n) =>
      (kind === 'all' || n.kind === kind) &&
      (needle === '' ||
        String(n.title ?? '')
          .toLowerCase()
          .includes(needle) ||
        String(n.message ?? '')
          .toLowerCase()
          .includes(needle)),
  );
}

export const INVOICE_FILTERS = [
  { value: 'all', label: 'All' },
  { value: '1', label: 'Active' },
  { value: '2', label: 'Expired' },
  { value: '4', label: 'Pending' },
];

export function filterInvoices(list, filter) {
  return filter === 'all' ? list : list.filter((invoice) => String(invoice.status) === filter);
}

export function ticketStatusClass(status) {
  if (status === 1) return 'status-answered';
  if (status === 2) return 'status-closed';
  return 'status-open';
}

// "2 replies · updated 3h ago"; a ticket never updated is "new". An update time that is not a date
// is left out rather than shown as a wrong age.
export function ticketActivity(ticket, nowMs = Date.now()) {
  const count = ticket.responses?.length ?? 0;
  const replies = `${count} ${count === 1 ? 'reply' : 'replies'}`;
  if (!ticket.updated_at) return `${replies} · new`;
  const at = Date.parse(ticket.updated_at);
  if (Number.isNaN(at)) return replies;
  return `${replies} · updated ${formatRelativeTime(Math.floor(at / 1000), nowMs)}`;
}
