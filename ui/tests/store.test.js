import { beforeEach, describe, expect, it } from 'vitest';
import {
  STATUS_POLL_LIMIT_MS,
  STATUS_POLL_MS,
  createAppStore,
  createUiStore,
  idleStatus,
  signedOutSession,
} from '../src/store.js';
import { installMockBridge } from '../src/mock/mockBridge.js';
import { deferred, errorReply, flush } from './helpers.js';

let bridge;
let clock;
let store;
const count = (command) => bridge.calls.filter(([c]) => c === command).length;
const state = () => store.getState();

beforeEach(() => {
  bridge = installMockBridge({ scenario: 'signedIn' });
  clock = 1_000_000;
  store = createUiStore({ now: () => clock });
});

describe('createAppStore', () => {
  it('merges shallowly, tells subscribers new and old, and ignores a write of the same object', () => {
    const s = createAppStore({ a: 1, b: { x: 1 } });
    const seen = [];
    s.subscribe((next, prev) => seen.push([next, prev]));
    s.setState((cur) => cur);
    expect(seen).toHaveLength(0);
    s.setState({ a: 2 });
    expect(s.getState()).toEqual({ a: 2, b: { x: 1 } });
    expect(seen[0][1]).toEqual({ a: 1, b: { x: 1 } });
    expect(s.getInitialState()).toEqual({ a: 1, b: { x: 1 } });
  });
});

describe('toasts', () => {
  it('never repeat a text that is shown, and ids are never reused', () => {
    state().notifyInfo('Saved.');
    const before = state().toasts;
    state().notifyInfo('Saved.');
    state().notifyError('Saved.');
    expect(state().toasts).toBe(before);
    state().notifyError('Failed.');
    expect(state().toasts).toEqual([
      { id: 1, kind: 'info', message: 'Saved.' },
      { id: 2, kind: 'error', message: 'Failed.' },
    ]);
    state().dismissToast(2);
    state().notifyError('Failed.');
    expect(state().toasts.map((t) => t.id)).toEqual([1, 3]);
  });
});

describe('initialise', () => {
  it('sends the three start requests once when called twice at once, and nothing once ready', async () => {
    await Promise.all([state().initialise(), state().initialise()]);
    expect(count('auth_status')).toBe(1);
    expect(count('get_settings')).toBe(1);
    expect(count('get_connection_status')).toBe(1);
    expect(state().ready).toBe(true);
    expect(state().session.signed_in).toBe(true);
    expect(state().servers).toHaveLength(3);
    await state().initialise();
    expect(count('auth_status')).toBe(1);
  });

  it('shows the window on the local answers, then asks the account beside the lists in order and the report', async () => {
    await state().initialise();
    await flush();
    expect(bridge.calls.slice(0, 3).map(([c]) => c)).toEqual(['get_connection_status', 'stored_session', 'get_settings']);
    const order = bridge.calls.map(([c]) => c).slice(3);
    expect(order).toEqual([
      'app_info',
      'auth_status',
      'list_servers',
      'list_profiles',
      'notifications',
      'session_history',
      'usage_summary',
      'recent_connections',
      'elevation_status',
      'ensure_dependencies',
    ]);
  });

  it('applies whatever succeeded and records the failure', async () => {
    bridge.respond('get_settings', () => {
      throw errorReply('io', 'I/O error: disk full');
    });
    await state().initialise();
    await flush();
    expect(state()).toMatchObject({ ready: true, settings: null, error: 'I/O error: disk full' });
    expect(state().session.signed_in).toBe(true);
    expect(count('list_servers')).toBe(1);
    expect(state().appInfo).not.toBeNull();
  });

  it('takes the account notice for the sign-in screen, and drops the lists asked for the refused sign-in', async () => {
    bridge.respond('auth_status', () => ({ ...signedOutSession, notice: 'Your session expired. Please sign in again.' }));
    await state().initialise();
    await flush();
    expect(state().notice).toBe('Your session expired. Please sign in again.');
    expect(state().session.signed_in).toBe(false);
    expect(state()).toMatchObject({ servers: [], profiles: [], notifications: [], accountLoading: false });
    expect(count('ensure_dependencies')).toBe(0);
  });

  it('a status that does not answer holds nothing up; it is applied when it comes unless a poll came first', async () => {
    const first = deferred();
    bridge.respond('get_connection_status', () => first.promise);
    const start = state().initialise();
    await flush();
    expect(state().ready).toBe(true);
    expect(state().status).toBe(idleStatus);
    bridge.respond('get_connection_status', () => ({ ...idleStatus, state: 'connected', since: 5 }));
    await state().refreshStatus();
    first.resolve({ ...idleStatus, state: 'connecting' });
    await start;
    expect(state().status.state).toBe('connected');
  });

  it('a service that does not answer holds nothing up: ready on the local answers, the account loading', async () => {
    const details = deferred();
    bridge.respond('auth_status', () => details.promise);
    const start = state().initialise();
    await flush();
    expect(state()).toMatchObject({ ready: true, accountLoading: true, accountError: null });
    expect(state().session).toMatchObject({ signed_in: true, email: 'alex@example.com', subscriptions: [] });
    details.reject(errorReply('io', 'The service did not answer.'));
    await start;
    expect(state()).toMatchObject({ accountLoading: false, accountError: 'The service did not answer.' });
    expect(state().session.signed_in).toBe(true);
  });
});

describe('signIn and verifyTwoFactor', () => {
  beforeEach(() => {
    bridge = installMockBridge({ scenario: 'twoFactor' });
    store = createUiStore();
  });

  it('a second-step answer resolves with the challenge and changes nothing else', async () => {
    const before = state();
    const result = await state().signIn('a@b.c', 'pw');
    expect(result).toEqual({ twoFactor: true, challengeToken: 'challenge-1', expiresIn: 300 });
    expect(state().session).toBe(before.session);
    expect(state().servers).toBe(before.servers);
    expect(state().busy).toBe(false);
  });

  it('verification signs in and loads servers, profiles, notifications and history', async () => {
    await state().verifyTwoFactor('challenge-1', '123456');
    expect(state().session.signed_in).toBe(true);
    expect(state().servers).toHaveLength(3);
    expect(state().profiles).toHaveLength(3);
    expect(count('recent_connections')).toBe(0);
    expect(state().busy).toBe(false);
  });

  it('the account is there before the lists load, with nothing running, and a connect started meanwhile stays busy', async () => {
    const servers = deferred();
    bridge.respond('list_servers', () => servers.promise);
    const signingIn = state().verifyTwoFactor('challenge-1', '123456');
    await flush();
    expect(state()).toMatchObject({ busy: false, session: expect.objectContaining({ signed_in: true }) });
    const connected = deferred();
    bridge.respond('connect_vpn', () => connected.promise);
    store.setState({ elevated: true });
    const connecting = state().connectTo('profile-de-fra');
    await flush();
    servers.resolve([]);
    await signingIn;
    expect(state()).toMatchObject({ busy: true, connecting: true });
    connected.resolve({ ...idleStatus, state: 'connected' });
    await connecting;
    expect(state().busy).toBe(false);
  });

  it('a refusal is recorded, rejected with its BridgeError, and clears busy', async () => {
    const err = await state().verifyTwoFactor('challenge-1', '0000').catch((e) => e);
    expect(err).toMatchObject({ name: 'BridgeError', code: 'invalid_input' });
    expect(state()).toMatchObject({ busy: false, error: 'The verification code is invalid.' });
  });
});

describe('signOut', () => {
  // Every field a sign-out touches or must leave alone: the account's data goes, the rest stays.
  const emptied = {
    session: signedOutSession,
    status: idleStatus,
    servers: [],
    profiles: [],
    notifications: [],
    history: [],
    invoices: [],
    tickets: [],
    usage: null,
    route: null,
    downloadSpeed: null,
    uploadSpeed: null,
    screen: 'home',
    busy: false,
  };
  const kept = {
    settings: { volume: 0.3 },
    recent: [{ profile_id: 'p' }],
    appInfo: { name: 'Harrowlyne' },
    elevated: true,
    toasts: [{ id: 9, kind: 'info', message: 'Still here.' }],
    notice: 'Shown once.',
  };

  it('empties the account data but keeps settings, recent, app information, elevation, toasts and notice', async () => {
    await state().initialise();
    await flush();
    store.setState({
      ...kept,
      status: { ...idleStatus, state: 'connected', since: 5 },
      notifications: [{ id: 1, read: false }],
      history: [{ id: 1 }],
      invoices: [{ id: 7 }],
      tickets: [{ id: 3 }],
      usage: { today_bytes: 5 },
      route: { name: 'invoices' },
      downloadSpeed: 10,
      uploadSpeed: 20,
      screen: 'map',
    });
    await state().signOut();
    for (const [field, value] of Object.entries(emptied)) expect(state()[field], field).toEqual(value);
    for (const [field, value] of Object.entries(kept)) expect(state()[field], field).toBe(value);
  });
});

describe('status poll', () => {
  const connected = (rx, tx, extra = {}) => ({
    ...idleStatus,
    state: 'connected',
    interface: 'Harrowlyne',
    since: 100,
    rx_bytes: rx,
    tx_bytes: tx,
    ...extra,
  });

  async function pollWith(status, atMs) {
    bridge.respond('get_connection_status', () => status);
    clock = atMs;
    await state().refreshStatus();
  }

  it('computes speeds from the second connected poll, never negative', async () => {
    await pollWith(connected(1000, 500), 1_000_000);
    expect(state()).toMatchObject({ downloadSpeed: null, uploadSpeed: null });
    await pollWith(connected(126000, 1500), 1_001_000);
    expect(state()).toMatchObject({ downloadSpeed: 125000, uploadSpeed: 1000 });
    await pollWith(connected(126000 + 25000, 1500), 1_001_500);
    expect(state().downloadSpeed).toBe(50000);
    // A new tunnel restarts the counters: speed 0, not negative.
    await pollWith(connected(10, 10), 1_002_500);
    expect(state()).toMatchObject({ downloadSpeed: 0, uploadSpeed: 0 });
    // Sent bytes alone count as traffic.
    await pollWith(connected(0, 1000), 1_003_500);
    await pollWith(connected(0, 3000), 1_004_500);
    expect(state()).toMatchObject({ downloadSpeed: 0, uploadSpeed: 2000 });
  });

  it('a connected status with zero counters changes neither speeds nor the sample', async () => {
    await pollWith(connected(1000, 0), 1_000_000);
    await pollWith(connected(2000, 0), 1_001_000);
    await pollWith(connected(0, 0), 1_002_000);
    expect(state().downloadSpeed).toBe(1000);
    await pollWith(connected(4000, 0), 1_003_000);
    expect(state().downloadSpeed).toBe(1000); // measured against the sample of 1_001_000
  });

  it('a drop to disconnected clears speeds and reloads history and list once', async () => {
    await pollWith(connected(1000, 0), 1_000_000);
    await pollWith(connected(2000, 0), 1_001_000);
    await pollWith({ ...idleStatus }, 1_002_000);
    expect(state()).toMatchObject({ downloadSpeed: null, uploadSpeed: null });
    expect([count('session_history'), count('usage_summary'), count('list_servers')]).toEqual([1, 1, 1]);
    await pollWith({ ...idleStatus }, 1_003_000);
    await pollWith({ ...idleStatus }, 1_004_000);
    expect([count('session_history'), count('list_servers')]).toEqual([1, 1]);
  });

  it('while the engine brings its tunnel back the speeds go and nothing reloads; its end reloads once', async () => {
    const reconnecting = connected(2000, 0, { state: 'connecting' });
    const reloads = () => [count('session_history'), count('usage_summary'), count('list_servers')];
    await pollWith(connected(1000, 0), 1_000_000);
    await pollWith(connected(2000, 0), 1_001_000);
    await pollWith(reconnecting, 1_002_000);
    expect(state()).toMatchObject({ downloadSpeed: null, uploadSpeed: null });
    await pollWith(reconnecting, 1_003_000);
    await pollWith(reconnecting, 1_004_000);
    expect(reloads()).toEqual([0, 0, 0]);
    // Up again: the same session, speeds measured from the tunnel's return on.
    await pollWith(connected(2000, 0), 1_005_000);
    await pollWith(connected(3000, 0), 1_006_000);
    expect(state().downloadSpeed).toBe(1000);
    await pollWith(reconnecting, 1_007_000);
    const lost = { ...idleStatus, state: 'error', profile_id: 'p', error: 'The VPN connection was lost.' };
    await pollWith(lost, 1_008_000);
    await pollWith(lost, 1_009_000);
    expect(reloads()).toEqual([1, 1, 1]);
  });

  it('a disconnect from the window clears the speeds the polls measured', async () => {
    await pollWith(connected(1000, 0), 1_000_000);
    await pollWith(connected(2000, 0), 1_001_000);
    bridge.respond('disconnect_vpn', () => ({ ...idleStatus }));
    await state().toggleConnection();
    expect(state()).toMatchObject({ downloadSpeed: null, uploadSpeed: null });
  });

  it('an answer equal to the held status or notifications keeps the held object', async () => {
    await pollWith(connected(1000, 500), 1_000_000);
    const status = state().status;
    await pollWith(connected(1000, 500), 1_001_000);
    expect(state().status).toBe(status);
    bridge.respond('notifications', () => [{ id: 1, kind: 'info', title: 't', message: 'm', created_at: 1, read: false }]);
    await state().refreshNotifications();
    const notifications = state().notifications;
    await state().refreshNotifications();
    expect(state().notifications).toBe(notifications);
  });

  it('skips a tick while the previous answer is outstanding, and survives a failure', async () => {
    const held = deferred();
    bridge.respond('get_connection_status', () => held.promise);
    const first = state().refreshStatus();
    await state().refreshStatus();
    expect(count('get_connection_status')).toBe(1);
    held.reject(errorReply('io', 'broken'));
    await first;
    expect(state().status).toBe(idleStatus);
    await pollWith(connected(1, 1), 1_000_000);
    expect(count('get_connection_status')).toBe(2);
  });
});

describe('elevation and connect', () => {
  it('requestElevation: resolves true at once when elevated, records and toasts a refusal, keeps quiet on cancel', async () => {
    bridge.respond('request_elevation', () => {
      throw errorReply('privileges_required', 'Administrator approval was refused.');
    });
    expect(await state().requestElevation()).toBe(false);
    expect(state().error).toBe('Administrator approval was refused.');
    expect(state().toasts).toHaveLength(1);

    store.setState({ error: null, toasts: [] });
    bridge.respond('request_elevation', () => {
      throw errorReply('privileges_required', 'The prompt was CANCELLED.');
    });
    expect(await state().requestElevation()).toBe(false);
    expect(state()).toMatchObject({ error: null, toasts: [], elevating: false, elevated: false });

    bridge.respond('request_elevation', () => null);
    expect(await state().requestElevation()).toBe(true);
    const sent = count('request_elevation');
    expect(await state().requestElevation()).toBe(true);
    expect(count('request_elevation')).toBe(sent);
  });

  it('connectTo without approval sends no connect', async () => {
    bridge.respond('request_elevation', () => {
      throw errorReply('privileges_required', 'No.');
    });
    await state().connectTo('profile-de-fra');
    expect(count('connect_vpn')).toBe(0);
  });

  it('a cancelled connect through connectTo is silent; through toggleConnection it is toasted', async () => {
    const cancelled = () => {
      throw errorReply('cancelled', 'Connection cancelled.');
    };
    bridge.respond('connect_vpn', cancelled);
    await state().connectTo('profile-de-fra');
    expect(state()).toMatchObject({ toasts: [], error: null, busy: false, connecting: false });
    expect(count('get_connection_status')).toBe(1);

    await state().toggleConnection();
    expect(state().toasts.map((t) => t.message)).toEqual(['Connection cancelled.']);
    expect(state().error).toBe('Connection cancelled.');
  });

  it.each([
    ['quick connect', (s) => s.toggleConnection()],
    ['a location', (s) => s.connectTo('profile-de-fra')],
  ])('cancelling a connect of %s started here frees the buttons at once; its late answer changes nothing', async (_, start) => {
    store.setState({ elevated: true });
    const held = deferred();
    bridge.respond('connect_vpn', () => held.promise);
    const connect = start(state());
    await flush();
    expect(state()).toMatchObject({ busy: true, connecting: true });
    await state().cancelConnect();
    expect(count('cancel_connect')).toBe(1);
    expect(state()).toMatchObject({ busy: false, connecting: false, connectingProfileId: null });
    held.reject(errorReply('cancelled', 'Connection cancelled.'));
    await connect;
    expect(state()).toMatchObject({ busy: false, connecting: false, toasts: [], error: null });
  });

  it('a disconnect shows as disconnecting until its answer, never as a connect', async () => {
    store.setState({ status: { ...idleStatus, state: 'connected', interface: 'tun0', since: 1 } });
    const held = deferred();
    bridge.respond('disconnect_vpn', () => held.promise);
    const disconnect = state().toggleConnection();
    await flush();
    expect(state()).toMatchObject({ busy: true, disconnecting: true, connecting: false });
    held.resolve({ ...idleStatus });
    await disconnect;
    expect(state()).toMatchObject({ busy: false, disconnecting: false, connecting: false });
  });

  it.each([
    ['not ok', { id: 'dns', label: 'Install systemd-resolved or resolvconf to send DNS through the tunnel.', ok: false }, 'Install systemd-resolved or resolvconf to send DNS through the tunnel.'],
    ['ok', { id: 'dns', label: 'DNS through the tunnel', ok: true }, null],
  ])('the components report keeps what it says of DNS when the row is %s', async (_, row, problem) => {
    bridge.respond('ensure_dependencies', () => ({ checks: [{ id: 'openvpn', label: 'OpenVPN engine', ok: true, required: true }, { ...row, required: false }], installed: false, message: null }));
    await state().checkDependencies();
    expect(state().dnsProblem).toBe(problem);
    expect(state().toasts).toEqual([]);
  });

  it('while a tunnel is up the poll asks what holds its DNS at each change and every ten seconds, once more after it went, and never while idle', async () => {
    let elapsed = 0;
    store = createUiStore({ now: () => clock, monotonic: () => elapsed });
    const gone = 'The process that holds DNS to the tunnel has ended. Disconnect and connect again.';
    let dns = { id: 'dns', label: 'DNS through the tunnel', ok: true, required: false };
    bridge.respond('ensure_dependencies', () => ({ checks: [dns], installed: false, message: 'never toasted here' }));
    let status = { ...idleStatus };
    bridge.respond('get_connection_status', () => status);
    const poll = async () => {
      await state().refreshStatus();
      await flush();
    };

    await poll();
    expect(count('ensure_dependencies')).toBe(0);
    status = { ...idleStatus, state: 'connected', since: 5 };
    await poll();
    expect(state().dnsProblem).toBe(null);
    expect(count('ensure_dependencies')).toBe(1);
    dns = { ...dns, label: gone, ok: false };
    // Nothing changed for nine seconds: not asked again.
    for (let second = 1; second < 10; second += 1) {
      elapsed = second * 1000;
      await poll();
    }
    expect(count('ensure_dependencies')).toBe(1);
    elapsed = 10_000;
    await poll();
    expect(state().dnsProblem).toBe(gone);
    expect(count('ensure_dependencies')).toBe(2);
    // The engine bringing its tunnel up again: asked at once.
    elapsed = 11_000;
    status = { ...idleStatus, state: 'connecting', since: 5 };
    await poll();
    expect(count('ensure_dependencies')).toBe(3);
    elapsed = 12_000;
    status = { ...idleStatus };
    dns = { ...dns, label: 'DNS through the tunnel', ok: true };
    await poll();
    expect(state().dnsProblem).toBe(null);
    elapsed = 30_000;
    await poll();
    expect(count('ensure_dependencies')).toBe(4);
    expect(state().toasts).toEqual([]);
  });

  it('a failed connect whose status reload fails too leaves the idle status', async () => {
    store.setState({ status: { ...idleStatus, state: 'error', error: 'old' } });
    bridge.respond('connect_vpn', () => {
      throw errorReply('network', 'Could not reach the service.');
    });
    bridge.respond('get_connection_status', () => {
      throw 'gone';
    });
    await state().connectTo('p');
    expect(state().status).toBe(idleStatus);
  });

  it('toggleConnection cancels while connecting, disconnects when up, quick-connects when down', async () => {
    store.setState({ status: { ...idleStatus, state: 'connecting' } });
    await state().toggleConnection();
    expect(bridge.calls.map(([c]) => c)).toEqual(['cancel_connect']);

    store.setState({ status: { ...idleStatus, state: 'disconnected' } });
    await state().toggleConnection();
    expect(bridge.calls.find(([c]) => c === 'connect_vpn')).toEqual(['connect_vpn', { profileId: null }]);
    expect(state().status.state).toBe('connected');

    await state().toggleConnection();
    expect(count('disconnect_vpn')).toBe(1);
    expect(state().status.state).toBe('disconnected');
  });

  it('connectServer connects the profile of the entry, or toasts when none matches', async () => {
    await state().loadProfiles();
    await state().connectServer({ server_id: 12 });
    expect(bridge.calls.find(([c]) => c === 'connect_vpn')[1]).toEqual({ profileId: 'profile-gb-lon' });
    await state().connectServer({ server_id: null });
    expect(state().toasts.map((t) => t.message)).toContain(
      'This location is not available. Refresh the list and try again.',
    );
  });
});

describe('lists', () => {
  it('measureLatencies updates answered ids only, sets null, and the values survive a reload', async () => {
    await state().loadServers();
    store.setState({ servers: state().servers.map((s) => (s.id === 'us-nyc' ? { ...s, latency_ms: 77 } : s)) });
    bridge.respond('measure_server_latencies', () => [
      { server_id: 'de-fra', latency_ms: 42 },
      { server_id: 'gb-lon', latency_ms: null },
      { server_id: 'gone', latency_ms: 5 },
    ]);
    await state().measureLatencies();
    const byId = () => Object.fromEntries(state().servers.map((s) => [s.id, s.latency_ms]));
    expect(byId()).toEqual({ 'de-fra': 42, 'gb-lon': null, 'us-nyc': 77 });
    expect(bridge.calls.find(([c]) => c === 'measure_server_latencies')[1]).toEqual({
      serverIds: ['de-fra', 'gb-lon', 'us-nyc'],
    });
    await state().loadServers();
    expect(byId()).toEqual({ 'de-fra': 42, 'gb-lon': null, 'us-nyc': null });
  });

  it('measureLatencies with no servers sends nothing', async () => {
    await state().measureLatencies();
    expect(count('measure_server_latencies')).toBe(0);
  });

  it('toggleFavorite sends nothing without server_id, and marks every entry with that id', async () => {
    await state().loadServers();
    await state().toggleFavorite({ id: 'x', server_id: null });
    expect(count('toggle_favorite')).toBe(0);
    bridge.respond('toggle_favorite', ({ serverId }) => ({ favorite_servers: [serverId] }));
    await state().toggleFavorite(state().servers[1]);
    expect(state().servers.map((s) => s.favorite)).toEqual([false, true, false]);
    expect(state().settings).toEqual({ favorite_servers: [12] });
  });

  it('loadTicket replaces a known ticket in place and puts a new one first', async () => {
    store.setState({ tickets: [{ id: 1, title: 'a' }, { id: 2, title: 'b' }] });
    bridge.respond('get_ticket', ({ ticketId }) => ({ id: ticketId, title: 'fresh' }));
    await state().loadTicket(2);
    await state().loadTicket(9);
    expect(state().tickets).toEqual([
      { id: 9, title: 'fresh' },
      { id: 1, title: 'a' },
      { id: 2, title: 'fresh' },
    ]);
  });

  it('refreshHistory changes neither list when one request fails', async () => {
    store.setState({ history: [{ id: 1 }], usage: { today_bytes: 5 } });
    bridge.respond('usage_summary', () => {
      throw 'down';
    });
    await state().refreshHistory();
    expect(state()).toMatchObject({ history: [{ id: 1 }], usage: { today_bytes: 5 } });
  });
});

describe('saveSettings', () => {
  beforeEach(async () => {
    await state().initialise();
  });

  it('sends nothing while no settings are loaded', async () => {
    store.setState({ settings: null });
    await state().saveSettings({ volume: 0.2 });
    expect(count('save_settings')).toBe(0);
  });

  it('shows the new value at once and puts the old one back on refusal, with a toast', async () => {
    const held = deferred();
    bridge.respond('save_settings', () => held.promise);
    const done = state().saveSettings({ volume: 0.2 });
    expect(state().settings.volume).toBe(0.2);
    held.reject(errorReply('invalid_input', 'Volume must be between 0 and 1.'));
    await done;
    expect(state().settings.volume).toBe(0.7);
    expect(state().toasts.map((t) => t.message)).toEqual(['Volume must be between 0 and 1.']);
  });

  it('writes one at a time and sends only the newest waiting record next', async () => {
    const first = deferred();
    const sent = [];
    bridge.respond('save_settings', ({ settings }) => {
      sent.push(settings);
      return sent.length === 1 ? first.promise.then(() => settings) : settings;
    });
    const a = state().saveSettings({ volume: 0.1 });
    state().saveSettings({ volume: 0.2 });
    const c = state().saveSettings({ sound_enabled: false });
    expect(sent).toHaveLength(1);
    first.resolve();
    await Promise.all([a, c]);
    expect(sent).toHaveLength(2);
    expect(sent[1]).toMatchObject({ volume: 0.2, sound_enabled: false });
    expect(state().settings).toMatchObject({ volume: 0.2, sound_enabled: false });
  });
});

describe('late answers never overwrite newer state', () => {
  const signedInLists = async () => {
    await state().initialise();
    await flush();
  };
  const unread = [{ id: 1, kind: 'info', title: 't', message: 'm', created_at: 1, read: false }];

  // Each row holds one command's answer back, lets something newer happen, then lets it in.
  it.each([
    {
      name: 'the server list of a sign-in the user left by signing out',
      command: 'list_servers',
      late: () => state().signIn('alex@example.com', 'pw'),
      newer: () => state().signOut(),
      expect: () => {
        expect(state()).toMatchObject({ servers: [], profiles: [] });
        expect(count('list_profiles')).toBe(1); // the sign-in's remaining loads never start
      },
    },
    {
      name: 'an account refresh after a sign-out',
      command: 'refresh_account',
      late: () => state().refreshAccount(),
      newer: () => state().signOut(),
      expect: () => expect(state().session.signed_in).toBe(false),
    },
    {
      name: 'a status poll sent before a connect answered',
      command: 'get_connection_status',
      late: () => state().refreshStatus(),
      newer: () => state().toggleConnection(),
      expect: () => expect(state().status.state).toBe('connected'),
    },
    {
      name: 'an older server list after a newer one',
      command: 'list_servers',
      late: () => state().loadServers(),
      newer: () => {
        bridge.respond('list_servers', () => [{ id: 'fresh', server_id: 1, country_code: 'NL' }]);
        return state().loadServersQuietly();
      },
      expect: () => expect(state().servers.map((s) => s.id)).toEqual(['fresh']),
    },
    {
      name: 'notifications polled before "mark all read" answered',
      command: 'notifications',
      answer: unread,
      late: () => state().refreshNotifications(),
      newer: () => {
        bridge.respond('mark_notifications_read', () => [{ ...unread[0], read: true }]);
        return state().markAllRead();
      },
      expect: () => expect(state().notifications.map((n) => n.read)).toEqual([true]),
    },
    {
      name: 'an elevation status read before approval was granted',
      command: 'elevation_status',
      answer: false,
      late: () => state().refreshElevation(),
      newer: () => state().requestElevation(),
      expect: () => expect(state().elevated).toBe(true),
    },
  ])('$name', async ({ command, answer, late, newer, expect: check }) => {
    await signedInLists();
    const held = deferred();
    const handler = bridge.handlers[command];
    // The backend answers as things stood when the request was sent; the answer arrives later.
    bridge.respond(command, (args) => {
      const value = answer === undefined ? handler(args) : answer;
      return held.promise.then(() => value);
    });
    const lateDone = late();
    bridge.respond(command, handler);
    await newer();
    held.resolve();
    await lateDone;
    await flush();
    check();
  });

  it('one status poll in flight at a time; one that never answers is given up after its limit', async () => {
    let elapsed = 0;
    store = createUiStore({ now: () => clock, monotonic: () => elapsed });
    const held = deferred();
    bridge.respond('get_connection_status', () => held.promise);
    const stuck = state().refreshStatus();
    // Ten ticks of a hanging service send nothing more.
    for (let tick = 1; tick < 10; tick += 1) {
      elapsed = tick * STATUS_POLL_MS;
      await state().refreshStatus();
    }
    elapsed = STATUS_POLL_LIMIT_MS - 1;
    await state().refreshStatus();
    expect(count('get_connection_status')).toBe(1);

    const next = deferred();
    bridge.respond('get_connection_status', () => next.promise);
    elapsed = STATUS_POLL_LIMIT_MS;
    const second = state().refreshStatus();
    expect(count('get_connection_status')).toBe(2);
    // The given-up answer arrives while the next poll is out: it is dropped.
    held.resolve({ ...idleStatus, state: 'error', error: 'late' });
    await stuck;
    expect(state().status).toBe(idleStatus);
    next.resolve({ ...idleStatus, state: 'connected', rx_bytes: 5, tx_bytes: 5 });
    await second;
    expect(state().status.state).toBe('connected');
  });

  it('a settings save answering after a favourite toggle keeps the favourite, and the next save carries it', async () => {
    await signedInLists();
    let stored = { ...state().settings };
    const sent = [];
    const held = deferred();
    bridge.respond('save_settings', ({ settings }) => {
      sent.push(settings);
      const answer = () => (stored = { ...settings });
      return sent.length === 1 ? held.promise.then(answer) : answer();
    });
    bridge.respond('toggle_favorite', ({ serverId }) => (stored = { ...stored, favorite_servers: [...stored.favorite_servers, serverId] }));
    const save = state().saveSettings({ volume: 0.3 });
    const toggle = state().toggleFavorite(state().servers[0]);
    held.resolve();
    await Promise.all([save, toggle]);
    expect(state().settings).toMatchObject({ volume: 0.3, favorite_servers: [11] });
    expect(state().servers[0].favorite).toBe(true);

    await state().saveSettings({ sound_enabled: false });
    expect(sent.at(-1)).toMatchObject({ volume: 0.3, favorite_servers: [11], sound_enabled: false });
    expect(stored.favorite_servers).toEqual([11]);
  });
});

// Each action handles a failed command in one fixed way: recorded as the store's error, shown as
// an error toast, or ignored; actions whose screen shows its own message also reject.
describe('failure handling of every action', () => {
  const R = 'recorded';
  const T = 'toasted';
  const I = 'ignored';
  const RT = 'recorded and toasted';
  it.each([
    ['signIn', 'login', R, true, (s) => s.signIn('a@b.c', 'pw')],
    ['verifyTwoFactor', 'verify_two_factor', R, true, (s) => s.verifyTwoFactor('tok', '1234')],
    ['forgotPassword', 'forgot_password', I, true, (s) => s.forgotPassword('a@b.c')],
    ['signOut', 'logout', R, true, (s) => s.signOut()],
    ['refreshAccount', 'refresh_account', T, false, (s) => s.refreshAccount()],
    ['chooseSubscription', 'select_subscription', T, false, (s) => s.chooseSubscription(41)],
    ['chooseSubscription, reading the settings', 'get_settings', T, false, (s) => s.chooseSubscription(41)],
    ['saveProfile', 'update_profile', R, true, (s) => s.saveProfile({ name: 'A' })],
    ['changePassword', 'change_password', I, true, (s) => s.changePassword('old', 'newpassword', 'newpassword')],
    ['changeVpnPassword', 'change_vpn_password', I, true, (s) => s.changeVpnPassword(41, 'newpassword', 'newpassword')],
    ['cancelSubscription', 'cancel_subscription', I, true, (s) => s.cancelSubscription(41)],
    ['requestElevation', 'request_elevation', RT, false, (s) => s.requestElevation()],
    ['refreshElevation', 'elevation_status', I, false, (s) => s.refreshElevation()],
    ['connectTo', 'connect_vpn', RT, false, (s) => s.connectTo('profile-de-fra')],
    ['toggleConnection', 'connect_vpn', RT, false, (s) => s.toggleConnection()],
    ['cancelConnect', 'cancel_connect', I, false, (s) => s.cancelConnect()],
    ['refreshStatus', 'get_connection_status', I, false, (s) => s.refreshStatus()],
    ['loadServers', 'list_servers', R, false, (s) => s.loadServers()],
    ['loadServersQuietly', 'list_servers', I, false, (s) => s.loadServersQuietly()],
    ['loadProfiles', 'list_profiles', R, false, (s) => s.loadProfiles()],
    ['loadNotifications', 'notifications', I, false, (s) => s.loadNotifications()],
    ['refreshNotifications (the 30-second poll)', 'notifications', I, false, (s) => s.refreshNotifications()],
    ['markAllRead', 'mark_notifications_read', T, false, (s) => s.markAllRead()],
    ['clearNotifications', 'clear_notifications', T, false, (s) => s.clearNotifications()],
    ['dismissNotification', 'dismiss_notification', T, false, (s) => s.dismissNotification(1)],
    ['refreshCatalog', 'refresh_catalog', T, false, (s) => s.refreshCatalog()],
    ['measureLatencies', 'measure_server_latencies', I, false, (s) => s.measureLatencies()],
    ['toggleFavorite', 'toggle_favorite', T, false, (s) => s.toggleFavorite({ server_id: 11 })],
    ['saveSettings', 'save_settings', T, false, (s) => s.saveSettings({ volume: 0.5 })],
    ['refreshHistory', 'usage_summary', I, false, (s) => s.refreshHistory()],
    ['loadRecent', 'recent_connections', I, false, (s) => s.loadRecent()],
    ['loadAppInfo', 'app_info', I, false, (s) => s.loadAppInfo()],
    ['checkDependencies', 'ensure_dependencies', I, false, (s) => s.checkDependencies()],
    ['loadInvoices', 'list_invoices', R, false, (s) => s.loadInvoices()],
    ['downloadInvoice', 'download_invoice', T, false, (s) => s.downloadInvoice(7)],
    ['loadTickets', 'list_tickets', R, false, (s) => s.loadTickets()],
    ['loadTicket', 'get_ticket', I, true, (s) => s.loadTicket(3)],
    ['createTicket', 'create_ticket', I, true, (s) => s.createTicket('Title', 'Text')],
    ['replyTicket', 'reply_ticket', I, true, (s) => s.replyTicket(3, 'Text')],
  ])('%s: a failed %s is %s (rejects: %s)', async (_, command, way, rejects, act) => {
    await state().initialise();
    await flush();
    store.setState({ error: null, toasts: [] });
    const message = `The ${command} request failed.`;
    bridge.respond(command, () => {
      throw errorReply('network', message);
    });
    const outcome = await Promise.resolve(act(state())).then(
      () => 'resolved',
      (err) => err,
    );
    await flush();
    if (rejects) expect(outcome).toMatchObject({ name: 'BridgeError', message });
    else expect(outcome).toBe('resolved');
    expect(state().error).toBe(way === R || way === RT ? message : null);
    expect(state().toasts.map((t) => [t.kind, t.message])).toEqual(way === T || way === RT ? [['error', message]] : []);
    expect(state().busy).toBe(false);
  });
});

// What a succeeding action leaves in the state, the toasts it posts and the commands it sends.
describe('what each action writes when its commands succeed', () => {
  const account = (fields) => ({ ...signedOutSession, signed_in: true, name: 'Alex Morgan', ...fields });
  it.each([
    {
      name: 'signIn clears the error and the notice, also when a second step follows',
      before: { error: 'Earlier failure.', notice: 'Your session expired. Please sign in again.' },
      respond: { login: () => ({ two_factor_required: true, challenge_token: 't', expires_in: 300, session: null }) },
      act: (s) => s.signIn('a@b.c', 'pw'),
      state: { error: null, notice: null, busy: false },
    },
    {
      name: 'verifyTwoFactor clears the error, takes the account view and loads the lists',
      before: { error: 'The verification code is invalid.', servers: [] },
      act: (s) => s.verifyTwoFactor('challenge-1', '123456'),
      state: { error: null, busy: false, session: expect.objectContaining({ signed_in: true }) },
      sent: ['verify_two_factor', 'list_servers', 'list_profiles', 'notifications', 'session_history'],
    },
    {
      name: 'toggleConnection takes a tunnel down without asking for approval',
      before: { status: { ...idleStatus, state: 'connected', interface: 'hl0', since: 5 }, elevated: false },
      act: (s) => s.toggleConnection(),
      state: { status: expect.objectContaining({ state: 'disconnected' }), busy: false, connecting: false },
      sent: ['disconnect_vpn', 'session_history'],
      unsent: ['request_elevation', 'connect_vpn'],
    },
    {
      name: 'saveProfile takes the profile and its name',
      respond: { update_profile: ({ patch }) => ({ name: patch.name, email: 'sam@example.com' }) },
      act: (s) => s.saveProfile({ name: 'Sam Lee' }),
      state: { session: expect.objectContaining({ name: 'Sam Lee', profile: { name: 'Sam Lee', email: 'sam@example.com' } }) },
      toasts: [['info', 'Profile updated.']],
    },
    {
      name: 'saveProfile keeps the account name when the profile has none',
      respond: { update_profile: () => ({ name: null, email: 'sam@example.com' }) },
      act: (s) => s.saveProfile({ email: 'sam@example.com' }),
      state: { session: expect.objectContaining({ name: 'Alex Morgan', profile: { name: null, email: 'sam@example.com' } }) },
      toasts: [['info', 'Profile updated.']],
    },
    {
      name: 'refreshCatalog refreshes, then reloads the list, and says so',
      respond: { refresh_catalog: () => 1, list_servers: () => [{ id: 'nl-ams', server_id: 20, country_code: 'NL' }] },
      act: (s) => s.refreshCatalog(),
      state: { servers: [{ id: 'nl-ams', server_id: 20, country_code: 'NL' }], refCatalog: false },
      toasts: [['info', 'Server list refreshed.']],
      sent: ['refresh_catalog', 'list_servers'],
    },
    {
      name: 'refreshAccount replaces the account view',
      respond: { refresh_account: () => account({ name: 'Renamed' }) },
      act: (s) => s.refreshAccount(),
      state: { session: account({ name: 'Renamed' }) },
    },
    {
      name: 'chooseSubscription takes the account view and the settings, says so, then reloads profiles and list',
      act: (s) => s.chooseSubscription(41),
      state: { settings: expect.objectContaining({ selected_subscription: 41, subscription_chosen: true }) },
      toasts: [['info', 'Subscription selected.']],
      sent: ['select_subscription', 'get_settings', 'list_profiles', 'list_servers'],
    },
    {
      name: 'changePassword says that the other sessions were signed out',
      respond: { change_password: () => null },
      act: (s) => s.changePassword('old', 'newpassword', 'newpassword'),
      toasts: [['info', 'Password changed. Your other sessions were signed out.']],
      sent: ['change_password'],
    },
    {
      name: 'changeVpnPassword takes the account view and asks for a reconnect',
      respond: { change_vpn_password: () => account({ name: 'After' }) },
      act: (s) => s.changeVpnPassword(41, 'newpassword', 'newpassword'),
      state: { session: account({ name: 'After' }), busy: false },
      toasts: [['info', 'VPN password changed. Reconnect to use it.']],
    },
    {
      name: 'cancelSubscription takes the account view',
      respond: { cancel_subscription: () => account({ name: 'Cancelled' }) },
      act: (s) => s.cancelSubscription(41),
      state: { session: account({ name: 'Cancelled' }), busy: false },
      toasts: [['info', 'Cancellation requested.']],
    },
    {
      name: 'markAllRead, clearNotifications and dismissNotification take the list the backend returns',
      respond: {
        mark_notifications_read: () => [{ id: 1, read: true }, { id: 2, read: true }],
        dismiss_notification: () => [{ id: 2, read: true }],
        clear_notifications: () => [],
      },
      act: async (s) => {
        await s.markAllRead();
        expect(state().notifications).toEqual([{ id: 1, read: true }, { id: 2, read: true }]);
        await s.dismissNotification(1);
        expect(state().notifications).toEqual([{ id: 2, read: true }]);
        await s.clearNotifications();
      },
      state: { notifications: [] },
      sent: ['mark_notifications_read', 'dismiss_notification', 'clear_notifications'],
    },
    {
      name: 'createTicket puts the new ticket first; replyTicket replaces a listed one and never adds one',
      before: { tickets: [{ id: 1, title: 'Old' }] },
      respond: {
        create_ticket: ({ title }) => ({ id: 5, title }),
        reply_ticket: ({ ticketId }) => ({ id: ticketId, title: 'Answered' }),
      },
      act: async (s) => {
        expect(await s.createTicket('New', 'Text')).toBe(5);
        await s.replyTicket(1, 'More');
        await s.replyTicket(9, 'Elsewhere');
      },
      state: { tickets: [{ id: 5, title: 'New' }, { id: 1, title: 'Answered' }] },
    },
    {
      name: 'loadInvoices and loadTickets replace their lists',
      respond: { list_invoices: () => [{ id: 7 }], list_tickets: () => [{ id: 3 }] },
      act: async (s) => {
        await s.loadInvoices();
        await s.loadTickets();
      },
      state: { invoices: [{ id: 7 }], tickets: [{ id: 3 }] },
    },
    {
      name: 'downloadInvoice says where the file went and shows it',
      respond: { download_invoice: () => '/home/alex/Downloads/Harrowlyne/invoice-7.pdf' },
      act: (s) => s.downloadInvoice(7),
      toasts: [['info', 'Invoice saved to your Downloads folder.']],
      sent: ['download_invoice', ['plugin:opener|reveal_item_in_dir', { paths: ['/home/alex/Downloads/Harrowlyne/invoice-7.pdf'] }]],
    },
    {
      name: 'checkDependencies tells of an automatic install and of what is missing',
      respond: { ensure_dependencies: () => ({ checks: [], installed: true, message: 'OpenVPN is missing.' }) },
      act: (s) => s.checkDependencies(),
      toasts: [
        ['info', 'VPN tools were installed automatically.'],
        ['error', 'OpenVPN is missing.'],
      ],
    },
  ])('$name', async ({ before = {}, respond = {}, act, state: expected, toasts = [], sent, unsent = [] }) => {
    await state().initialise();
    await flush();
    store.setState({ toasts: [], ...before });
    for (const [command, handler] of Object.entries(respond)) bridge.respond(command, handler);
    const from = bridge.calls.length;
    await act(state());
    await flush();
    if (expected) expect(state()).toMatchObject(expected);
    expect(state().toasts.map((t) => [t.kind, t.message])).toEqual(toasts);
    if (sent) {
      // The named commands in this order; an entry [name, args] also checks the arguments.
      const wanted = new Set(sent.map((c) => (Array.isArray(c) ? c[0] : c)));
      const calls = bridge.calls.slice(from).filter(([name]) => wanted.has(name));
      expect(calls.map(([name, args], i) => (Array.isArray(sent[i]) ? [name, args] : name))).toEqual(sent);
    }
    for (const command of unsent) expect(bridge.calls.slice(from).map(([name]) => name)).not.toContain(command);
  });
});
