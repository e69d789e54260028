import { act, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { NotificationsScreen } from '../src/screens/NotificationsScreen.jsx';
import { appStore } from '../src/store.js';
import { installMockBridge } from '../src/mock/mockBridge.js';
import { errorReply } from './helpers.js';

const now = () => Math.floor(Date.now() / 1000);
const note = (id, kind, title, fields = {}) => ({
  id,
  kind,
  title,
  message: `${title} message`,
  created_at: now() - 30,
  read: false,
  ...fields,
});

let bridge;
afterEach(() => vi.useRealTimers());
beforeEach(() => {
  appStore.reset();
  bridge = installMockBridge({ scenario: 'signedIn' });
});

function show(notifications) {
  appStore.setState({ notifications });
  render(<NotificationsScreen />);
}

const button = (name) => screen.getByRole('button', { name });
const cards = () => screen.queryAllByRole('listitem').map((li) => within(li).getByText(/./, { selector: '.notify-title' }).textContent);

describe('ages', () => {
  it('move on while the tab is open, though the list does not change', () => {
    vi.useFakeTimers({ now: new Date('2025-03-05T12:00:00Z') });
    const list = [note(1, 'info', 'A', { created_at: now() - 5 })];
    show(list);
    const first = screen.getByText('5s ago').firstChild;
    act(() => vi.advanceTimersByTime(1000));
    // A new text node, not the old one edited: an edit keeps WebKitGTK's display link running.
    expect(screen.getByText('6s ago').firstChild).not.toBe(first);
    expect(first.data).toBe('5s ago');
    act(() => vi.advanceTimersByTime(119_000));
    expect(appStore.getState().notifications).toBe(list);
    expect(screen.getByText('2m ago')).toBeInTheDocument();
  });
});

describe('header', () => {
  it.each([
    ['two unread', [note(1, 'info', 'A'), note(2, 'error', 'B'), note(3, 'info', 'C', { read: true })], '2 unread', false, false],
    ['all read', [note(1, 'info', 'A', { read: true })], null, true, false],
    ['none', [], null, true, true],
  ])('%s', (_, list, subtitle, markDisabled, clearDisabled) => {
    show(list);
    const header = screen.getByRole('banner');
    if (subtitle) expect(within(header).getByText(subtitle)).toBeInTheDocument();
    else expect(header.querySelector('.page-subtitle')).toBeNull();
    expect(button('Mark all read').disabled).toBe(markDisabled);
    expect(button('Clear all').disabled).toBe(clearDisabled);
    if (list.length === 0) expect(screen.getByText('No notifications yet.')).toBeInTheDocument();
  });
});

describe('search and filter', () => {
  it('apply together; the note tells an empty list from one the filters empty', async () => {
    const user = userEvent.setup({ delay: null });
    show([
      note(1, 'error', 'VPN Error', { message: 'The VPN timed out.' }),
      note(2, 'success', 'Connected', { message: 'Frankfurt is up.' }),
      note(3, 'warning', 'Odd kind', { message: 'Shown under All only.' }),
    ]);
    await user.type(screen.getByRole('searchbox', { name: 'Search notifications' }), '  vpn ');
    expect(cards()).toEqual(['VPN Error']);

    const filter = button('Filter');
    expect(filter).toHaveAttribute('aria-expanded', 'false');
    await user.click(filter);
    expect(filter).toHaveAttribute('aria-expanded', 'true');
    const group = screen.getByRole('group', { name: 'Filter by type' });
    expect(filter).toHaveAttribute('aria-controls', group.id);
    expect(within(group).getAllByRole('button').map((b) => [b.textContent, b.getAttribute('aria-pressed')])).toEqual([
      ['All', 'true'],
      ['Error', 'false'],
      ['Success', 'false'],
      ['Info', 'false'],
    ]);
    await user.click(within(group).getByRole('button', { name: 'Success' }));
    expect(screen.queryByRole('group', { name: 'Filter by type' })).toBeNull();
    expect(button('Filter: success')).toHaveAttribute('aria-expanded', 'false');
    expect(screen.getByText('No notifications match these filters.')).toBeInTheDocument();

    await user.click(button('Filter: success'));
    expect(screen.getByRole('button', { name: 'Success', pressed: true })).toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: 'Info' }));
    await user.clear(screen.getByRole('searchbox'));
    expect(cards()).toEqual([]);
    await user.click(button('Filter: info'));
    await user.click(screen.getByRole('button', { name: 'All' }));
    expect(cards()).toEqual(['VPN Error', 'Connected', 'Odd kind']);
  });
});

describe('cards', () => {
  it('show the kind badge, the age and the read state', () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(1_750_000_000_000);
    show([
      note(1, 'error', 'E', { created_at: now() - 59 }),
      note(2, 'success', 'S', { created_at: now() - 60, read: true }),
      note(3, 'info', 'I', { created_at: now() + 500 }),
      note(4, 'warning', 'W', { created_at: now() - 2 * 86400 }),
    ]);
    const items = screen.getAllByRole('listitem');
    expect(items.map((li) => li.querySelector('.notify-badge').className.split(' ')[1])).toEqual([
      'notify-badge-error',
      'notify-badge-success',
      'notify-badge-info',
      'notify-badge-info',
    ]);
    expect(items.map((li) => li.querySelector('.notify-age').textContent)).toEqual(['59s ago', '1m ago', '0s ago', '2d ago']);
    expect(items.map((li) => li.classList.contains('is-read'))).toEqual([false, true, false, false]);
  });
});

describe('actions replace the list with the backend answer; a failure is a toast and changes nothing', () => {
  it.each([
    ['Mark all read', 'mark_notifications_read', {}, (list) => list.every((n) => n.read)],
    ['Clear all', 'clear_notifications', {}, (list) => list.length === 0],
    ['Dismiss notification: Second', 'dismiss_notification', { notificationId: 2 }, (list) => list.map((n) => n.id).join() === '1'],
  ])('%s', async (name, command, args, check) => {
    const user = userEvent.setup({ delay: null });
    const list = [note(1, 'info', 'First'), note(2, 'error', 'Second')];
    bridge.respond('notifications', () => list);
    show(list);
    await act(async () => {});
    bridge.respond('mark_notifications_read', () => list.map((n) => ({ ...n, read: true })));
    bridge.respond('clear_notifications', () => []);
    bridge.respond('dismiss_notification', ({ notificationId }) => list.filter((n) => n.id !== notificationId));
    await user.click(button(name));
    expect(bridge.calls.at(-1)).toEqual([command, args]);
    await waitFor(() => expect(check(appStore.getState().notifications)).toBe(true));

    act(() => appStore.setState({ notifications: list }));
    bridge.respond(command, () => {
      throw errorReply('io', 'Could not save the state file.');
    });
    await user.click(button(name));
    await waitFor(() => expect(appStore.getState().toasts).toHaveLength(1));
    expect(appStore.getState().notifications).toBe(list);
    expect(appStore.getState().toasts.map((t) => [t.kind, t.message])).toEqual([['error', 'Could not save the state file.']]);
  });
});
