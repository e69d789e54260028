import { fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { ScheduleModal, scheduleLocationOptions } from '../src/screens/ScheduleModal.jsx';
import { SettingsScreen } from '../src/screens/SettingsScreen.jsx';
import { appStore } from '../src/store.js';
import { installMockBridge } from '../src/mock/mockBridge.js';
import { deferred, errorReply, storedSettings } from './helpers.js';

const settings = { ...storedSettings, schedule_days: null };
const row = (id, city, code, serverId, host = `${id}.example.net`) => ({ id, city, country_code: code, host, server_id: serverId });
const servers = [
  row('fra', 'Frankfurt', 'DE', 11),
  row('bare', '', '', 14, 'relay.example.net'),
  row('lon', 'London', 'GB', 12),
  row('lon2', 'London 2', 'GB', 12),
  row('nyc', 'New York', 'US', 13),
  row('new', 'Oslo', 'NO', null),
];
const profiles = [
  { id: 'p-lon', server_id: 12 },
  { id: 'p-fra', server_id: 11 },
  { id: 'p-bare', server_id: 14 },
];

let bridge;
let onClose;
const saves = () => bridge.calls.filter(([c]) => c === 'save_settings').map(([, args]) => args.settings);
const open = (stored = {}) => {
  appStore.setState({ settings: { ...settings, ...stored }, servers, profiles });
  render(<ScheduleModal onClose={onClose} />);
  return within(screen.getByRole('dialog', { name: 'Schedule connect' }));
};
const pressed = (dialog) =>
  dialog
    .getAllByRole('button')
    .filter((b) => b.getAttribute('aria-pressed') === 'true')
    .map((b) => b.textContent);

beforeEach(() => {
  appStore.reset();
  bridge = installMockBridge({ scenario: 'signedIn' });
  onClose = vi.fn();
});

describe('ScheduleModal', () => {
  it('location options: last used, then each connectable row by its profile, once per profile', () => {
    expect(scheduleLocationOptions(servers, profiles)).toEqual([
      { value: '', label: 'Last used location' },
      { value: 'p-fra', label: 'Frankfurt, DE' },
      { value: 'p-bare', label: 'relay.example.net' },
      { value: 'p-lon', label: 'London, GB' },
    ]);
  });

  it('with no schedule ever saved: off, 18:00, every day, last used location, and the hint', () => {
    const dialog = open();
    expect(dialog.getByRole('switch', { name: 'Enable scheduled connect' })).toHaveAttribute('aria-checked', 'false');
    expect(dialog.getByLabelText('Time')).toHaveValue('18:00');
    expect(pressed(dialog)).toEqual(['Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat', 'Sun', 'Every day']);
    expect(dialog.getByRole('combobox', { name: 'Location' })).toHaveTextContent('Last used location');
    expect(dialog.getByText('Choose a time and at least one day.')).toBeInTheDocument();
    expect(screen.getByRole('dialog')).toHaveAccessibleDescription(
      'Start the VPN automatically at a set time. The app must be running; enable Connect on System Startup to cover boots.',
    );
  });

  it('the summary follows the switch, the days and the presets', async () => {
    const user = userEvent.setup();
    const dialog = open({ schedule_days: 127, schedule_time: '18:00' });
    await user.click(dialog.getByRole('switch', { name: 'Enable scheduled connect' }));
    expect(dialog.getByText('Every day at 18:00')).toBeInTheDocument();
    await user.click(dialog.getByRole('button', { name: 'Sat' }));
    await user.click(dialog.getByRole('button', { name: 'Sun' }));
    expect(dialog.getByText('Mon–Fri at 18:00')).toBeInTheDocument();
    expect(pressed(dialog)).toEqual(['Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Weekdays']);
    await user.click(dialog.getByRole('button', { name: 'Every day' }));
    expect(pressed(dialog)).toContain('Sun');
    await user.click(dialog.getByRole('button', { name: 'Weekdays' }));
    expect(pressed(dialog)).not.toContain('Sat');
  });

  it('no day while on: the error, a disabled save and nothing sent; off, the empty set is sent', async () => {
    const user = userEvent.setup();
    const dialog = open({ schedule_enabled: true, schedule_days: 1, schedule_time: '07:15' });
    await user.click(dialog.getByRole('button', { name: 'Mon' }));
    expect(dialog.getByText('No days at 07:15')).toBeInTheDocument();
    expect(dialog.getByRole('alert')).toHaveTextContent('Pick at least one day.');
    expect(dialog.getByRole('button', { name: 'Save schedule' })).toBeDisabled();

    await user.click(dialog.getByRole('switch', { name: 'Enable scheduled connect' }));
    expect(dialog.queryByRole('alert')).toBeNull();
    await user.click(dialog.getByRole('button', { name: 'Save schedule' }));
    await waitFor(() => expect(onClose).toHaveBeenCalledTimes(1));
    expect(saves()).toHaveLength(1);
    expect(saves()[0]).toMatchObject({ schedule_enabled: false, schedule_days: 0, schedule_time: '07:15' });
  });

  it('a double click on "Save schedule" sends one save', async () => {
    const held = deferred();
    bridge.respond('save_settings', ({ settings: stored }) => held.promise.then(() => stored));
    const dialog = open({ schedule_enabled: true, schedule_days: 31, schedule_time: '08:30' });
    const save = dialog.getByRole('button', { name: 'Save schedule' });
    fireEvent.click(save);
    fireEvent.click(save);
    expect(save).toBeDisabled();
    held.resolve();
    await waitFor(() => expect(onClose).toHaveBeenCalledTimes(1));
    expect(saves()).toHaveLength(1);
  });

  it('the time is typed on a 24-hour clock, whatever the system locale', () => {
    const time = open({ schedule_time: '18:30' }).getByLabelText('Time');
    expect(time).toHaveAttribute('type', 'text');
    expect(time).toHaveValue('18:30');
    expect(time).toHaveAccessibleDescription('24-hour clock, such as 18:30');
  });

  it('saves exactly the four values, the time unchanged and the location as a profile id or null', async () => {
    const user = userEvent.setup();
    const dialog = open({ schedule_enabled: true, schedule_days: 31, schedule_time: '08:30', schedule_profile_id: 'p-fra' });
    expect(dialog.getByRole('combobox', { name: 'Location' })).toHaveTextContent('Frankfurt, DE');
    await user.clear(dialog.getByLabelText('Time'));
    await user.click(dialog.getByRole('combobox', { name: 'Location' }));
    await user.click(screen.getByRole('option', { name: 'Last used location' }));
    await user.click(dialog.getByRole('button', { name: 'Save schedule' }));
    await waitFor(() => expect(onClose).toHaveBeenCalledTimes(1));
    expect(saves()).toEqual([
      { ...settings, schedule_enabled: true, schedule_days: 31, schedule_time: '', schedule_profile_id: null },
    ]);
  });

  it('a saved location whose profile is gone shows "Last used location" and is saved again as it was', async () => {
    const dialog = open({ schedule_enabled: true, schedule_days: 127, schedule_time: '09:00', schedule_profile_id: 'p-gone' });
    expect(dialog.getByRole('combobox', { name: 'Location' })).toHaveTextContent('Last used location');
    await userEvent.click(dialog.getByRole('button', { name: 'Save schedule' }));
    await waitFor(() => expect(saves()).toHaveLength(1));
    expect(saves()[0].schedule_profile_id).toBe('p-gone');
  });

  it('a refused save restores the settings, toasts the message and still closes', async () => {
    bridge.respond('save_settings', () => {
      throw errorReply('invalid_input', 'The schedule time must be HH:MM.');
    });
    const dialog = open({});
    await userEvent.click(dialog.getByRole('button', { name: 'Save schedule' }));
    await waitFor(() => expect(onClose).toHaveBeenCalledTimes(1));
    expect(appStore.getState().settings.schedule_time).toBeNull();
    expect(appStore.getState().toasts.map((t) => t.message)).toEqual(['The schedule time must be HH:MM.']);
  });

  it('with settings not loaded nothing is sent and the dialog still closes', async () => {
    appStore.setState({ settings: null });
    render(<ScheduleModal onClose={onClose} />);
    await userEvent.click(screen.getByRole('button', { name: 'Save schedule' }));
    await waitFor(() => expect(onClose).toHaveBeenCalledTimes(1));
    expect(saves()).toHaveLength(0);
  });

  it.each([
    ['Cancel', (user) => user.click(screen.getByRole('button', { name: 'Cancel' }))],
    ['the close button', (user) => user.click(screen.getByRole('button', { name: 'Close dialog' }))],
    ['Escape', (user) => user.keyboard('{Escape}')],
    ['a press on the backdrop', (user) => user.pointer({ keys: '[MouseLeft]', target: document.querySelector('.modal-backdrop') })],
  ])('%s closes without saving', async (_, close) => {
    const user = userEvent.setup();
    const dialog = open({ schedule_days: 127, schedule_time: '18:00' });
    await user.click(dialog.getByRole('switch', { name: 'Enable scheduled connect' }));
    await close(user);
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(saves()).toHaveLength(0);
    expect(appStore.getState().settings.schedule_enabled).toBe(false);
  });

  it('Settings opens the same dialog from its Configure button, and its save closes it', async () => {
    appStore.setState({ settings, servers, profiles, session: { signed_in: true, subscriptions: [] } });
    render(<SettingsScreen />);
    await userEvent.click(screen.getByRole('button', { name: 'Configure' }));
    const dialog = within(screen.getByRole('dialog', { name: 'Schedule connect' }));
    await userEvent.click(dialog.getByRole('button', { name: 'Save schedule' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(saves()).toHaveLength(1);
  });
});
