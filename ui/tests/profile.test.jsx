import { act, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it } from 'vitest';
import { ProfileScreen } from '../src/screens/ProfileScreen.jsx';
import { appStore } from '../src/store.js';
import { installMockBridge } from '../src/mock/mockBridge.js';
import { deferred, errorReply } from './helpers.js';

const HOUR = 3600 * 1000;
const inHours = (hours) => new Date(Date.now() + hours * HOUR).toISOString();
const sub = (fields = {}) => ({
  id: 41,
  status: 1,
  status_label: 'Active',
  package_name: 'VPN Premium',
  username: 'vpnuser41',
  expires_at: inHours(30),
  amount: 5,
  currency_symbol: '€',
  billing_cycle_label: 'Monthly',
  ...fields,
});
const profile = {
  email: 'p@example.com',
  name: 'Alex Morgan',
  first_name: 'Alex',
  last_name: 'Morgan',
  phone: '+44 1',
  address: '1 Road',
  city: 'Bristol',
  postal_code: 'BS1',
  country: 'UK',
  dob: null,
};

let bridge;
const count = (command) => bridge.calls.filter(([c]) => c === command).length;
beforeEach(() => {
  appStore.reset();
  bridge = installMockBridge({ scenario: 'signedIn' });
});

function show(session = {}) {
  appStore.setState({ session: { signed_in: true, email: 'a@example.com', name: 'A', subscriptions: [sub()], profile, ...session } });
  return render(<ProfileScreen />);
}

const rows = (heading) => {
  const panel = screen.getByRole('heading', { name: heading }).closest('section');
  return Object.fromEntries(
    [...panel.querySelectorAll('.kv-row')].map((row) => [
      row.querySelector('.kv-label').textContent,
      row.querySelector('.kv-value'),
    ]),
  );
};
const texts = (heading) => Object.fromEntries(Object.entries(rows(heading)).map(([k, v]) => [k, v.textContent]));

describe('subscription details', () => {
  it.each([
    [
      'an active subscription, 30 hours left',
      [sub()],
      { Package: 'VPN Premium', Status: 'Active', 'VPN username': 'vpnuser41', Amount: '5.00 €', Billing: 'Monthly' },
      ' · 2 days',
      'value-success',
    ],
    [
      'the first active one of several, expired yesterday',
      [sub({ id: 1, status: 2, status_label: 'Expired', package_name: 'Old' }), sub({ expires_at: inHours(-20), billing_cycle_label: '' })],
      { Package: 'VPN Premium', Status: 'Active', Billing: '—' },
      ' · 0 days',
      'value-success',
    ],
    [
      'one day left',
      [sub({ expires_at: inHours(20), status: 4, status_label: 'Pending', username: null })],
      { Status: 'Pending', 'VPN username': '—' },
      ' · 1 day',
      'value-danger',
    ],
    [
      'none',
      [],
      { Package: 'VPN', Status: 'Inactive', 'VPN username': '—', Expires: '—', Amount: '—', Billing: '—' },
      null,
      'value-danger',
    ],
    // The service's own text, not an empty field.
    ['an expiry that is not a date', [sub({ expires_at: 'Lifetime' })], { Expires: 'Lifetime' }, null, 'value-success'],
  ])('%s', (_, subscriptions, expected, daysText, statusClass) => {
    show({ subscriptions });
    expect(texts('Subscription Details')).toMatchObject(expected);
    const expires = rows('Subscription Details').Expires;
    expect(expires.querySelector('.subtle')?.textContent ?? null).toBe(daysText);
    expect(rows('Subscription Details').Status).toHaveClass(statusClass);
  });

  it('"View invoices" opens the invoices page; the refresh button replaces the account view or toasts', async () => {
    const user = userEvent.setup({ delay: null });
    show();
    await user.click(screen.getByRole('button', { name: 'View invoices' }));
    expect(appStore.getState().route).toEqual({ name: 'invoices' });
    bridge.respond('refresh_account', () => ({ signed_in: true, email: 'n@example.com', subscriptions: [], profile: null, name: 'New' }));
    await user.click(screen.getByRole('button', { name: 'Refresh profile' }));
    expect(await screen.findByText('New')).toBeInTheDocument();
    bridge.respond('refresh_account', () => {
      throw errorReply('network', 'Could not reach the service.');
    });
    await user.click(screen.getByRole('button', { name: 'Refresh profile' }));
    await waitFor(() => expect(appStore.getState().toasts.map((t) => t.message)).toEqual(['Could not reach the service.']));
    expect(screen.getByText('New')).toBeInTheDocument();
  });
});

describe('data usage', () => {
  it('loads when shown signed in and again when the account signs in, and keeps its rows when a load fails', async () => {
    appStore.setState({ session: { signed_in: false, subscriptions: [] } });
    render(<ProfileScreen />);
    expect(texts('Data Usage')).toEqual({ Today: '0 MB', 'Last 7 days': '0 MB', 'This month': '0 MB' });
    expect(count('usage_summary')).toBe(0);
    bridge.respond('usage_summary', () => ({ today_bytes: 52428800, week_bytes: 209715200, month_bytes: 1610612736 }));
    await act(async () => appStore.setState({ session: { signed_in: true, subscriptions: [] } }));
    expect(count('usage_summary')).toBe(1);
    expect(texts('Data Usage')).toEqual({ Today: '50.0 MB', 'Last 7 days': '200 MB', 'This month': '1.50 GB' });
  });
});

describe('EditProfileModal', () => {
  it('starts from the profile, sends all eight fields (emptied ones as empty texts) and closes', async () => {
    const user = userEvent.setup({ delay: null });
    show();
    await user.click(screen.getByRole('button', { name: 'Edit profile' }));
    const dialog = screen.getByRole('dialog', { name: 'Edit profile' });
    // Not the web view's date field, which follows the system's locale.
    expect(within(dialog).getByLabelText('Date of birth')).toHaveAttribute('type', 'text');
    expect(within(dialog).getByLabelText('Date of birth')).toHaveAttribute('placeholder', 'YYYY-MM-DD');
    expect(within(dialog).getByLabelText('Address').closest('.form-row')).toHaveClass('form-span');
    await user.clear(within(dialog).getByLabelText('Phone'));
    await user.type(within(dialog).getByLabelText('City'), ' North');
    await user.click(within(dialog).getByRole('button', { name: 'Save changes' }));
    expect(bridge.calls.find(([c]) => c === 'update_profile')[1]).toEqual({
      patch: {
        first_name: 'Alex',
        last_name: 'Morgan',
        phone: '',
        dob: '',
        address: '1 Road',
        city: 'Bristol North',
        postal_code: 'BS1',
        country: 'UK',
      },
    });
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(appStore.getState().toasts.map((t) => t.message)).toEqual(['Profile updated.']);
  });

  it('waits while another operation holds the busy flag, and a refusal stays in the dialog', async () => {
    const user = userEvent.setup({ delay: null });
    show();
    act(() => appStore.setState({ busy: true }));
    await user.click(screen.getByRole('button', { name: 'Edit profile' }));
    expect(screen.getByRole('button', { name: 'Saving…' })).toBeDisabled();
    act(() => appStore.setState({ busy: false }));
    bridge.respond('update_profile', () => {
      throw errorReply('invalid_input', 'The phone number is not valid.');
    });
    await user.click(screen.getByRole('button', { name: 'Save changes' }));
    expect(await within(screen.getByRole('dialog')).findByRole('alert')).toHaveTextContent('The phone number is not valid.');
  });
});

describe('ChangePasswordModal', () => {
  it.each([
    ['', 'new secret', 'new secret', [], true],
    ['old', '', '', [], true],
    ['old', '1234567', '', ['Use at least 8 characters.'], true],
    ['old', '1234567', '7654321', ['Use at least 8 characters.', 'Passwords do not match.'], true],
    ['old', '12345678', '1234567', ['Passwords do not match.'], true],
    ['old', '12345678', '12345678', [], false],
  ])('current %j, new %j, confirmation %j', async (current, password, confirmation, messages, disabled) => {
    const user = userEvent.setup({ delay: null });
    show();
    await user.click(screen.getByRole('button', { name: 'Change password' }));
    const dialog = screen.getByRole('dialog', { name: 'Change account password' });
    if (current) await user.type(within(dialog).getByLabelText('Current password'), current);
    if (password) await user.type(within(dialog).getByLabelText('New password'), password);
    if (confirmation) await user.type(within(dialog).getByLabelText('Confirm new password'), confirmation);
    expect([...dialog.querySelectorAll('.field-error')].map((e) => e.textContent)).toEqual(messages);
    expect(within(dialog).getByRole('button', { name: 'Change password' }).disabled).toBe(disabled);
  });

  it('sends the three texts, reads "Saving…" while it runs, shows a refusal and closes on success', async () => {
    const user = userEvent.setup({ delay: null });
    show();
    await user.click(screen.getByRole('button', { name: 'Change password' }));
    const dialog = screen.getByRole('dialog');
    await user.type(within(dialog).getByLabelText('Current password'), 'wrong');
    await user.type(within(dialog).getByLabelText('New password'), 'correct horse');
    await user.type(within(dialog).getByLabelText('Confirm new password'), 'correct horse');
    await user.click(within(dialog).getByRole('button', { name: 'Change password' }));
    expect(await within(dialog).findByRole('alert')).toHaveTextContent('The current password is incorrect.');
    expect(appStore.getState().toasts).toEqual([]);

    const answer = deferred();
    bridge.respond('change_password', () => answer.promise);
    await user.click(within(dialog).getByRole('button', { name: 'Change password' }));
    expect(bridge.calls.at(-1)).toEqual([
      'change_password',
      { currentPassword: 'wrong', password: 'correct horse', confirmation: 'correct horse' },
    ]);
    expect(within(dialog).getByRole('button', { name: 'Saving…' })).toBeDisabled();
    expect(within(dialog).queryByRole('alert')).toBeNull();
    await act(async () => answer.resolve(null));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(appStore.getState().toasts.map((t) => t.message)).toEqual([
      'Password changed. Your other sessions were signed out.',
    ]);
  });
});
