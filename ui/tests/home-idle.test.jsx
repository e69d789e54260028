// What a connected tunnel's idle second redraws on Home: the clock and the speeds move on their own,
// each figure written as a new text node, and neither the counters of each status poll nor the
// clock's tick redraws the screen and its list (which, redrawn twice a second, cost the window more
// than the rest of its idle work together).
import { act, render } from '@testing-library/react';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { HomeScreen } from '../src/screens/HomeScreen.jsx';
import { LocationList } from '../src/screens/LocationList.jsx';
import { appStore, idleStatus } from '../src/store.js';
import { installMockBridge } from '../src/mock/mockBridge.js';
import { serverRow } from './helpers.js';

vi.mock('../src/screens/LocationList.jsx', async (importOriginal) => {
  const real = await importOriginal();
  return { ...real, LocationList: vi.fn(real.LocationList) };
});

const servers = [serverRow('fra', 'Frankfurt', 'DE', { server_id: 11 }), serverRow('lon', 'London', 'GB', { server_id: 12 })];
const profiles = [{ id: 'p-fra', name: 'Frankfurt 1', city: 'Frankfurt', country_code: 'DE', server_id: 11 }];

beforeEach(() => {
  appStore.reset();
  installMockBridge({ scenario: 'signedIn' });
  vi.useFakeTimers({ now: new Date('2025-03-05T12:00:00Z') });
});

afterEach(() => {
  vi.useRealTimers();
});

it('a connected second moves the clock and the speeds without redrawing the screen', () => {
  const since = Math.floor(Date.now() / 1000) - 10;
  const connected = (rx) => ({
    ...idleStatus,
    state: 'connected',
    profile_id: 'p-fra',
    interface: 'tun0',
    since,
    public_ip: '203.0.113.7',
    protected: true,
    rx_bytes: rx,
    tx_bytes: rx / 2,
  });
  appStore.setState({ servers, profiles, status: connected(1000), downloadSpeed: 0, uploadSpeed: 0 });
  render(<HomeScreen />);
  const drawn = LocationList.mock.calls.length;
  expect(drawn).toBeGreaterThan(0);
  const clockText = document.querySelector('.timer-value').firstChild;
  const speedText = document.querySelector('.speed-value').firstChild;

  for (let second = 1; second <= 3; second += 1) {
    act(() => {
      vi.advanceTimersByTime(1000);
      // As a poll of a connected tunnel: new counters, new speeds, the rest equal.
      appStore.setState({ status: connected(1000 + second * 125000), downloadSpeed: 125000 * second });
    });
  }
  expect(document.querySelector('.timer-value')).toHaveTextContent('00:00:13');
  expect(document.querySelector('.speed-value')).toHaveTextContent('3.00 Mbps');
  expect(LocationList.mock.calls.length).toBe(drawn);
  // Each new figure is a new text node: an edit in place keeps WebKitGTK's display link running.
  expect(document.querySelector('.timer-value').firstChild).not.toBe(clockText);
  expect(clockText.data).toBe('00:00:10');
  expect(document.querySelector('.speed-value').firstChild).not.toBe(speedText);

  // What the screen shows from the status still follows it.
  act(() => appStore.setState({ status: { ...connected(9), public_ip: '198.51.100.2' } }));
  expect(document.querySelector('.timer-card')).toHaveTextContent('IP: 198.51.100.2');
});
