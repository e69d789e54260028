// The root over time: how often it renders while the polls run, what it does once per page, and
// where it leaves the keyboard focus. The home screen is a stub that counts its renders: it renders
// exactly when the root does.
import { act, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AppRoot } from '../src/AppRoot.jsx';
import { appStore, idleStatus } from '../src/store.js';
import { installMockBridge } from '../src/mock/mockBridge.js';
import { renderRoot } from './root.js';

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

describe('once per page', () => {
  it('"Try again" on the crash screen mounts the root again without a new prompt or automatic connect', async () => {
    const quiet = vi.spyOn(console, 'error').mockImplementation(() => {});
    bridge = installMockBridge({ scenario: 'signedIn' });
    bridge.respond('request_elevation', () => {
      throw { code: 'privileges_required', message: 'The prompt was dismissed.' };
    });
    renderRoot();
    await act(async () => (await screen.findByRole('button', { name: 'Continue without connecting' })).click());
    expect(await screen.findByRole('navigation', { name: 'Primary' })).toBeInTheDocument();
    expect([count('request_elevation'), count('auto_connect_if_due')]).toEqual([1, 1]);

    // A render fault below the root, then the user tries again once it is gone.
    act(() => appStore.setState({ notifications: null }));
    expect(screen.getByRole('heading', { name: 'Something went wrong' })).toBeInTheDocument();
    act(() => appStore.setState({ notifications: [] }));
    await act(async () => screen.getByRole('button', { name: 'Try again' }).click());

    expect(await screen.findByRole('navigation', { name: 'Primary' })).toBeInTheDocument();
    expect([count('request_elevation'), count('auto_connect_if_due'), count('auth_status')]).toEqual([1, 1, 1]);
    quiet.mockRestore();
  });
});

describe('focus', () => {
  it('after a sign-in the focus is on the page heading, not on the page body', async () => {
    bridge = installMockBridge({ scenario: 'signedOut' });
    render(<AppRoot />);
    const user = userEvent.setup();
    await user.type(await screen.findByLabelText('Email Address'), 'alex@example.com');
    await user.type(screen.getByLabelText('Password'), 'pw');
    await user.click(screen.getByRole('button', { name: 'Sign In' }));
    expect(await screen.findByRole('navigation', { name: 'Primary' })).toBeInTheDocument();
    expect(document.activeElement).toBe(screen.getByRole('heading', { level: 1, name: 'Home' }));
  });
});
