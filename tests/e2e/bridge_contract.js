// One walk of command calls, made in the window's page through the real bridge and through the
// interface's mock bridge, and the comparison of what each answered. The interface was built
// against the mock; where the two differ, the mock hides a fault the real window would show.
//
// Compared: for every answer, the record shapes (the same keys, recursively; the first element of
// two non-empty lists; a null matches any value, as optional fields are); for every refusal, its
// form (an error reply's code and message, or the plain text of a call that never reached a
// command); and the values the walk names as the backend's rules (`exact`).
//
// The page runs `bridgeContract(realIpc, mockIpc)`; it resolves with the list of differences.

async function bridgeContractWalk(ipc) {
  const steps = [];
  const answer = async (command, args, exact = false) => {
    try {
      const value = await ipc.invoke(command, args);
      steps.push({ command, args, value, exact });
      return value;
    } catch (error) {
      steps.push({ command, args, error });
      return null;
    }
  };

  // What the screens read after sign-in.
  for (const command of ['stored_session', 'auth_status', 'get_settings', 'get_connection_status', 'list_profiles',
    'notifications', 'recent_connections', 'session_history', 'usage_summary', 'app_info',
    'ensure_dependencies', 'elevation_status', 'list_invoices', 'autostart_status']) {
    await answer(command, {});
  }
  const servers = (await answer('list_servers', {})) ?? [];
  const tickets = (await answer('list_tickets', {})) ?? [];
  const session = (await answer('refresh_account', {})) ?? { subscriptions: [] };
  const settings = (await answer('get_settings', {})) ?? {};
  if (tickets.length > 0) await answer('get_ticket', { ticketId: tickets[0].id });
  if (servers.length > 0) {
    // Only listed rows are probed; the answer keeps the request's order.
    const probed = await answer('measure_server_latencies', { serverIds: ['nowhere', servers[0].id] });
    steps.push({ command: 'measure_server_latencies (ids)', value: (probed ?? []).map((p) => p.server_id === servers[0].id), exact: true });
  }

  // The changes the screens make, with the arguments they send.
  const favorite = servers.find((s) => s.server_id !== null);
  if (favorite) {
    // Each toggle turns the row's mark over; the second takes back the first.
    for (const expected of [!favorite.favorite, favorite.favorite]) {
      const saved = await answer('toggle_favorite', { serverId: favorite.server_id });
      steps.push({ command: 'toggle_favorite (listed)', value: saved?.favorite_servers?.includes(favorite.server_id) === expected, exact: true });
    }
  }
  const read = (await answer('mark_notifications_read', {})) ?? [];
  steps.push({ command: 'mark_notifications_read (all read)', value: read.every((n) => n.read), exact: true });
  await answer('dismiss_notification', { notificationId: 987654321 });
  await answer('update_profile', { patch: { ...session.profile } });
  const created = await answer('create_ticket', { title: 'Contract', message: 'One walk, two bridges.' });
  if (created) await answer('reply_ticket', { ticketId: created.id, message: 'And a reply.' });
  const invoices = (await answer('list_invoices', {})) ?? [];
  if (invoices.length > 0) await answer('download_invoice', { orderId: invoices[0].id });
  await answer('refresh_catalog', {});
  await answer('auto_connect_if_due', {}, true);
  await answer('cancel_connect', {});
  await answer('disconnect_vpn', {});
  await answer('request_elevation', {}, true);

  // The backend's own rules and refusals, with the arguments the screens send.
  await answer('save_settings', { settings: { ...settings, schedule_time: '9:5' } });
  steps.push({ command: 'save_settings (time)', value: (await answer('get_settings', {}))?.schedule_time, exact: true });
  await answer('save_settings', { settings: { ...settings, volume: 1.5 } });
  await answer('save_settings', { settings: { ...settings, schedule_time: '24:00' } });
  await answer('save_settings', { settings: { ...settings, schedule_enabled: true, schedule_time: null } });
  await answer('save_settings', { settings: { ...settings, schedule_days: 0 } });
  await answer('save_settings', { settings });
  await answer('select_subscription', { orderId: 987654321 });
  await answer('connect_vpn', { profileId: 'nowhere' });
  await answer('forgot_password', { email: '  ' });
  await answer('forgot_password', { email: ' someone@example.com ' }, true);
  await answer('change_password', { currentPassword: 'x', password: 'short', confirmation: 'other' });
  await answer('change_password', { currentPassword: 'x', password: 'long enough', confirmation: 'long enough!' });
  const order = session.subscriptions[0]?.id ?? 1;
  await answer('change_vpn_password', { orderId: order, password: 'short', confirmation: 'short' });
  await answer('change_vpn_password', { orderId: order, password: 'long enough', confirmation: 'long enough!' });
  await answer('create_ticket', { title: ' ', message: 'Help.' });
  if (tickets.length > 0) await answer('reply_ticket', { ticketId: tickets[0].id, message: '  ' });
  await answer('login', { email: ' ', password: 'x' });

  // Calls that never reach a command: the plain texts.
  await answer('no_such_command', {});
  await answer('Get_settings', {});
  await answer('dismiss_notification', { notificationId: '5' });
  await answer('dismiss_notification', { notificationId: -1 });
  await answer('dismiss_notification', { notificationId: 1.5 });
  await answer('dismiss_notification', {});
  await answer('connect_vpn', { profileId: 5 });
  await answer('measure_server_latencies', { serverIds: 'de' });
  await answer('measure_server_latencies', { serverIds: [1] });
  await answer('login', { email: 'a@example.com' });
  await answer('verify_two_factor', { challengeToken: 7, code: '1' });
  await answer('save_settings', { settings: { ...settings, volume: 'loud' } });
  await answer('save_settings', { settings: { ...settings, schedule_days: 300 } });
  await answer('save_settings', { settings: 'all' });
  await answer('update_profile', { patch: { city: 5 } });
  await answer('toggle_favorite', { serverId: null });
  await answer('plugin:opener|open_url', { url: 'file:///etc/passwd' });
  await answer('plugin:opener|open_url', {});
  await answer('plugin:opener|reveal_item_in_dir', { paths: ['relative/file.pdf'] });
  await answer('plugin:window|close', {});
  return steps;
}

function bridgeContractDifferences(real, mock) {
  const differences = [];
  const kind = (v) => (v === null ? 'null' : Array.isArray(v) ? 'list' : typeof v);
  const compare = (where, a, b) => {
    if (a === null || b === null) return;
    if (kind(a) !== kind(b)) {
      differences.push(`${where}: real ${kind(a)} ${JSON.stringify(a)}, mock ${kind(b)} ${JSON.stringify(b)}`);
    } else if (kind(a) === 'list') {
      if (a.length > 0 && b.length > 0) compare(`${where}[0]`, a[0], b[0]);
    } else if (kind(a) === 'object') {
      const keys = (o) => Object.keys(o).sort().join(',');
      if (keys(a) !== keys(b)) differences.push(`${where}: real keys {${keys(a)}}, mock keys {${keys(b)}}`);
      for (const key of Object.keys(a)) if (key in b) compare(`${where}.${key}`, a[key], b[key]);
    }
  };
  const refusal = (e) => (typeof e === 'string' ? e : { code: e?.code, message: e?.message });
  if (real.length !== mock.length) differences.push(`walk length: real ${real.length}, mock ${mock.length}`);
  for (let i = 0; i < Math.min(real.length, mock.length); i += 1) {
    const [r, m] = [real[i], mock[i]];
    const where = `${r.command} ${JSON.stringify(r.args ?? '')}`;
    if (('error' in r) !== ('error' in m)) {
      differences.push(`${where}: real ${'error' in r ? `refused ${JSON.stringify(refusal(r.error))}` : 'answered'}, mock ${'error' in m ? `refused ${JSON.stringify(refusal(m.error))}` : 'answered'}`);
    } else if ('error' in r) {
      const [a, b] = [JSON.stringify(refusal(r.error)), JSON.stringify(refusal(m.error))];
      if (a !== b) differences.push(`${where}: real refused ${a}, mock refused ${b}`);
    } else if (r.exact) {
      const [a, b] = [JSON.stringify(r.value), JSON.stringify(m.value)];
      if (a !== b) differences.push(`${where}: real ${a}, mock ${b}`);
    } else {
      compare(where, r.value, m.value);
    }
  }
  return differences;
}

async function bridgeContract(realIpc, mockIpc) {
  return bridgeContractDifferences(await bridgeContractWalk(realIpc), await bridgeContractWalk(mockIpc));
}
