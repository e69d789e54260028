import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it } from 'vitest';
import { SettingsScreen } from '../src/screens/SettingsScreen.jsx';
import { appStore } from '../src/store.js';
import { installMockBridge } from '../src/mock/mockBridge.js';
import { deferred, errorReply, storedSettings } from './helpers.js';

const settings = storedSettings;
const sub = (id, status) => ({ id, status, status_label: status === 1 ? 'Active' : 'Other', package_name: 'VPN' });

let bridge;
const calls = (command) => bridge.calls.filter(([c]) => c === command).map(([, args]) => args);
beforeEach(() => {
  appStore.reset();
  bridge = installMockBridge({ scenario: 'signedIn' });
});

function show({ session = {}, ...state } = {}) {
  appStore.setState({
    settings,
    session: { signed_in: true, email: 'a@example.com', subscriptions: [sub(41, 1)], ...session },
    ...state,
  });
  return render(<SettingsScreen />);
}

const switchNamed = (name) => screen.getByRole('switch', { name });

describe('DNS that does not go through the tunnel', () => {
  const problem = 'Install systemd-resolved or resolvconf to send DNS through the tunnel.';

  it('is said beside the leak protection switch while the report says so', () => {
    show({ dnsProblem: problem });
    expect(document.querySelector('.dns-warning')).toHaveTextContent(`DNS is not protected. ${problem}`);
  });

  it('is not said while DNS goes through the tunnel', () => {
    show({ dnsProblem: null });
    expect(document.querySelector('.dns-warning')).toBeNull();
  });
});

describe('switches save their own setting at once', () => {
  it.each([
    ['Auto-connect on launch', 'auto_connect', true],
    ['Connect on system startup', 'connect_on_boot', true],
    ['DNS leak protection', 'dns_leak_protection', false],
    ['IP protection check', 'ip_check_enabled', false],
    ['Enable sound notifications', 'sound_enabled', false],
  ])('%s -> %s %s', async (name, key, value) => {
    const user = userEvent.setup({ delay: null });
    show();
    await user.click(switchNamed(name));
    expect(calls('save_settings')).toEqual([{ settings: { ...settings, [key]: value } }]);
    expect(switchNamed(name)).toHaveAttribute('aria-checked', String(value));
  });

  it('a refused save shows the new value, then the old one and the message', async () => {
    const user = userEvent.setup({ delay: null });
    const answer = deferred();
    bridge.respond('save_settings', () => answer.promise);
    show();
    await user.click(switchNamed('Auto-connect on launch'));
    expect(switchNamed('Auto-connect on launch')).toHaveAttribute('aria-checked', 'true');
    await act(async () => answer.reject(errorReply('io', 'Could not write the state file.')));
    expect(switchNamed('Auto-connect on launch')).toHaveAttribute('aria-checked', 'false');
    expect(appStore.getState().toasts.map((t) => t.message)).toEqual(['Could not write the state file.']);
  });

  it('the sound switch is the pink one', () => {
    show();
    expect(switchNamed('Enable sound notifications')).toHaveClass('toggle', 'on', 'pink');
    expect(switchNamed('DNS leak protection')).not.toHaveClass('pink');
  });
});

describe('volume', () => {
  it('shows the stored value as a percentage and saves each movement divided by 100', () => {
    show();
    const slider = screen.getByRole('slider', { name: 'Notification volume' });
    expect(slider).toHaveValue('70');
    expect(slider).toHaveAttribute('aria-valuetext', '70 percent');
    fireEvent.change(slider, { target: { value: '35' } });
    expect(calls('save_settings').at(-1).settings.volume).toBe(0.35);
    expect(slider).toHaveAttribute('aria-valuetext', '35 percent');
  });

  it('movements while a save runs go one at a time, and only the latest waiting value is sent next', async () => {
    const answers = [];
    bridge.respond('save_settings', ({ settings: sent }) => {
      const answer = deferred();
      answers.push(() => answer.resolve(sent));
      return answer.promise;
    });
    show();
    const slider = screen.getByRole('slider');
    for (const value of ['60', '50', '40']) fireEvent.change(slider, { target: { value } });
    expect(calls('save_settings').map((a) => a.settings.volume)).toEqual([0.6]);
    await act(async () => answers[0]());
    expect(calls('save_settings').map((a) => a.settings.volume)).toEqual([0.6, 0.4]);
    expect(slider).toHaveValue('40');
    await act(async () => answers[1]());
    expect(appStore.getState().settings.volume).toBe(0.4);
  });
});

describe('rows', () => {
  it.each([
    [{ schedule_enabled: false, schedule_time: '18:00', schedule_days: 31 }, 'Connect automatically at a set time'],
    [{ schedule_enabled: true, schedule_time: null, schedule_days: 31 }, 'Connect automatically at a set time'],
    [{ schedule_enabled: true, schedule_time: '18:00', schedule_days: 31 }, 'Mon–Fri at 18:00'],
  ])('schedule %j reads %s', (schedule, text) => {
    show({ settings: { ...settings, ...schedule } });
    const row = screen.getByText('Scheduled Connect').closest('.setting-row');
    expect(within(row).getByText(text)).toBeInTheDocument();
    expect(within(row).getByRole('button', { name: 'Configure' })).toHaveAttribute('aria-haspopup', 'dialog');
  });

  it('"Configure" opens the schedule dialog, and closing it saves nothing', async () => {
    const user = userEvent.setup({ delay: null });
    show();
    await user.click(screen.getByRole('button', { name: 'Configure' }));
    const dialog = screen.getByRole('dialog', { name: 'Schedule connect' });
    await user.click(within(dialog).getByRole('button', { name: 'Cancel' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(calls('save_settings')).toEqual([]);
  });

  it.each([
    ['no subscriptions', [], false, false],
    ['a main subscription that is not active', [sub(7, 2)], true, false],
    ['an active one', [sub(7, 2), sub(8, 1)], true, true],
  ])('%s', (_, subscriptions, vpnRow, cancelRow) => {
    show({ session: { subscriptions } });
    expect(screen.queryByRole('button', { name: 'Change VPN password' }) !== null).toBe(vpnRow);
    expect(screen.queryByRole('button', { name: 'Cancel subscription' }) !== null).toBe(cancelRow);
  });

  it('the account links open their pages; signed out there is no sign-out and the address is missing', async () => {
    const user = userEvent.setup({ delay: null });
    show({ session: { signed_in: false, email: null, subscriptions: [] } });
    expect(screen.getByText('Not signed in')).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: 'Sign out' })).toBeNull();
    await user.click(screen.getByRole('button', { name: 'Invoices & billing' }));
    expect(appStore.getState().route).toEqual({ name: 'invoices' });
    await user.click(screen.getByRole('button', { name: 'Support tickets' }));
    expect(appStore.getState().route).toEqual({ name: 'support' });
  });

  it('About shows the application information, or its fallbacks, and opens the site', async () => {
    const user = userEvent.setup({ delay: null });
    const view = show();
    const about = () => screen.getByRole('heading', { name: 'About' }).closest('section');
    expect(about().querySelector('.about-text').textContent).toBe('HarrowlyneVersion —Harrowlyne');
    await user.click(within(about()).getByRole('button', { name: 'https://harrowlyne.com/' }));
    expect(bridge.calls.at(-1)).toEqual(['plugin:opener|open_url', { url: 'https://harrowlyne.com/' }]);
    act(() => appStore.setState({ appInfo: { name: 'HL', version: '2.1.0', author: 'HL Ltd', website: 'https://hl.example/' } }));
    expect(about().querySelector('.about-text').textContent).toBe('HLVersion 2.1.0HL Ltd');
    await user.click(within(about()).getByRole('button', { name: 'https://hl.example/' }));
    expect(bridge.calls.at(-1)).toEqual(['plugin:opener|open_url', { url: 'https://hl.example/' }]);
    view.unmount();
  });

  it('a failed sign-out changes nothing on the screen', async () => {
    const user = userEvent.setup({ delay: null });
    bridge.respond('logout', () => {
      throw errorReply('network', 'Could not reach the service.');
    });
    show();
    await user.click(screen.getByRole('button', { name: 'Sign out' }));
    await waitFor(() => expect(appStore.getState().error).toBe('Could not reach the service.'));
    expect(appStore.getState().session.signed_in).toBe(true);
    expect(screen.getByRole('button', { name: 'Sign out' })).toBeInTheDocument();
    expect(appStore.getState().toasts).toEqual([]);
  });
});

describe('loading', () => {
  it('while the settings are missing it reads them again, and offers a retry when that fails', async () => {
    const user = userEvent.setup({ delay: null });
    let fail = true;
    bridge.respond('get_settings', () => {
      if (fail) throw errorReply('io', 'Could not read the state file.');
      return settings;
    });
    show({ settings: null });
    expect(screen.getByRole('heading', { level: 1, name: 'Settings' })).toBeInTheDocument();
    expect(await screen.findByRole('alert')).toHaveTextContent('Could not load your settings. Could not read the state file.');
    fail = false;
    await user.click(screen.getByRole('button', { name: 'Try again' }));
    expect(await screen.findByRole('heading', { name: 'VPN Configuration' })).toBeInTheDocument();
    expect(screen.getAllByRole('heading', { level: 3 }).map((h) => h.textContent)).toEqual([
      'VPN Configuration',
      'Sound Notifications',
      'Account',
      'About',
    ]);
  });
});

describe('ChangeVpnPasswordModal', () => {
  const openDialog = async (user) => {
    await user.click(screen.getByRole('button', { name: 'Change VPN password' }));
    const dialog = screen.getByRole('dialog', { name: 'Change VPN password' });
    const fill = async (label, text) => {
      const field = within(dialog).getByLabelText(label);
      await user.clear(field);
      await user.click(field);
      await user.paste(text);
    };
    return { dialog, fill, submit: within(dialog).getByRole('button', { name: 'Update password' }) };
  };

  it('acts on the first active subscription and shows the backend refusal of a 51-character password', async () => {
    const user = userEvent.setup({ delay: null });
    show({ session: { subscriptions: [sub(5, 2), sub(6, 1), sub(7, 1)] }, settings: { ...settings, selected_subscription: 7 } });
    const { dialog, fill, submit } = await openDialog(user);
    const long = 'p'.repeat(51);
    await fill('New password', long);
    await fill('Confirm password', long);
    await user.click(submit);
    expect(calls('change_vpn_password')).toEqual([{ orderId: 6, password: long, confirmation: long }]);
    expect(await within(dialog).findByRole('alert')).toHaveTextContent('The VPN password must be 8 to 50 characters.');
  });

  it('checks length and confirmation as the user types, and closes with a toast on success', async () => {
    const user = userEvent.setup({ delay: null });
    show();
    const { dialog, fill, submit } = await openDialog(user);
    await fill('New password', 'short');
    await fill('Confirm password', 'shorter');
    expect([...dialog.querySelectorAll('.field-error')].map((e) => e.textContent)).toEqual([
      'Use at least 8 characters.',
      'Passwords do not match.',
    ]);
    expect(submit).toBeDisabled();
    await fill('New password', 'new vpn secret');
    await fill('Confirm password', 'new vpn secret');
    expect(dialog.querySelectorAll('.field-error')).toHaveLength(0);
    await user.click(submit);
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(appStore.getState().toasts.map((t) => t.message)).toEqual(['VPN password changed. Reconnect to use it.']);
  });
});

describe('CancelSubscriptionModal', () => {
  it.each([
    ['cancel', true],
    [' CANCEL', true],
    ['CANCEL ', true],
    ['Cancel', true],
    ['CANCEL', false],
  ])('typed %j: disabled %s', async (typed, disabled) => {
    const user = userEvent.setup({ delay: null });
    show();
    await user.click(screen.getByRole('button', { name: 'Cancel subscription' }));
    const dialog = screen.getByRole('dialog', { name: 'Cancel subscription' });
    await user.type(within(dialog).getByLabelText('Type CANCEL to confirm'), typed);
    expect(within(dialog).getByRole('button', { name: 'Request cancellation' }).disabled).toBe(disabled);
  });

  it('sends the main subscription, then the returned account drops the row; a refusal stays in the dialog', async () => {
    const user = userEvent.setup({ delay: null });
    show({ session: { subscriptions: [sub(5, 2), sub(41, 1)] } });
    bridge.respond('cancel_subscription', () => {
      throw errorReply('api', 'The service could not cancel this subscription.');
    });
    await user.click(screen.getByRole('button', { name: 'Cancel subscription' }));
    const dialog = screen.getByRole('dialog');
    await user.type(within(dialog).getByLabelText('Type CANCEL to confirm'), 'CANCEL');
    await user.click(within(dialog).getByRole('button', { name: 'Request cancellation' }));
    expect(await within(dialog).findByRole('alert')).toHaveTextContent('The service could not cancel this subscription.');

    const answer = deferred();
    bridge.respond('cancel_subscription', () => answer.promise);
    await user.click(within(dialog).getByRole('button', { name: 'Request cancellation' }));
    expect(within(dialog).getByRole('button', { name: 'Submitting…' })).toBeDisabled();
    expect(calls('cancel_subscription').at(-1)).toEqual({ orderId: 41 });
    await act(async () =>
      answer.resolve({ signed_in: true, email: 'a@example.com', subscriptions: [sub(5, 2), { ...sub(41, 5) }] }),
    );
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(screen.queryByRole('button', { name: 'Cancel subscription' })).toBeNull();
    expect(appStore.getState().toasts.map((t) => t.message)).toEqual(['Cancellation requested.']);
  });
});
