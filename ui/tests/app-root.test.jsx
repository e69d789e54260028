import { act, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { BottomNav, ErrorBoundary } from '../src/AppRoot.jsx';
import { appStore, idleStatus, signedOutSession } from '../src/store.js';
import { installMockBridge } from '../src/mock/mockBridge.js';
import { deferred, errorReply } from './helpers.js';
import { renderRoot } from './root.js';

let bridge;
const count = (command) => bridge.calls.filter(([c]) => c === command).length;

beforeEach(() => {
  appStore.reset();
  document.title = 'Harrowlyne';
});

afterEach(() => {
  vi.useRealTimers();
});

describe('start-up order', () => {
  it('loading, then the approval gate, then sign-in; the request is sent once under strict mode', async () => {
    bridge = installMockBridge({ scenario: 'signedOut' });
    const auth = deferred();
    const approval = deferred();
    const info = deferred();
    bridge.respond('stored_session', () => auth.promise);
    bridge.respond('request_elevation', () => approval.promise);
    bridge.respond('app_info', () => info.promise);
    renderRoot();

    expect(screen.getByText('Starting Harrowlyne…')).toBeInTheDocument();
    expect(screen.getByRole('status')).toHaveAttribute('aria-live', 'polite');

    await act(async () => auth.resolve(signedOutSession));
    expect(await screen.findByText('Waiting for administrator approval…')).toBeInTheDocument();
    expect(
      screen.getByText('Enter your password in the system prompt. You will not be asked again this session.'),
    ).toBeInTheDocument();

    await act(async () => info.resolve({ elevation_prompt: 'administrator authentication prompt' }));
    expect(
      await screen.findByText(
        'Enter your password in the administrator authentication prompt. You will not be asked again this session.',
      ),
    ).toBeInTheDocument();

    await act(async () => approval.resolve(null));
    expect(await screen.findByRole('heading', { name: 'Welcome Back' })).toBeInTheDocument();
    expect(count('request_elevation')).toBe(1);
    expect(count('stored_session')).toBe(1);
    // Signed out: the service is not asked about an account.
    expect(count('auth_status')).toBe(0);
  });

  it('approval granted before start-up answers: the gate is never shown', async () => {
    bridge = installMockBridge({ scenario: 'signedOut' });
    const auth = deferred();
    bridge.respond('stored_session', () => auth.promise);
    const seen = [];
    const observer = new MutationObserver(() => seen.push(document.body.textContent));
    observer.observe(document.body, { childList: true, subtree: true, characterData: true });
    renderRoot();
    await waitFor(() => expect(appStore.getState().elevated).toBe(true));
    await act(async () => auth.resolve(signedOutSession));
    expect(await screen.findByRole('heading', { name: 'Welcome Back' })).toBeInTheDocument();
    observer.disconnect();
    expect(seen.some((text) => text.includes('administrator approval'))).toBe(false);
  });

  it('a refused approval shows the error as an alert and a toast; retry asks again; skip goes on', async () => {
    bridge = installMockBridge({ scenario: 'elevationDeclined' });
    renderRoot();
    expect(await screen.findByText('Administrator rights are required to create the VPN tunnel.')).toBeInTheDocument();
    const message = 'Administrator privileges are required to manage the tunnel.';
    expect(screen.getByRole('alert')).toHaveTextContent(message);
    expect(screen.getByText(message, { selector: '.toast-message' })).toBeInTheDocument();

    const approval = deferred();
    bridge.respond('request_elevation', () => approval.promise);
    await userEvent.click(screen.getByRole('button', { name: 'Try again' }));
    expect(screen.getByText('Waiting for administrator approval…')).toBeInTheDocument();
    expect(screen.queryByRole('alert')).toBeNull();
    expect(count('request_elevation')).toBe(2);

    await act(async () => approval.reject(errorReply('privileges_required', 'Prompt cancelled.')));
    // A cancelled prompt records nothing new; the earlier error is still the store's.
    expect(await screen.findByRole('alert')).toHaveTextContent(message);

    await userEvent.click(screen.getByRole('button', { name: 'Continue without connecting' }));
    expect(screen.getByRole('heading', { name: 'Welcome Back' })).toBeInTheDocument();
  });

  it('a cancelled prompt with no stored error shows the approve sentence and no alert', async () => {
    bridge = installMockBridge({ scenario: 'elevationCancelled' });
    renderRoot();
    expect(
      await screen.findByText(
        'Approve the administrator authentication prompt to continue, or open the app without connecting.',
      ),
    ).toBeInTheDocument();
    expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.getByRole('button', { name: 'Try again' })).toHaveClass('btn-primary');
    expect(screen.getByRole('button', { name: 'Continue without connecting' })).toHaveClass('btn-outline');
  });

  it('a failed start-up still ends on the sign-in screen', async () => {
    bridge = installMockBridge({ scenario: 'signedIn' });
    bridge.respond('stored_session', () => {
      throw errorReply('io', 'I/O error: unreadable');
    });
    renderRoot();
    expect(await screen.findByRole('heading', { name: 'Welcome Back' })).toBeInTheDocument();
  });

  it('a service that does not answer holds nothing up: the window shows, the account fills in after', async () => {
    bridge = installMockBridge({ scenario: 'signedIn', pending: ['list_servers'] });
    const account = deferred();
    bridge.respond('auth_status', () => account.promise);
    renderRoot();
    expect(await screen.findByRole('button', { name: 'Quick Connect' })).toBeInTheDocument();
    expect(screen.getByText('Loading your locations…')).toBeInTheDocument();

    await userEvent.click(screen.getByRole('button', { name: 'Profile' }));
    expect(screen.getByText('alex@example.com')).toBeInTheDocument();
    expect(screen.getByText('Loading your subscription…')).toBeInTheDocument();

    const notice = 'Could not load your subscription: Request timed out. Some features may be unavailable.';
    await act(async () =>
      account.resolve({ ...appStore.getState().session, subscriptions: [], notice }),
    );
    expect(screen.getByRole('alert')).toHaveTextContent(notice);
    bridge.respond('auth_status', () => ({ ...appStore.getState().session, notice: null, subscriptions: [
      { id: 41, status: 1, suspended: false, package_name: 'VPN Premium', status_label: 'Active', expires_at: 'Lifetime' },
    ] }));
    await userEvent.click(within(screen.getByRole('alert')).getByRole('button', { name: 'Try again' }));
    expect(await screen.findByText('VPN Premium')).toBeInTheDocument();
    expect(screen.getByText('Lifetime')).toBeInTheDocument();
  });

  it('a stored sign-in the service no longer takes returns to the sign-in screen with the reason', async () => {
    bridge = installMockBridge({ scenario: 'signedIn' });
    bridge.respond('auth_status', () => ({ ...signedOutSession, notice: 'Your session expired. Please sign in again.' }));
    renderRoot();
    expect(await screen.findByRole('heading', { name: 'Welcome Back' })).toBeInTheDocument();
    expect(screen.getByText('Your session expired. Please sign in again.')).toBeInTheDocument();
  });
});

describe('subscription chooser', () => {
  it.each([
    ['two usable subscriptions', 'chooser', null, true],
    ['one usable and one suspended', 'chooser', [1, 3], false],
  ])('%s', async (_, scenario, suspend, chooserShown) => {
    bridge = installMockBridge({ scenario });
    if (suspend) {
      bridge.respond('auth_status', () => ({
        signed_in: true,
        email: 'a@b.c',
        name: 'A',
        customer_id: 1,
        profile: null,
        notice: null,
        subscriptions: [
          { id: 1, status: 1, suspended: false, package_name: 'One', status_label: 'Active' },
          { id: 2, status: 1, suspended: true, package_name: 'Two', status_label: 'Active' },
        ],
      }));
    }
    renderRoot();
    if (chooserShown) {
      expect(await screen.findByRole('heading', { name: 'Choose a subscription' })).toBeInTheDocument();
      expect(screen.queryByRole('navigation')).toBeNull();
    } else {
      expect(await screen.findByRole('navigation', { name: 'Primary' })).toBeInTheDocument();
      expect(screen.queryByText('Choose a subscription')).toBeNull();
    }
  });

  it('choosing a subscription selects it, toasts and opens the shell', async () => {
    bridge = installMockBridge({ scenario: 'chooser' });
    renderRoot();
    const cards = await screen.findAllByRole('button', { name: /Select This Subscription/ });
    expect(cards).toHaveLength(2);
    expect(screen.getByRole('button', { name: 'Not available' })).toBeDisabled();
    await userEvent.click(cards[1]);
    expect(await screen.findByRole('navigation', { name: 'Primary' })).toBeInTheDocument();
    expect(bridge.calls.find(([c]) => c === 'select_subscription')[1]).toEqual({ orderId: 42 });
    expect(screen.getByText('Subscription selected.')).toBeInTheDocument();
  });
});

describe('application shell', () => {
  beforeEach(() => {
    bridge = installMockBridge({ scenario: 'signedIn' });
  });

  it('shows the frame, sets the title and moves focus to the page heading on every change', async () => {
    bridge.respond('notifications', () =>
      Array.from({ length: 12 }, (_, i) => ({ id: i + 1, kind: 'info', title: 't', message: 'm', created_at: 0, read: i === 0 })),
    );
    renderRoot();
    const nav = await screen.findByRole('navigation', { name: 'Primary' });
    expect(within(nav).getAllByRole('button').map((b) => b.textContent)).toEqual([
      'Home',
      'Map',
      '9+Notifications',
      'Profile',
      'Statistics',
      'Settings',
    ]);
    expect(within(nav).getByRole('button', { name: 'Notifications, 11 unread' })).toBeInTheDocument();
    expect(within(nav).getByRole('button', { name: 'Home' })).toHaveAttribute('aria-current', 'page');
    expect(screen.getByText('Skip to content')).toHaveAttribute('href', '#main');
    expect(screen.getByText('Unprotected').className).toBe('protection-bar unprotected');
    await waitFor(() => expect(document.title).toBe('Home · Harrowlyne'));

    await userEvent.click(within(nav).getByRole('button', { name: 'Profile' }));
    await waitFor(() => expect(document.title).toBe('Profile · Harrowlyne'));
    expect(document.activeElement).toHaveTextContent('Profile');
    expect(document.activeElement.tagName).toBe('H1');

    act(() => appStore.getState().pushRoute({ name: 'ticket', ticketId: 12 }));
    await waitFor(() => expect(document.activeElement).toHaveTextContent('Cannot connect from the hotel Wi-Fi'));
    expect(document.title).toBe('Harrowlyne · Harrowlyne');
    act(() => appStore.getState().pushRoute({ name: 'ticket', ticketId: 13 }));
    await waitFor(() => expect(document.activeElement).toHaveTextContent('Invoices for March and April'));

    act(() => appStore.getState().pushRoute({ name: 'invoices' }));
    await waitFor(() => expect(document.title).toBe('Invoices · Harrowlyne'));
    // Choosing a tab clears the route.
    await userEvent.click(within(nav).getByRole('button', { name: 'Map' }));
    await waitFor(() => expect(document.title).toBe('Map · Harrowlyne'));
    expect(appStore.getState().route).toBeNull();
  });

  // The badge counts unread notifications only; the tab's name gives the full number.
  it.each([
    [0, null, 'Notifications'],
    [1, '1', 'Notifications, 1 unread'],
    [9, '9', 'Notifications, 9 unread'],
    [10, '9+', 'Notifications, 10 unread'],
  ])('%i unread: badge %j, tab named %j', (unread, badge, name) => {
    const notes = Array.from({ length: unread }, (_, i) => ({ id: i + 1, read: false }));
    appStore.setState({ notifications: [...notes, { id: 99, read: true }] });
    render(<BottomNav />);
    const tab = screen.getByRole('button', { name });
    expect(tab.querySelector('.nav-badge')?.textContent ?? null).toBe(badge);
    expect(tab.querySelector('.nav-badge')?.getAttribute('aria-hidden') ?? 'true').toBe('true');
  });

  it.each([
    [{ state: 'connected' }, 'Protected', 'protected', 'VPN connected', null],
    [{ state: 'connecting' }, 'Connecting…', 'pending', 'Connecting to the VPN', null],
    // The engine bringing back the tunnel of a session that keeps its start.
    [{ state: 'connecting', since: 1700000000, interface: 'Harrowlyne' }, 'Reconnecting…', 'pending', 'Reconnecting to the VPN', null],
    [{ state: 'disconnecting' }, 'Unprotected', 'unprotected', 'Disconnecting from the VPN', null],
    [{ state: 'error', error: '' }, 'Unprotected', 'unprotected', 'VPN connection error', null],
    [{ state: 'error', error: 'Engine exited.' }, 'Unprotected', 'unprotected', 'VPN connection error: Engine exited.', 'Engine exited.'],
    [{ state: 'disconnected', protected: true }, 'Unprotected', 'unprotected', 'VPN disconnected', null],
  ])('status %j', async (status, bar, style, spoken, alert) => {
    bridge.respond('get_connection_status', () => ({ ...idleStatus, ...status }));
    renderRoot();
    const barElement = await screen.findByText(bar, { selector: '.protection-bar' });
    expect(barElement).toHaveClass(style);
    expect(barElement.querySelector('.status-dot')).toHaveClass(style);
    expect(screen.getByText(spoken)).toHaveAttribute('aria-atomic', 'true');
    // The shell's own alert is the visually hidden one; the Home screen may show the error too.
    const shellAlerts = screen.queryAllByRole('alert').filter((a) => a.classList.contains('sr-only'));
    expect(shellAlerts.map((a) => a.textContent)).toEqual(alert ? [alert] : []);
  });
});

describe('timers', () => {
  const tick = (ms) => act(async () => vi.advanceTimersByTimeAsync(ms));

  it('polls status every second and notifications every 30 s while signed in; sign-out stops both', async () => {
    vi.useFakeTimers();
    bridge = installMockBridge({ scenario: 'signedIn' });
    renderRoot();
    await tick(50);
    expect(screen.getByRole('navigation', { name: 'Primary' })).toBeInTheDocument();
    expect(count('auto_connect_if_due')).toBe(1);
    const status0 = count('get_connection_status');
    const notes0 = count('notifications');
    await tick(3000);
    expect(count('get_connection_status') - status0).toBe(3);
    await tick(27000);
    expect(count('notifications') - notes0).toBe(1);

    await act(async () => appStore.getState().signOut());
    await tick(10);
    const afterSignOut = count('get_connection_status');
    await tick(5000);
    expect(count('get_connection_status')).toBe(afterSignOut);

    await act(async () => appStore.getState().signIn('alex@example.com', 'pw'));
    await tick(2000);
    expect(count('get_connection_status') - afterSignOut).toBe(2);
    expect(count('auto_connect_if_due')).toBe(2);
  });

  it('writes the automatic connect answer into the status, unless the user signed out meanwhile', async () => {
    vi.useFakeTimers();
    bridge = installMockBridge({ scenario: 'signedIn' });
    const answer = deferred();
    bridge.respond('auto_connect_if_due', () => answer.promise);
    renderRoot();
    await tick(50);
    await act(async () => appStore.getState().signOut());
    await act(async () => answer.resolve({ ...idleStatus, state: 'connected' }));
    expect(appStore.getState().status.state).toBe('disconnected');
  });

  it('toasts of a burst leave together, 7 s after the last one came', async () => {
    vi.useFakeTimers();
    bridge = installMockBridge({ scenario: 'signedIn' });
    renderRoot();
    await tick(50);
    act(() => appStore.getState().notifyInfo('First'));
    await tick(5000);
    act(() => appStore.getState().notifyError('Second'));
    await tick(6900);
    expect(screen.getByText('First')).toBeInTheDocument();
    expect(screen.getByText('Second').closest('.toast')).toHaveClass('toast-error');
    await tick(200);
    expect(screen.queryByText('First')).toBeNull();
    expect(screen.queryByText('Second')).toBeNull();
  });
});

describe('error boundary', () => {
  it('shows the crash screen instead of a blank window, and tries again on request', async () => {
    const spy = vi.spyOn(console, 'error').mockImplementation(() => {});
    let fail = true;
    function Fragile() {
      if (fail) throw new Error('boom');
      return <p>recovered</p>;
    }
    render(
      <ErrorBoundary>
        <Fragile />
      </ErrorBoundary>,
    );
    expect(screen.getByRole('heading', { name: 'Something went wrong' })).toBeInTheDocument();
    expect(screen.getByText('boom')).toBeInTheDocument();
    expect(spy.mock.calls.some((args) => args[0] === 'Harrowlyne render error')).toBe(true);
    fail = false;
    await userEvent.click(screen.getByRole('button', { name: 'Try again' }));
    expect(screen.getByText('recovered')).toBeInTheDocument();
    spy.mockRestore();
  });

  it('the script refuses to start without the root element', async () => {
    document.body.innerHTML = '';
    await expect(import('../src/main.jsx')).rejects.toThrow('root element missing');
  });
});
