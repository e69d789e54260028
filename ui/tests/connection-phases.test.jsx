// The same tunnel in its four phases, as each screen tells it: a first connect, the engine bringing
// the tunnel of a running session back, the tunnel up, and the tunnel lost for good. The window
// must never show a tunnel that is down as connected, nor a session its engine is restoring as a
// connect to call off: ending it, or connecting elsewhere, stays at hand.
import { render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ProtectionBar } from '../src/AppRoot.jsx';
import { HomeScreen } from '../src/screens/HomeScreen.jsx';
import { MapScreen } from '../src/screens/MapScreen.jsx';
import { StatisticsScreen } from '../src/screens/StatisticsScreen.jsx';
import { appStore, idleStatus } from '../src/store.js';
import { installMockBridge } from '../src/mock/mockBridge.js';
import { serverRow } from './helpers.js';

const NOW = new Date('2025-03-05T12:00:00Z');
const started = Math.floor(NOW.getTime() / 1000) - 3661;
const LOST = 'The VPN connection was lost. The VPN server did not answer.';
// A row's badge with its measured latency, which Home measures afresh when shown.
const MEASURED = /^\d+ ms$/;

const frankfurt = serverRow('fra', 'Frankfurt', 'DE', { server_id: 11, latency_ms: 60 });
const london = serverRow('lon', 'London', 'GB', { server_id: 12, latency_ms: 90 });
const profiles = [
  { id: 'p-fra', name: 'Frankfurt 1', city: 'Frankfurt', country_code: 'DE', server_id: 11 },
  { id: 'p-lon', name: 'London 1', city: 'London', country_code: 'GB', server_id: 12 },
];

// Each phase: the status, and what the screens read. The list is the one loaded while the tunnel
// was up (Frankfurt marked connected) in every phase but the first: only the status decides.
const PHASES = [
  {
    phase: 'a first connect',
    status: { state: 'connecting', profile_id: 'p-fra' },
    home: 'Connecting…',
    bar: ['Connecting…', 'pending'],
    main: ['Cancel', 'cancel_connect'],
    clock: '00:00:00',
    row: ['Connecting…', 'Cancel'],
    // Another location's button calls the connect off, as it always has.
    elsewhere: 'cancel_connect',
    statistics: ['Connecting', null],
    map: ['Not connected', 'Frankfurt, Germany'],
  },
  {
    phase: 'the engine bringing the tunnel back',
    status: {
      state: 'connecting',
      profile_id: 'p-fra',
      interface: 'Harrowlyne',
      since: started,
      rx_bytes: 1536,
      tx_bytes: 512,
      protocol: 'openvpn',
    },
    home: 'Reconnecting…',
    bar: ['Reconnecting…', 'pending'],
    main: ['Disconnect', 'disconnect_vpn'],
    clock: '01:01:01',
    row: ['Reconnecting…', 'Disconnect'],
    elsewhere: 'connect_vpn',
    statistics: ['Reconnecting', '01:01:01'],
    map: ['Reconnecting…', 'Frankfurt, Germany, reconnecting'],
  },
  {
    phase: 'the tunnel up',
    status: {
      state: 'connected',
      profile_id: 'p-fra',
      interface: 'Harrowlyne',
      since: started,
      rx_bytes: 1536,
      tx_bytes: 512,
      protocol: 'openvpn',
      public_ip: '203.0.113.9',
      protected: true,
    },
    home: 'Connected',
    bar: ['Protected', 'protected'],
    main: ['Disconnect', 'disconnect_vpn'],
    clock: '01:01:01',
    row: [MEASURED, 'Disconnect'],
    elsewhere: 'connect_vpn',
    statistics: ['Connected', '01:01:01'],
    map: ['Connected', 'Frankfurt, Germany, connected'],
  },
  {
    phase: 'the tunnel lost for good',
    status: { state: 'error', profile_id: 'p-fra', error: LOST },
    home: 'Not connected',
    bar: ['Unprotected', 'unprotected'],
    main: ['Quick Connect', 'connect_vpn'],
    clock: '00:00:00',
    row: [MEASURED, 'Quick connect'],
    elsewhere: 'connect_vpn',
    statistics: ['Disconnected', null],
    map: ['Not connected', 'Frankfurt, Germany'],
  },
];

let bridge;
const calls = (command) => bridge.calls.filter(([c]) => c === command);
const seed = ({ status }, first) =>
  appStore.setState({
    servers: [first ? frankfurt : { ...frankfurt, connected: true }, london],
    profiles,
    status: { ...idleStatus, ...status },
  });
const countryButton = (country, city) => screen.getByRole('button', { name: `Quick connect to ${country} via ${city}` });

beforeEach(() => {
  appStore.reset();
  bridge = installMockBridge({ scenario: 'signedIn' });
  // Only the date: the clicks below wait on real timers.
  vi.useFakeTimers({ now: NOW, toFake: ['Date'] });
});

afterEach(() => {
  vi.useRealTimers();
});

describe.each(PHASES.map((p, i) => [p.phase, p, i === 0]))('%s', (_, phase, first) => {
  it('Home and the protection bar say so; the main button does what it says', async () => {
    seed(phase, first);
    render(
      <>
        <ProtectionBar />
        <HomeScreen />
      </>,
    );
    expect(document.querySelector('.timer-state')).toHaveTextContent(phase.home);
    const bar = document.querySelector('.protection-bar');
    expect(bar).toHaveTextContent(phase.bar[0]);
    expect(bar).toHaveClass(phase.bar[1]);
    expect(document.querySelector('.timer-value')).toHaveTextContent(phase.clock);
    // Only a lost connection has a reason to show, and it shows beside "Not connected".
    const alert = screen.queryByRole('alert');
    if (phase.status.error) expect(alert).toHaveTextContent(phase.status.error);
    else expect(alert).toBeNull();
    if (phase.status.state === 'error') {
      expect(screen.getByText('Location: Not connected')).toBeInTheDocument();
      expect(document.querySelector('.active-server')).toBeNull();
    }

    const [label, command] = phase.main;
    const button = document.querySelector('.action-main');
    expect(button).toHaveTextContent(label);
    expect(button).toBeEnabled();
    await userEvent.click(button);
    await waitFor(() => expect(calls(command)).toHaveLength(1));
    const others = ['cancel_connect', 'disconnect_vpn', 'connect_vpn'].filter((c) => c !== command);
    expect(others.map((c) => calls(c).length)).toEqual([0, 0]);
  });

  it('the location list marks the row and lets another location be chosen', async () => {
    seed(phase, first);
    render(<HomeScreen />);
    const germany = countryButton('Germany', 'Frankfurt');
    const [badge, action] = phase.row;
    const latency = germany.closest('.country-row').querySelector('.latency');
    expect(latency).toHaveTextContent(badge);
    // A tunnel on its way is not coloured as a good latency.
    expect(latency.classList.contains('latency-pending')).toBe(badge !== MEASURED);
    expect(germany).toHaveTextContent(action);
    // Connected is said only of a tunnel that is up.
    const live = phase.status.state === 'connected';
    expect(germany.closest('.country-row').querySelector('.pill-live') !== null).toBe(live);

    await userEvent.click(countryButton('United Kingdom', 'London'));
    await waitFor(() => expect(calls(phase.elsewhere)).toHaveLength(1));
    if (phase.elsewhere === 'connect_vpn') expect(calls('connect_vpn')[0][1]).toEqual({ profileId: 'p-lon' });
    expect(calls('disconnect_vpn')).toHaveLength(0);
  });

  it('the map and Statistics tell the same', async () => {
    seed(phase, first);
    const { unmount } = render(<MapScreen />);
    const [bannerState, pinName] = phase.map;
    expect(document.querySelector('.map-banner-state')).toHaveTextContent(bannerState);
    expect(document.querySelector('.map-pin[title="Frankfurt, Germany"]')).toHaveAccessibleName(pinName);
    unmount();

    render(<StatisticsScreen />);
    const [state, duration] = phase.statistics;
    const current = within(screen.getByRole('region', { name: 'Current Status' }));
    expect(current.getByText(state)).toBeInTheDocument();
    if (duration) expect(current.getByText('Session duration').nextElementSibling).toHaveTextContent(duration);
    else expect(current.queryByText('Session duration')).toBeNull();
  });
});

describe('the engine bringing the tunnel back', () => {
  const reconnecting = PHASES[1];

  it('the map banner and the panel row end the tunnel; the pin is marked pending, not connected', async () => {
    seed(reconnecting, false);
    render(<MapScreen />);
    const pin = screen.getByRole('button', { name: 'Frankfurt, Germany, reconnecting' });
    expect(pin).toHaveClass('is-reconnecting');
    expect(pin).not.toHaveClass('is-connected');
    await userEvent.click(pin);
    const panel = within(screen.getByRole('region', { name: 'Frankfurt servers' }));
    expect(panel.getByText('Reconnecting')).toHaveClass('pill-pending');
    expect(panel.queryByText('Connected')).toBeNull();
    expect(panel.getByRole('button', { name: 'Disconnect' })).toHaveClass('btn-small-danger');
    await userEvent.click(within(document.querySelector('.map-banner')).getByRole('button', { name: 'Disconnect' }));
    await waitFor(() => expect(calls('disconnect_vpn')).toHaveLength(1));
    expect(calls('cancel_connect')).toHaveLength(0);
  });

  it('a connect to another location asked for here shows that row connecting, cancellable', async () => {
    seed(reconnecting, false);
    appStore.setState({ busy: true, connecting: true, connectingProfileId: 'p-lon' });
    render(<HomeScreen />);
    const uk = countryButton('United Kingdom', 'London');
    expect(uk).toHaveTextContent('Cancel');
    expect(uk.closest('.country-row')).toHaveTextContent('Connecting…');
    expect(document.querySelector('.action-main')).toHaveTextContent('Cancel');
    await userEvent.click(uk);
    expect(calls('cancel_connect')).toHaveLength(1);
  });

  it('the recent card of its profile reads reconnecting and ends the tunnel', async () => {
    seed(reconnecting, false);
    appStore.setState({ recent: [{ profile_id: 'p-fra', server: 'Frankfurt', country_code: 'DE', at: started }] });
    render(<HomeScreen />);
    const card = document.querySelector('.recent-card');
    expect(card).toHaveClass('is-reconnecting');
    expect(card).not.toHaveClass('is-connected');
    expect(card.querySelector('.recent-state')).toHaveTextContent('Reconnecting…');
    await userEvent.click(card);
    await waitFor(() => expect(calls('disconnect_vpn')).toHaveLength(1));
    expect(calls('connect_vpn')).toHaveLength(0);
  });
});
