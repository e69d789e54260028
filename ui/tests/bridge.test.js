import { beforeEach, describe, expect, it } from 'vitest';
import { BridgeError, callCommand, commandApi, errorText, invokeCommand, toBridgeError } from '../src/bridge.js';

let calls;
let reply;
beforeEach(() => {
  calls = [];
  reply = () => 'ok';
  globalThis.__HARROWLYNE_IPC__ = {
    invoke: (cmd, args) => {
      calls.push([cmd, args]);
      return Promise.resolve().then(() => reply(cmd, args));
    },
  };
});

describe('toBridgeError', () => {
  const plainError = new Error('socket closed');
  it.each([
    [
      'an ErrorReply asking for the second step',
      { code: 'two_factor_required', message: 'Enter the code.', challenge_token: 'tok', expires_in: 300 },
      { code: 'two_factor_required', message: 'Enter the code.', challengeToken: 'tok', expiresIn: 300 },
    ],
    [
      'an ErrorReply with null extras',
      { code: 'network', message: 'Could not reach the service.', challenge_token: null, expires_in: null },
      { code: 'network', message: 'Could not reach the service.' },
    ],
    ['a standard error', plainError, { code: 'unknown', message: 'socket closed' }],
    ['a plain text from the shell', 'invalid args `orderId`', { code: 'unknown', message: 'invalid args `orderId`' }],
    ['an object with a message but no code', { message: 'half' }, { code: 'unknown', message: '[object Object]' }],
    ['null', null, { code: 'unknown', message: 'null' }],
  ])('%s', (_, value, expected) => {
    const err = toBridgeError(value);
    expect(err).toBeInstanceOf(BridgeError);
    expect(err).toBeInstanceOf(Error);
    expect(err.name).toBe('BridgeError');
    expect({ code: err.code, message: err.message, challengeToken: err.challengeToken, expiresIn: err.expiresIn }).toEqual({
      challengeToken: undefined,
      expiresIn: undefined,
      ...expected,
    });
    expect('challengeToken' in err).toBe(expected.challengeToken !== undefined);
  });
});

describe('errorText', () => {
  it.each([
    [new BridgeError('Refused.', 'forbidden'), 'Refused.'],
    [new TypeError('bad'), 'bad'],
    ['text', 'text'],
    [42, '42'],
  ])('%s', (value, text) => expect(errorText(value)).toBe(text));
});

describe('invoking', () => {
  it('sends an empty object when no arguments are given and returns the result unchanged', async () => {
    reply = () => ({ signed_in: false });
    await expect(invokeCommand('auth_status')).resolves.toEqual({ signed_in: false });
    expect(calls).toEqual([['auth_status', {}]]);
  });

  it('callCommand turns every rejection into a BridgeError', async () => {
    reply = () => {
      throw { code: 'invalid_input', message: 'Write a reply first.', challenge_token: null, expires_in: null };
    };
    const err = await callCommand('reply_ticket', { ticketId: 1, message: '' }).catch((e) => e);
    expect(err).toBeInstanceOf(BridgeError);
    expect(err).toMatchObject({ code: 'invalid_input', message: 'Write a reply first.' });
  });

  it('fails clearly when the shell has placed no bridge', async () => {
    delete globalThis.__HARROWLYNE_IPC__;
    const err = await commandApi.authStatus().catch((e) => e);
    expect(err).toMatchObject({ name: 'BridgeError', code: 'unknown', message: 'The command bridge is not available.' });
  });

  it('revealPath is not converted: the raw rejection reaches the caller', async () => {
    reply = () => {
      throw 'opener failed';
    };
    await expect(commandApi.revealPath('/tmp/a.pdf')).rejects.toBe('opener failed');
  });
});

describe('commandApi', () => {
  const patch = { name: 'Alex' };
  const table = [
    ['storedSession', [], 'stored_session', {}],
    ['authStatus', [], 'auth_status', {}],
    ['login', ['a@b.c', 'pw'], 'login', { email: 'a@b.c', password: 'pw' }],
    ['verifyTwoFactor', ['tok', '123456'], 'verify_two_factor', { challengeToken: 'tok', code: '123456' }],
    ['forgotPassword', ['a@b.c'], 'forgot_password', { email: 'a@b.c' }],
    ['logout', [], 'logout', {}],
    ['refreshAccount', [], 'refresh_account', {}],
    ['updateProfile', [patch], 'update_profile', { patch }],
    ['changePassword', ['old', 'new12345', 'new12345'], 'change_password', { currentPassword: 'old', password: 'new12345', confirmation: 'new12345' }],
    ['listServers', [], 'list_servers', {}],
    ['refreshCatalog', [], 'refresh_catalog', {}],
    ['measureLatencies', [['a', 'b']], 'measure_server_latencies', { serverIds: ['a', 'b'] }],
    ['toggleFavorite', [11], 'toggle_favorite', { serverId: 11 }],
    ['selectSubscription', [41], 'select_subscription', { orderId: 41 }],
    ['getSettings', [], 'get_settings', {}],
    ['appInfo', [], 'app_info', {}],
    ['ensureDependencies', [], 'ensure_dependencies', {}],
    ['recentConnections', [], 'recent_connections', {}],
    ['saveSettings', [{ volume: 0.5 }], 'save_settings', { settings: { volume: 0.5 } }],
    ['autostartStatus', [], 'autostart_status', {}],
    ['autoConnectIfDue', [], 'auto_connect_if_due', {}],
    ['connectionStatus', [], 'get_connection_status', {}],
    ['connect', ['profile-1'], 'connect_vpn', { profileId: 'profile-1' }],
    ['connect', [], 'connect_vpn', { profileId: null }],
    ['connect', [undefined], 'connect_vpn', { profileId: null }],
    ['cancelConnect', [], 'cancel_connect', {}],
    ['disconnect', [], 'disconnect_vpn', {}],
    ['elevationStatus', [], 'elevation_status', {}],
    ['requestElevation', [], 'request_elevation', {}],
    ['sessionHistory', [], 'session_history', {}],
    ['usageSummary', [], 'usage_summary', {}],
    ['listProfiles', [], 'list_profiles', {}],
    ['invoices', [], 'list_invoices', {}],
    ['downloadInvoice', [7], 'download_invoice', { orderId: 7 }],
    ['revealPath', ['/home/a/x.pdf'], 'plugin:opener|reveal_item_in_dir', { paths: ['/home/a/x.pdf'] }],
    ['revealPath', [['/a', '/b']], 'plugin:opener|reveal_item_in_dir', { paths: ['/a', '/b'] }],
    ['tickets', [], 'list_tickets', {}],
    ['ticket', [12], 'get_ticket', { ticketId: 12 }],
    ['createTicket', ['Subject', 'Body'], 'create_ticket', { title: 'Subject', message: 'Body' }],
    ['replyTicket', [12, 'Thanks'], 'reply_ticket', { ticketId: 12, message: 'Thanks' }],
    ['cancelSubscription', [41], 'cancel_subscription', { orderId: 41 }],
    ['changeVpnPassword', [41, 'pw123456', 'pw123456'], 'change_vpn_password', { orderId: 41, password: 'pw123456', confirmation: 'pw123456' }],
    ['notifications', [], 'notifications', {}],
    ['markAllRead', [], 'mark_notifications_read', {}],
    ['clearNotifications', [], 'clear_notifications', {}],
    ['dismissNotification', [3], 'dismiss_notification', { notificationId: 3 }],
  ];

  it('has one entry per backend command plus revealPath', () => {
    expect(Object.keys(commandApi)).toHaveLength(43);
    expect(new Set(table.map(([name]) => name))).toEqual(new Set(Object.keys(commandApi)));
  });

  it.each(table)('%s(%j) sends %s with exactly its keys', async (name, args, command, sent) => {
    await commandApi[name](...args);
    expect(calls).toEqual([[command, sent]]);
  });
});
