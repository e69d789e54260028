import { describe, expect, it } from 'vitest';
import {
  displayEmail,
  displayName,
  filterInvoices,
  filterNotifications,
  formatMoney,
  mainSubscription,
  ticketActivity,
  ticketStatusClass,
  tooShort,
} from '../src/account.js';

describe('mainSubscription: the first active row, else the first, never the one chosen for connecting', () => {
  const sub = (id, status) => ({ id, status });
  it.each([
    [[], null],
    [[sub(1, 2), sub(2, 1), sub(3, 1)], 2],
    [[sub(1, 5), sub(2, 0)], 1],
  ])('%j -> %s', (rows, id) => {
    expect(mainSubscription({ subscriptions: rows })?.id ?? null).toBe(id);
  });
});

describe('displayName and displayEmail', () => {
  it.each([
    ['a trimmed profile name', { profile: { name: '  Alex M  ' }, name: 'X' }, 'Alex M'],
    ['first and last when the name is blank', { profile: { name: '   ', first_name: 'Alex', last_name: 'Morgan' } }, 'Alex Morgan'],
    ['only the non-empty part', { profile: { name: null, first_name: '', last_name: 'Morgan' } }, 'Morgan'],
    ['the account name without profile names', { profile: { name: '' }, name: 'A. Morgan' }, 'A. Morgan'],
    ['Guest without anything', { profile: null, name: '' }, 'Guest'],
  ])('%s', (_, session, name) => expect(displayName(session)).toBe(name));

  it.each([
    [{ profile: { email: 'p@example.com' }, email: 'a@example.com' }, 'p@example.com'],
    [{ profile: null, email: 'a@example.com' }, 'a@example.com'],
    [{ profile: null, email: null }, 'Not signed in'],
  ])('%j -> %s', (session, email) => expect(displayEmail(session)).toBe(email));
});

describe('formatMoney', () => {
  it.each([
    [5, '€', '5.00 €'],
    [49.9, 'USD', '49.90 USD'],
    [4.995, '', '5.00'],
    [null, '€', '—'],
    [Number.NaN, '€', '—'],
  ])('%s %j -> %s', (amount, unit, text) => expect(formatMoney(amount, unit)).toBe(text));
});

describe('filterNotifications: kind and trimmed, case-blind query together', () => {
  const list = [
    { id: 1, kind: 'error', title: 'VPN Error', message: 'Timed out.' },
    { id: 2, kind: 'success', title: 'Connected', message: 'Your vpn is up.' },
    { id: 3, kind: 'info', title: 'Disconnected', message: 'Closed.' },
    { id: 4, kind: 'warning', title: 'Odd kind', message: 'Still listed.' },
  ];
  it.each([
    ['all', '', [1, 2, 3, 4]],
    ['all', '  VPN ', [1, 2]],
    ['success', 'vpn', [2]],
    ['success', 'timed', []],
    ['info', '', [3]],
    ['all', 'odd', [4]],
    ['error', 'odd', []],
  ])('kind %s, query %j', (kind, query, ids) => {
    expect(filterNotifications(list, kind, query).map((n) => n.id)).toEqual(ids);
  });
});

describe('filterInvoices: a status written in decimal against the chip', () => {
  const list = [0, 1, 2, 3, 4, 5].map((status) => ({ id: status, status }));
  it.each([
    ['all', [0, 1, 2, 3, 4, 5]],
    ['1', [1]],
    ['2', [2]],
    ['4', [4]],
  ])('%s', (filter, ids) => expect(filterInvoices(list, filter).map((i) => i.id)).toEqual(ids));
});

describe('tickets', () => {
  const NOW = Date.parse('2025-03-05T12:00:00Z');
  it.each([
    [{ responses: [{}], updated_at: '2025-03-05T09:00:00Z' }, '1 reply · updated 3h ago'],
    [{ responses: [], updated_at: '2025-03-05T11:59:30Z' }, '0 replies · updated 30s ago'],
    [{ responses: [{}, {}], updated_at: '' }, '2 replies · new'],
    [{ updated_at: null }, '0 replies · new'],
    [{ responses: [], updated_at: 'yesterday-ish' }, '0 replies'],
  ])('activity of %j', (ticket, text) => expect(ticketActivity(ticket, NOW)).toBe(text));

  it.each([
    [1, 'status-answered'],
    [2, 'status-closed'],
    [0, 'status-open'],
    [7, 'status-open'],
  ])('status %s -> %s', (status, cls) => expect(ticketStatusClass(status)).toBe(cls));
});

describe('tooShort counts characters, not UTF-16 units', () => {
  it.each([
    ['1234567', true],
    ['12345678', false],
    ['123456😀', true],
    ['1234567😀', false],
  ])('%s', (password, short) => expect(tooShort(password)).toBe(short));
});
