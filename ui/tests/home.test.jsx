import { StrictMode } from 'react';
import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { HomeScreen, mainButton } from '../src/screens/HomeScreen.jsx';
import { appStore, idleStatus } from '../src/store.js';
import { installMockBridge } from '../src/mock/mockBridge.js';
import { serverRow } from './helpers.js';

const row = (id, city, code, serverId, fields = {}) =>
  serverRow(id, city, code, { latency_ms: 90, server_id: serverId, ...fields });
const servers = [row('fra', 'Frankfurt', 'DE', 11), row('lon', 'London', 'GB', 12)];
const profiles = [
  { id: 'p-fra', name: 'Frankfurt 1', city: 'Frankfurt', country_code: 'DE', server_id: 11 },
  { id: 'p-lon', name: 'London 1', city: '', country_code: 'GB', server_id: 12 },
];

let bridge;
const calls = (command) => bridge.calls.filter(([c]) => c === command);
const seed = ({ status = {}, ...fields } = {}) =>
  appStore.setState({ servers, profiles, status: { ...idleStatus, ...status }, ...fields });
const mainButtonElement = () => document.querySelector('.action-main');
const timerCard = () => within(document.querySelector('.timer-card'));

beforeEach(() => {
  appStore.reset();
  bridge = installMockBridge({ scenario: 'signedIn' });
});

afterEach(() => {
  vi.useRealTimers();
});

describe('main button', () => {
  it.each([
    // [store and status, label, disabled, danger class, command a click sends]
    [{}, 'Quick Connect', false, false, 'connect_vpn'],
    [{ elevating: true }, 'Approve…', true, false, null],
    // Waiting for approval (a connect elsewhere) keeps the tunnel's disconnect style.
    [{ elevating: true, status: { state: 'connected' } }, 'Approve…', true, true, null],
    [{ status: { state: 'connecting' } }, 'Cancel', false, false, 'cancel_connect'],
    // A connect started here can be cancelled before any poll shows it.
    [{ busy: true, connecting: true }, 'Cancel', false, false, 'cancel_connect'],
    [{ busy: true, connecting: true, status: { state: 'connecting' } }, 'Cancel', false, false, 'cancel_connect'],
    [{ status: { state: 'connected' } }, 'Disconnect', false, true, 'disconnect_vpn'],
    [{ status: { state: 'error', interface: 'tun0' } }, 'Disconnect', false, true, 'disconnect_vpn'],
    // Another operation holding the store only disables the button; a disconnect shows as one.
    [{ busy: true, status: { state: 'connected' } }, 'Disconnect', true, true, null],
    [{ busy: true, disconnecting: true, status: { state: 'connected' } }, 'Disconnecting…', true, false, null],
    [{ status: { state: 'disconnecting', interface: 'tun0' } }, 'Disconnecting…', true, false, null],
  ])('%j reads %j', async (store, label, disabled, danger, command) => {
    seed(store);
    render(<HomeScreen />);
    const button = mainButtonElement();
    expect(button).toHaveTextContent(label);
    expect(button.disabled).toBe(disabled);
    expect(button.classList.contains('btn-disconnect')).toBe(danger);
    if (command) {
      await userEvent.click(button);
      await waitFor(() => expect(calls(command)).toHaveLength(1));
      if (command === 'connect_vpn') expect(calls(command)[0][1]).toEqual({ profileId: null });
    }
  });

  it.each([
    [{ status: { state: 'connecting' } }, 'true'],
    [{ elevating: true }, 'true'],
    [{ elevating: true, status: { state: 'connected' } }, 'true'],
    [{ busy: true, disconnecting: true, status: { state: 'connected' } }, 'true'],
    [{ status: { state: 'connected' } }, null],
    [{}, null],
  ])('%j is marked busy: %s', (store, busy) => {
    expect(mainButton({ elevating: false, busy: false, inProgress: true, disconnecting: false, tunnelUp: false })).toEqual({
      label: 'Cancel',
      action: 'cancel',
      disabled: false,
      danger: false,
    });
    seed(store);
    render(<HomeScreen />);
    if (busy) expect(mainButtonElement()).toHaveAttribute('aria-busy', busy);
    else expect(mainButtonElement()).not.toHaveAttribute('aria-busy');
  });
});

describe('connection card', () => {
  it.each([
    [
      'before the first status',
      {},
      ['Not connected', 'IP: —', 'Location: Not connected'],
      { pill: null, banner: null, active: null },
    ],
    [
      'connected with a public location',
      { status: { state: 'connected', profile_id: 'p-fra', public_ip: '203.0.113.7', public_location: 'Frankfurt, Germany', protected: true } },
      ['Connected', 'IP: 203.0.113.7', 'Location: Frankfurt, Germany'],
      { pill: 'Protected · Frankfurt, Germany', banner: null, active: 'Frankfurt, DE' },
    ],
    [
      'connected through a profile without a city, protection not yet known',
      { status: { state: 'connected', profile_id: 'p-lon', protected: false } },
      ['Connected', 'IP: —', 'Location: London 1, GB'],
      { pill: null, banner: null, active: 'London 1, GB' },
    ],
    [
      'connected through an unknown profile',
      { status: { state: 'connected', profile_id: 'gone', protected: true } },
      ['Connected', 'IP: —', 'Location: VPN'],
      { pill: 'Protected', banner: null, active: null },
    ],
    [
      'an error with the interface still present',
      { status: { state: 'error', interface: 'tun0', profile_id: 'p-fra', error: 'The engine stopped.' } },
      ['Connection error', 'IP: —', 'Location: Frankfurt, DE'],
      { pill: null, banner: 'The engine stopped.', active: 'Frankfurt, DE' },
    ],
    [
      'a connect that failed, with no tunnel: still a connection error, not a lost connection',
      { status: { state: 'error', profile_id: 'p-fra', error: 'The VPN server did not answer.' } },
      ['Connection error', 'IP: —', 'Location: Frankfurt, DE'],
      { pill: null, banner: 'The VPN server did not answer.', active: 'Frankfurt, DE' },
    ],
    [
      'disconnecting',
      { status: { state: 'disconnecting' } },
      ['Disconnecting…', 'IP: —', 'Location: Not connected'],
      { pill: null, banner: null, active: null },
    ],
    [
      'waiting for approval',
      { elevating: true },
      ['Waiting for administrator approval…', 'IP: —', 'Location: Not connected'],
      { pill: null, banner: null, active: null },
    ],
  ])('%s', (_, store, [state, ip, location], { pill, banner, active }) => {
    seed(store);
    render(<HomeScreen />);
    const card = timerCard();
    expect(card.getAllByRole('status')[0]).toHaveTextContent(state);
    expect(card.getByText(ip)).toBeInTheDocument();
    expect(card.getByText(location)).toBeInTheDocument();
    const pillElement = document.querySelector('.protected-pill');
    if (pill) expect(pillElement).toHaveTextContent(pill);
    else expect(pillElement).toBeNull();
    const alert = screen.queryByRole('alert');
    if (banner) expect(alert).toHaveTextContent(banner);
    else expect(alert).toBeNull();
    const activeBlock = document.querySelector('.active-server');
    if (active) expect(activeBlock).toHaveTextContent(`Active server${active}`);
    else expect(activeBlock).toBeNull();
  });

  it.each([
    ['none', null, 0, '00:00:00'],
    ['in the future', 100, 0, '00:00:00'],
    ['an hour ago', -3661, 1, '01:01:02'],
    ['over 99 hours ago', -360000, 0, '100:00:00'],
  ])('the clock with a since %s', (_, offset, ticks, clock) => {
    vi.useFakeTimers({ now: new Date('2025-03-05T12:00:00Z') });
    const now = Math.floor(Date.now() / 1000);
    seed({ status: { state: 'connected', since: offset === null ? null : now + offset } });
    render(<HomeScreen />);
    act(() => vi.advanceTimersByTime(1000 * ticks));
    expect(document.querySelector('.timer-value')).toHaveTextContent(clock);
    expect(document.querySelector('.timer-value')).toHaveAttribute('aria-hidden', 'true');
  });

  it('speeds read "—" without a sample and in Mbps with one', () => {
    seed({ downloadSpeed: 125000, uploadSpeed: null });
    render(<HomeScreen />);
    const values = [...document.querySelectorAll('.speed-value')].map((v) => v.textContent);
    expect(values).toEqual(['1.00 Mbps', '—']);
  });
});

describe('DNS leak protection not in force', () => {
  const problem = 'Install systemd-resolved or resolvconf to send DNS through the tunnel.';
  it.each([
    ['asked for and not in force', true, problem, true],
    ['not asked for', false, problem, false],
    ['in force', true, null, false],
  ])('%s: warning shown %s', (_, protection, dnsProblem, shown) => {
    seed({ settings: { dns_leak_protection: protection, schedule_days: 0 }, dnsProblem, status: { state: 'connected', protected: true } });
    render(<HomeScreen />);
    const warning = document.querySelector('.dns-warning');
    if (shown) expect(warning).toHaveTextContent(`DNS is not protected. ${problem}`);
    else expect(warning).toBeNull();
  });

  // The tunnel is up and its address protected, but what held its DNS has ended: the pill claims
  // no more than the address, beside the warning.
  it.each([
    ['DNS held', null, 'Protected · Frankfurt, Germany'],
    ['DNS no longer held', 'The process that holds DNS to the tunnel has ended. Disconnect and connect again.', 'IP protected · Frankfurt, Germany'],
  ])('%s', (_, dnsProblem, pill) => {
    seed({
      settings: { dns_leak_protection: true, schedule_days: 0 },
      dnsProblem,
      status: { state: 'connected', profile_id: 'p-fra', public_location: 'Frankfurt, Germany', protected: true },
    });
    render(<HomeScreen />);
    expect(document.querySelector('.protected-pill')).toHaveTextContent(new RegExp(`^${pill}$`));
    if (dnsProblem) expect(document.querySelector('.dns-warning')).toHaveTextContent(`DNS is not protected. ${dnsProblem}`);
  });
});

describe('schedule button', () => {
  it.each([
    [null, 'Schedule'],
    [{ schedule_enabled: false, schedule_time: '08:30', schedule_days: 31 }, 'Schedule'],
    [{ schedule_enabled: true, schedule_time: '', schedule_days: 31 }, 'Schedule'],
    [{ schedule_enabled: true, schedule_time: '08:30', schedule_days: 31 }, 'Scheduled · Mon–Fri at 08:30'],
  ])('settings %j read %j', async (settings, label) => {
    seed({ settings });
    render(<HomeScreen />);
    const button = screen.getByRole('button', { name: label });
    expect(button).toHaveAttribute('aria-haspopup', 'dialog');
    await userEvent.click(button);
    expect(screen.getByRole('dialog', { name: 'Schedule connect' })).toBeInTheDocument();
    await userEvent.click(screen.getByRole('button', { name: 'Close dialog' }));
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});

describe('recently connected', () => {
  const recent = [
    { profile_id: 'p-fra', server: 'Frankfurt', country_code: 'DE', at: 1 },
    { profile_id: 'p-x', server: '', country_code: '', at: 2 },
    { profile_id: 'p-lon', server: 'London', country_code: 'GBR', at: 3 },
  ];

  it('is absent, heading and all, while empty', () => {
    seed();
    render(<HomeScreen />);
    expect(screen.queryByText('Recently connected')).toBeNull();
  });

  it('cards show flag or badge, the name, and disconnect when active or connect their profile', async () => {
    bridge.respond('recent_connections', () => recent);
    seed({ recent, status: { state: 'connected', profile_id: 'p-fra', interface: 'tun0' } });
    render(<HomeScreen />);
    const cards = [...document.querySelectorAll('.recent-card')];
    expect(cards.map((c) => c.getAttribute('title'))).toEqual(['Disconnect', 'Connect to ', 'Connect to London']);
    expect(cards.map((c) => c.querySelector('.recent-state').textContent)).toEqual([
      'Connected',
      'Quick connect',
      'Quick connect',
    ]);
    expect(cards[0].querySelector('img')).toHaveAttribute('src', 'https://flagcdn.com/w40/de.png');
    // A flag that does not arrive keeps its place and draws nothing (no broken-image glyph), and
    // no badge takes its place.
    fireEvent.error(cards[0].querySelector('img'));
    expect(cards[0].querySelector('img')).toHaveClass('is-failed');
    expect(cards[0].querySelector('.recent-flag-fallback')).toBeNull();
    expect(cards.slice(1).map((c) => [c.querySelector('img'), c.querySelector('.recent-flag-fallback').textContent])).toEqual([
      [null, 'VP'],
      [null, 'GB'],
    ]);
    expect(cards[1]).toHaveTextContent('VPN');

    await userEvent.click(cards[0]);
    await waitFor(() => expect(calls('disconnect_vpn')).toHaveLength(1));
    await waitFor(() => expect(appStore.getState().busy).toBe(false));
    await userEvent.click(document.querySelectorAll('.recent-card')[2]);
    await waitFor(() => expect(calls('connect_vpn')).toEqual([['connect_vpn', { profileId: 'p-lon' }]]));
    await userEvent.click(screen.getByRole('button', { name: 'Refresh recently connected' }));
    expect(calls('recent_connections').length).toBeGreaterThan(0);
  });

  it.each([
    ['connected', { state: 'connected', profile_id: 'p-fra', interface: 'tun0' }, true],
    ['an error with the tunnel still up', { state: 'error', profile_id: 'p-fra', interface: 'tun0' }, true],
    ['an error after a failed connect', { state: 'error', profile_id: 'p-fra', error: 'TLS handshake failed' }, false],
    ['connecting', { state: 'connecting', profile_id: 'p-fra' }, false],
  ])('a card is active only while the tunnel is up for it: %s', async (_, status, active) => {
    seed({ recent, status });
    render(<HomeScreen />);
    const card = document.querySelectorAll('.recent-card')[0];
    expect(card.classList.contains('is-connected')).toBe(active);
    expect(card.querySelector('.recent-state')).toHaveTextContent(active ? 'Connected' : 'Quick connect');
  });

  it('cards are disabled while busy', () => {
    seed({ recent, busy: true });
    render(<HomeScreen />);
    expect([...document.querySelectorAll('.recent-card')].every((c) => c.disabled)).toBe(true);
  });
});

describe('the catalogue on Home', () => {
  it('measures latencies once when shown and again only when the number of rows changes', async () => {
    seed();
    const { rerender } = render(
      <StrictMode>
        <HomeScreen />
      </StrictMode>,
    );
    await waitFor(() => expect(calls('measure_server_latencies')).toHaveLength(1));
    expect(calls('measure_server_latencies')[0][1]).toEqual({ serverIds: ['fra', 'lon'] });
    act(() => appStore.setState({ servers: servers.map((s) => ({ ...s })) }));
    rerender(
      <StrictMode>
        <HomeScreen />
      </StrictMode>,
    );
    act(() => appStore.setState({ servers: [...servers, row('nyc', 'New York', 'US', 13)] }));
    await waitFor(() => expect(calls('measure_server_latencies')).toHaveLength(2));
    act(() => appStore.setState({ servers: [] }));
    expect(calls('measure_server_latencies')).toHaveLength(2);
  });

  it('a list connect disconnects a connected row, cancels while in progress, else connects the row', async () => {
    seed({
      servers: [row('fra', 'Frankfurt', 'DE', 11, { connected: true }), servers[1]],
      status: { state: 'connected', profile_id: 'p-fra', interface: 'tun0' },
    });
    render(<HomeScreen />);
    await userEvent.click(screen.getByRole('button', { name: 'Quick connect to Germany via Frankfurt' }));
    await waitFor(() => expect(calls('disconnect_vpn')).toHaveLength(1));
    await waitFor(() => expect(appStore.getState().busy).toBe(false));
    await userEvent.click(screen.getByRole('button', { name: 'Quick connect to United Kingdom via London' }));
    await waitFor(() => expect(calls('connect_vpn')).toEqual([['connect_vpn', { profileId: 'p-lon' }]]));

    act(() => appStore.setState({ status: { ...idleStatus, state: 'connecting', profile_id: 'p-lon' } }));
    const london = screen.getByRole('button', { name: 'Quick connect to United Kingdom via London' });
    expect(london).toHaveTextContent('Cancel');
    expect(london.closest('li')).toHaveTextContent('Connecting…');
    await userEvent.click(screen.getByRole('button', { name: 'Quick connect to Germany via Frankfurt' }));
    expect(calls('cancel_connect')).toHaveLength(1);
  });

  it('after a failed connect a row the list still marks connected connects again, it does not disconnect', async () => {
    // The list was loaded while the tunnel was up; the connect since failed and kept its profile.
    seed({
      servers: [row('fra', 'Frankfurt', 'DE', 11, { connected: true }), servers[1]],
      status: { state: 'error', profile_id: 'p-fra', error: 'TLS handshake failed' },
    });
    render(<HomeScreen />);
    const germany = screen.getByRole('button', { name: 'Quick connect to Germany via Frankfurt' });
    expect(germany).toHaveTextContent('Quick connect');
    expect(document.querySelector('.pill-live')).toBeNull();
    await userEvent.click(germany);
    await waitFor(() => expect(calls('connect_vpn')).toEqual([['connect_vpn', { profileId: 'p-fra' }]]));
    expect(calls('disconnect_vpn')).toHaveLength(0);
  });

  it('a connect started here can be cancelled from its row before any poll shows it', async () => {
    seed({ busy: true, connecting: true, connectingProfileId: 'p-lon' });
    render(<HomeScreen />);
    const london = screen.getByRole('button', { name: 'Quick connect to United Kingdom via London' });
    expect(london).toHaveTextContent('Cancel');
    expect(london).toBeEnabled();
    expect(screen.getByRole('button', { name: 'Quick connect to Germany via Frankfurt' })).toBeDisabled();
    await userEvent.click(london);
    expect(calls('cancel_connect')).toHaveLength(1);
  });

  it('the refresh button re-synchronises the catalogue and shows its progress', async () => {
    seed();
    render(<HomeScreen />);
    await userEvent.click(screen.getByRole('button', { name: 'Refresh' }));
    await waitFor(() => expect(calls('refresh_catalog')).toHaveLength(1));
    await waitFor(() => expect(calls('list_servers')).toHaveLength(1));
    act(() => appStore.setState({ refCatalog: true }));
    expect(screen.getByRole('button', { name: /Refreshing/ })).toBeDisabled();
  });

  it('a catalogue that failed to load offers to try again', async () => {
    seed({ servers: [], serversError: 'The service could not be reached.' });
    render(<HomeScreen />);
    await userEvent.click(within(screen.getByRole('alert')).getByRole('button', { name: 'Try again' }));
    await waitFor(() => expect(appStore.getState().servers).toHaveLength(3));
    expect(appStore.getState().serversError).toBeNull();
  });
});
