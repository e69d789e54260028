import { beforeEach, describe, expect, it } from 'vitest';
import { createAppStore, createUiStore, idleStatus, signedOutSession } from '../src/store.js';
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
    state().dismissToast(1);
    state().notifyInfo('Saved.');
    expect(state().toasts.map((t) => t.id)).toEqual([2, 3]);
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

  it('loads the signed-in lists in order, then app information and the prerequisites report', async () => {
    await state().initialise();
    await flush();
    const order = bridge.calls.map(([c]) => c).slice(3);
    expect(order).toEqual([
      'list_servers',
      'list_profiles',
      'notifications',
      'session_history',
      'usage_summary',
      'recent_connections',
      'elevation_status',
      'ensure_dependencies',
      'app_info',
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

  it('takes the account notice for the sign-in screen', async () => {
    bridge.respond('auth_status', () => ({ ...signedOutSession, notice: 'Your session expired. Please sign in again.' }));
    await state().initialise();
    expect(state().notice).toBe('Your session expired. Please sign in again.');
    expect(count('list_servers')).toBe(0);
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

  it('a refusal is recorded, rejected with its BridgeError, and clears busy', async () => {
    const err = await state().verifyTwoFactor('challenge-1', '0000').catch((e) => e);
    expect(err).toMatchObject({ name: 'BridgeError', code: 'invalid_input' });
    expect(state()).toMatchObject({ busy: false, error: 'The verification code is invalid or has expired.' });
  });
});

describe('signOut', () => {
  it('empties the account data but keeps settings, recent, app information and elevation', async () => {
    await state().initialise();
    store.setState({ elevated: true, screen: 'map', route: { name: 'invoices' }, recent: [{ profile_id: 'p' }] });
    await state().signOut();
    expect(state()).toMatchObject({
      session: signedOutSession,
      status: idleStatus,
      servers: [],
      profiles: [],
      screen: 'home',
      route: null,
      elevated: true,
      recent: [{ profile_id: 'p' }],
      busy: false,
    });
    expect(state().settings).not.toBeNull();
    expect(state().appInfo).not.toBeNull();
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
    bridge.respond('usage_summary', () => {
      throw 'down';
    });
    await state().refreshHistory();
    expect(state()).toMatchObject({ history: [], usage: null });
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

  it('a status poll outstanding longer than the poll interval no longer holds the next one back', async () => {
    let elapsed = 0;
    store = createUiStore({ now: () => clock, monotonic: () => elapsed });
    const held = deferred();
    bridge.respond('get_connection_status', () => held.promise);
    const stuck = state().refreshStatus();
    elapsed = 999;
    await state().refreshStatus();
    expect(count('get_connection_status')).toBe(1);

    bridge.respond('get_connection_status', () => ({ ...idleStatus, state: 'connected', rx_bytes: 5, tx_bytes: 5 }));
    elapsed = 1000;
    await state().refreshStatus();
    expect(count('get_connection_status')).toBe(2);
    expect(state().status.state).toBe('connected');
    // The stuck answer comes at last, older than the one shown.
    held.resolve({ ...idleStatus });
    await stuck;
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
