// A small scripted backend that stands in for the native shell's command bridge. Unit tests and the
// browser screenshots share it. The function is self-contained (no outside names) because the
// screenshot script hands its source text to the browser as an init script.
//
// installMockBridge({ scenario, delayMs, unread }) installs `__HARROWLYNE_IPC__` on the global object and
// returns { calls, handlers, respond(name, fn) }: `calls` records every [command, args] pair,
// `respond` replaces one command's handler (a function of the arguments returning a value, a
// promise, or throwing the rejection value).
export function installMockBridge(options = {}) {
  const scenario = options.scenario ?? 'signedOut';
  const delayMs = options.delayMs ?? 0;
  const never = () => new Promise(() => {});
  const reject = (code, message, extra) => {
    throw { code, message, challenge_token: null, expires_in: null, ...extra };
  };

  const subscription = (id, fields) => ({
    id,
    order_no: `HL-${1000 + id}`,
    status: 1,
    status_label: 'Active',
    package_name: 'VPN Premium',
    billing_cycle_label: 'Monthly',
    amount: 4.99,
    currency_symbol: '€',
    payment_method: 'card',
    payment_status: 'paid',
    expires_at: '2027-03-05T12:00:00Z',
    suspended: false,
    username: `vpnuser${id}`,
    has_password: true,
    ...fields,
  });

  const account = {
    subscriptions:
      scenario === 'chooser'
        ? [
            subscription(41, { package_name: 'VPN Premium' }),
            subscription(42, { package_name: 'VPN Family', billing_cycle_label: 'Yearly', expires_at: '2027-11-20' }),
            subscription(43, { package_name: 'VPN Basic', status: 2, status_label: 'Expired' }),
          ]
        : [subscription(41, {})],
  };

  const signedOut = {
    signed_in: false,
    email: null,
    name: null,
    customer_id: null,
    subscriptions: [],
    profile: null,
    notice: null,
  };
  const signedIn = () => ({
    signed_in: true,
    email: 'alex@example.com',
    name: 'Alex Morgan',
    customer_id: 7,
    subscriptions: account.subscriptions,
    profile: { name: 'Alex Morgan', email: 'alex@example.com' },
    notice: null,
  });
  let session = scenario === 'signedIn' || scenario === 'chooser' ? signedIn() : signedOut;

  let settings = {
    auto_connect: false,
    connect_on_boot: false,
    volume: 0.7,
    sound_enabled: true,
    dns_leak_protection: true,
    base_url: 'https://api.example.com/api/v1',
    favorite_servers: [],
    schedule_enabled: false,
    schedule_time: null,
    schedule_days: 127,
    schedule_profile_id: null,
    last_schedule_fire: null,
    ip_check_enabled: true,
    selected_subscription: null,
    subscription_chosen: false,
  };

  const idle = {
    state: 'disconnected',
    profile_id: null,
    interface: null,
    since: null,
    rx_bytes: 0,
    tx_bytes: 0,
    latest_handshake: null,
    error: null,
    protocol: null,
    local_ip: null,
    public_ip: null,
    public_location: null,
    protected: false,
  };
  let status = { ...idle };

  const servers = [
    { id: 'de-fra', city: 'Frankfurt', country_code: 'DE', host: 'de1.example.net', protocols: ['openvpn'], flag: null, latency_ms: null, imported: true, server_id: 11, favorite: false, connected: false },
    { id: 'gb-lon', city: 'London', country_code: 'GB', host: 'gb1.example.net', protocols: ['openvpn'], flag: null, latency_ms: null, imported: true, server_id: 12, favorite: false, connected: false },
    { id: 'us-nyc', city: 'New York', country_code: 'US', host: 'us1.example.net', protocols: ['openvpn'], flag: null, latency_ms: null, imported: true, server_id: 13, favorite: false, connected: false },
  ];
  const profiles = servers.map((s) => ({
    id: `profile-${s.id}`,
    name: `${s.city}`,
    city: s.city,
    country_code: s.country_code,
    latency_ms: null,
    server_id: s.server_id,
  }));
  // `unread`: how many unread notifications the account starts with.
  let notifications = Array.from({ length: options.unread ?? 0 }, (_, i) => ({
    id: i + 1,
    kind: 'info',
    title: 'Connected',
    message: `Notification ${i + 1}`,
    created_at: 1_700_000_000 + i,
    read: false,
  }));

  const handlers = {
    auth_status: () => (scenario === 'loading' ? never() : session),
    login: ({ email, password }) => {
      if (!email.trim() || !password) reject('invalid_input', 'Email and password are required.');
      if (password === 'wrong') reject('unauthenticated', 'The email or password is incorrect.');
      if (scenario === 'twoFactor') {
        return { signed_in: false, two_factor_required: true, challenge_token: 'challenge-1', expires_in: 300, session: null };
      }
      session = signedIn();
      return { signed_in: true, two_factor_required: false, challenge_token: null, expires_in: null, session };
    },
    verify_two_factor: ({ code }) => {
      if (code === '0000') reject('invalid_input', 'The verification code is invalid or has expired.');
      session = signedIn();
      return session;
    },
    forgot_password: () => 'If an account exists for that address, a reset link is on its way.',
    logout: () => {
      session = signedOut;
      return session;
    },
    refresh_account: () => session,
    get_settings: () => settings,
    save_settings: ({ settings: next }) => {
      settings = { ...next };
      return settings;
    },
    select_subscription: ({ orderId }) => {
      settings = { ...settings, selected_subscription: orderId, subscription_chosen: true };
      return session;
    },
    get_connection_status: () => status,
    request_elevation: () => {
      if (scenario === 'elevationChecking') return never();
      if (scenario === 'elevationDeclined') {
        reject('privileges_required', 'Administrator rights are needed: the authentication prompt was dismissed.');
      }
      if (scenario === 'elevationCancelled') reject('privileges_required', 'The request was cancelled by the user.');
      return null;
    },
    elevation_status: () => false,
    app_info: () => ({
      name: 'Harrowlyne',
      version: '2.1.0',
      author: 'Harrowlyne',
      website: 'https://harrowlyne.example/',
      platform: 'linux',
      platform_label: 'Linux',
      device_name: 'Harrowlyne Linux',
      elevation_prompt: 'administrator authentication prompt',
    }),
    ensure_dependencies: () => ({ checks: [], installed: false, message: null }),
    list_servers: () => servers,
    list_profiles: () => profiles,
    notifications: () => notifications,
    mark_notifications_read: () => {
      notifications = notifications.map((n) => ({ ...n, read: true }));
      return notifications;
    },
    clear_notifications: () => {
      notifications = [];
      return notifications;
    },
    dismiss_notification: ({ notificationId }) => {
      notifications = notifications.filter((n) => n.id !== notificationId);
      return notifications;
    },
    session_history: () => [],
    usage_summary: () => ({ today_bytes: 0, week_bytes: 0, month_bytes: 0, connection_count: 0 }),
    recent_connections: () => [],
    auto_connect_if_due: () => null,
    connect_vpn: () => {
      status = { ...idle, state: 'connected', interface: 'Harrowlyne', since: Math.floor(Date.now() / 1000), protocol: 'openvpn' };
      return status;
    },
    disconnect_vpn: () => {
      status = { ...idle };
      return status;
    },
    cancel_connect: () => status,
  };

  // The real bridge hands every answer over as fresh JSON: two equal answers are never one object,
  // and a command that returns nothing answers null.
  const fresh = (value) => (value === undefined ? null : JSON.parse(JSON.stringify(value)));
  const calls = [];
  const ipc = {
    invoke(command, args) {
      calls.push([command, args]);
      const handler = handlers[command];
      const run = () =>
        new Promise((resolve) => {
          if (!handler) throw `unknown command ${command}`;
          resolve(handler(args ?? {}));
        }).then(fresh);
      if (delayMs > 0) return new Promise((r) => setTimeout(r, delayMs)).then(run);
      return run();
    },
  };
  globalThis.__HARROWLYNE_IPC__ = ipc;
  return {
    calls,
    handlers,
    respond(command, fn) {
      handlers[command] = fn;
    },
  };
}
