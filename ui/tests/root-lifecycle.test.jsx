// The root over time: how often it renders while the polls run, what it does once per page, and
// where it leaves the keyboard focus. The home screen is a stub that counts its renders: it renders
// exactly when the root does.
import { StrictMode } from 'react';
import { act, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AppRoot, ErrorBoundary } from '../src/AppRoot.jsx';
import { appStore, idleStatus } from '../src/store.js';
import { installMockBridge } from '../src/mock/mockBridge.js';

const renders = vi.hoisted(() => ({ home: 0 }));
vi.mock('../src/screens/HomeScreen.jsx', () => ({
  HomeScreen() {
    renders.home += 1;
    return (
      <div className="page">
        <h1 tabIndex={-1}>Home</h1>
      </div>
    );
  },
}));

let bridge;
const count = (command) => bridge.calls.filter(([c]) => c === command).length;
const tick = (ms) => act(async () => vi.advanceTimersByTimeAsync(ms));

beforeEach(() => {
  appStore.reset();
  renders.home = 0;
});

afterEach(() => {
  vi.useRealTimers();
});

describe('status polls', () => {
  const connected = (n) => ({
    ...idleStatus,
    state: 'connected',
    interface: 'hl0',
    since: 1_700_000_000,
    rx_bytes: 125_000 * n,
    tx_bytes: 4_000 * n,
  });

  it.each([
    ['the same disconnected status', () => ({ ...idleStatus })],
    ['a connected status whose counters rise', connected],
  ])('ten polls answering %s do not render the root again', async (_, statusAt) => {
    vi.useFakeTimers();
    bridge = installMockBridge({ scenario: 'signedIn' });
    let polls = 0;
    bridge.respond('get_connection_status', () => statusAt((polls += 1)));
    render(<AppRoot />);
    await tick(50);
    expect(screen.getByRole('navigation', { name: 'Primary' })).toBeInTheDocument();
    const before = renders.home;
    const sent = count('get_connection_status');
    await tick(10_000);
    expect(count('get_connection_status') - sent).toBe(10);
    expect(renders.home - before).toBe(0);
  });
});
