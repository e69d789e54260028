// A small scripted backend that stands in for the native shell's command bridge. Unit tests and the
// browser screenshots share it. The function is self-contained (no outside names) because the
// screenshot script hands its source text to the browser as an init script.
//
// installMockBridge({ scenario, delayMs, unread, ...fixtures }) installs `__HARROWLYNE_IPC__` on the global object and
// returns { calls, handlers, respond(name, fn) }: `calls` records every [command, args] pair,
// `respond` replaces one command's handler (a function of the arguments returning a value, a
// promise, or throwing the rejection value).
//
// Options that reach any state from plain data (the screenshot run can only pass JSON):
// `results` {command: value} answers a command with a fixed value, `failing` {command: message}
// rejects it with that message, `pending` [command] never answers it, and `subscriptions` replaces
// the signed-in account's subscription rows.
export function installMockBridge(options = {}) {
  const scenario = options.scenario ?? 'signedOut';
  const delayMs = options.delayMs ?? 0;
  const results = options.results ?? {};
  const failing = options.failing ?? {};
  const pending = options.pending ?? [];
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
  if (options.subscriptions) account.subscriptions = options.subscriptions;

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
    profile,
    notice: null,
  });
  let profile = {
    id: 7,
    email: 'alex@example.com',
    name: 'Alex Morgan',
    first_name: 'Alex',
    last_name: 'Morgan',
    phone: '+44 20 7946 0958',
    address: '14 Harbour Street',
    city: 'Bristol',
    postal_code: 'BS1 4RN',
    country: 'United Kingdom',
    dob: '1990-06-14',
    two_factor_enabled: true,
    email_verified: true,
  };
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
  // Account-side records: notifications of every kind, invoices of every status, tickets open,
  // answered and closed. Times are relative to when the mock is installed.
  const nowSeconds = Math.floor(Date.now() / 1000);
  const iso = (secondsAgo) => new Date((nowSeconds - secondsAgo) * 1000).toISOString();
  const signedInData = scenario === 'signedIn' || scenario === 'chooser';
  // `unread`: how many unread notifications the account starts with, instead of the samples.
  const unreadOnly = (count) =>
    Array.from({ length: count }, (_, i) => ({
      id: i + 1,
      kind: 'info',
      title: 'Connected',
      message: `Notification ${i + 1}`,
      created_at: 1_700_000_000 + i,
      read: false,
    }));
  let notifications = options.unread !== undefined
    ? unreadOnly(options.unread)
    : signedInData
    ? [
        { id: 6, kind: 'success', title: 'Connected', message: 'Frankfurt, Germany is now protecting your traffic.', created_at: nowSeconds - 125, read: false },
        { id: 5, kind: 'error', title: 'VPN Error', message: 'The VPN server did not answer in time. Check your network and try again.', created_at: nowSeconds - 3 * 3600 - 40, read: false },
        { id: 4, kind: 'info', title: 'Disconnected', message: 'The VPN tunnel has been closed.', created_at: nowSeconds - 5 * 3600, read: true },
        { id: 3, kind: 'success', title: 'Login Successful', message: 'Welcome back. Your VPN subscription is ready.', created_at: nowSeconds - 26 * 3600, read: true },
        { id: 2, kind: 'info', title: 'Server list ready', message: '42 locations are ready to connect.', created_at: nowSeconds - 3 * 86400, read: true },
      ]
    : [];
  let nextNotificationId = 7;
  let invoices = [
    { id: 9001, order_no: 'HL-2025-0412', status: 1, status_label: 'Active', package: 'VPN Premium', amount: 4.99, currency: { symbol: '€', code: 'EUR' }, payment_method: 'Credit card', issued_at: '2025-04-12T09:30:00Z', paid_at: '2025-04-12T09:31:00Z' },
    { id: 8120, order_no: '', status: 4, status_label: 'Pending', package: 'VPN Premium', amount: 4.99, currency: { symbol: null, code: 'EUR' }, payment_method: 'Bank transfer', issued_at: '2025-05-12T08:00:00Z', paid_at: null },
    { id: 7002, order_no: 'HL-2024-1103', status: 2, status_label: 'Expired', package: null, amount: 49.9, currency: { symbol: '$', code: 'USD' }, payment_method: null, issued_at: '2024-11-03T10:00:00Z', paid_at: '2024-11-03T18:05:00Z' },
    { id: 6003, order_no: 'HL-2024-0601', status: 3, status_label: 'Cancelled', package: 'VPN Family', amount: 9.5, currency: null, payment_method: 'PayPal', issued_at: '2024-06-01T10:00:00Z', paid_at: null },
  ];
  let tickets = [
    {
      id: 12,
      title: 'Cannot connect from the hotel Wi-Fi',
      message: 'Since yesterday the connection stops at "Connecting…" when I use the hotel network.\nAt home it works.',
      status: 1,
      status_label: 'Answered',
      created_at: iso(2 * 86400),
      updated_at: iso(3 * 3600),
      responses: [
        { id: 31, from: 'admin', message: 'Thanks for the report. Some hotel networks block the VPN port. Could you try the London location and tell us what happens?', created_at: iso(86400 + 7200) },
        { id: 32, from: 'customer', message: 'London connects, Frankfurt still hangs.', created_at: iso(86400) },
        { id: 33, from: 'admin', message: 'We have moved Frankfurt to a second port. Please try again and reply here if it still fails.', created_at: iso(3 * 3600) },
      ],
    },
    {
      id: 13,
      title: 'Invoices for March and April need the company name and the VAT number of my employer',
      message: 'Please add "Morgan Design Ltd" to the invoice address.',
      status: 0,
      status_label: 'Open',
      created_at: iso(40 * 60),
      updated_at: '',
      responses: [],
    },
    {
      id: 10,
      title: 'Refund for a duplicate payment',
      message: 'I was charged twice in January.',
      status: 2,
      status_label: 'Closed',
      created_at: iso(60 * 86400),
      updated_at: iso(58 * 86400),
      responses: [{ id: 21, from: 'admin', message: 'The second payment has been refunded to your card.', created_at: iso(58 * 86400) }],
    },
  ];
  let nextTicketId = 14;
  let nextResponseId = 40;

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
    usage_summary: () =>
      signedInData
        ? { today_bytes: 734003200, week_bytes: 3758096384, month_bytes: 13099650662, connection_count: 3 }
        : { today_bytes: 0, week_bytes: 0, month_bytes: 0, connection_count: 0 },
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

    update_profile: ({ patch }) => {
      profile = { ...profile, ...patch };
      session = { ...session, profile };
      return profile;
    },
    change_password: ({ currentPassword, password, confirmation }) => {
      if (currentPassword === 'wrong') reject('invalid_input', 'The current password is incorrect.');
      if (password.length < 8) reject('invalid_input', 'The new password must be at least 8 characters.');
      if (password !== confirmation) reject('invalid_input', 'The new passwords do not match.');
      return null;
    },
    change_vpn_password: ({ password, confirmation }) => {
      const length = [...password].length;
      if (length < 8 || length > 50) reject('invalid_input', 'The VPN password must be 8 to 50 characters.');
      if (password !== confirmation) reject('invalid_input', 'The VPN passwords do not match.');
      return session;
    },
    cancel_subscription: ({ orderId }) => {
      account.subscriptions = account.subscriptions.map((s) =>
        s.id === orderId ? { ...s, status: 5, status_label: 'Cancellation requested' } : s,
      );
      session = { ...session, subscriptions: account.subscriptions };
      notifications = [
        { id: nextNotificationId++, kind: 'info', title: 'Cancellation requested', message: 'Your subscription will stay active until it expires.', created_at: Math.floor(Date.now() / 1000), read: false },
        ...notifications,
      ];
      return session;
    },
    list_invoices: () => invoices,
    download_invoice: ({ orderId }) => {
      const invoice = invoices.find((i) => i.id === orderId);
      if (!invoice) reject('api', 'The service answered 404: Invoice not found.');
      return `/home/alex/Downloads/Harrowlyne/invoice-${invoice.order_no || invoice.id}.pdf`;
    },
    list_tickets: () => tickets,
    get_ticket: ({ ticketId }) => {
      const ticket = tickets.find((t) => t.id === ticketId);
      if (!ticket) reject('api', 'The service answered 404: Ticket not found.');
      return ticket;
    },
    create_ticket: ({ title, message }) => {
      if (!title.trim() || !message.trim()) reject('invalid_input', 'Add a subject and a message.');
      const now = new Date().toISOString();
      const ticket = { id: nextTicketId++, title: title.trim(), message: message.trim(), status: 0, status_label: 'Open', created_at: now, updated_at: now, responses: [] };
      tickets = [ticket, ...tickets];
      return ticket;
    },
    reply_ticket: ({ ticketId, message }) => {
      if (!message.trim()) reject('invalid_input', 'Write a reply first.');
      const now = new Date().toISOString();
      let updated = null;
      tickets = tickets.map((t) => {
        if (t.id !== ticketId) return t;
        updated = { ...t, updated_at: now, responses: [...t.responses, { id: nextResponseId++, from: 'customer', message: message.trim(), created_at: now }] };
        return updated;
      });
      if (!updated) reject('api', 'The service answered 404: Ticket not found.');
      return updated;
    },
    'plugin:opener|reveal_item_in_dir': () => null,
    'plugin:opener|open_url': () => null,
  };

  // The connection side's starting points, each chosen by an option:
  //   connection: 'connected' (traffic flowing, a public address), 'connecting' (started elsewhere)
  //     or 'error' (the engine gave up);
  //   catalogue: 'long' (50 countries with favourites, an unavailable and an unknown-country row);
  //   history: true for finished sessions, today's usage and recent connections;
  //   schedule: true for a saved weekly schedule.
  if (options.catalogue === 'long') {
    const places = [
      ['DE', 'Frankfurt', 'Berlin', 'Dusseldorf'], ['GB', 'London', 'Manchester'],
      ['US', 'New York', 'Chicago', 'Los Angeles', 'Miami', 'Kansas City'], ['NL', 'Amsterdam'],
      ['FR', 'Paris', 'Paris #2', 'Lyon'], ['CH', 'Zurich'], ['SE', 'Stockholm'], ['NO', 'Oslo'], ['FI', 'Helsinki'],
      ['DK', 'Copenhagen'], ['PL', 'Warsaw'], ['CZ', 'Prague'], ['AT', 'Vienna', 'Graz'], ['IT', 'Florence', 'Palermo'],
      ['ES', 'Barcelona', 'Seville'], ['PT', 'Lisbon'], ['IE', 'Dublin'], ['BE', 'Brussels'], ['RO', 'Bucharest'],
      ['BG', 'Sofia'], ['GR', 'Athens', 'Thessaloniki'], ['TR', 'Istanbul', 'Bursa'], ['RS', 'Belgrade'],
      ['SI', 'Ljubljana'], ['EE', 'Tallinn'], ['LV', 'Riga'], ['LT', 'Vilnius'], ['UA', 'Kyiv'], ['MD', 'Chisinau'],
      ['AL', 'Tirana'], ['IL', 'Tel Aviv'], ['AE', 'Dubai'], ['IN', 'Mumbai'], ['SG', 'Singapore'],
      ['HK', 'Hong Kong'], ['JP', 'Tokyo'], ['ID', 'Jakarta'], ['PH', 'Manila'], ['TH', 'Bangkok'], ['AU', 'Sydney'],
      ['CA', 'Toronto', 'Montreal', 'Vancouver'], ['MX', 'Mexico City'], ['BR', 'Sao Paulo'],
      ['AR', 'Buenos Aires'], ['CL', 'Santiago'], ['CO', 'Bogota'], ['ZA', 'Johannesburg'], ['NG', 'Lagos'],
      ['KE', 'Nairobi'], ['IS', 'Reykjavik'], ['', 'Relay'],
    ];
    servers.length = 0;
    let serverId = 100;
    for (const [code, ...cities] of places) {
      for (const city of cities) {
        serverId += 1;
        // Iceland's location has no stored profile yet: it cannot be connected or starred.
        const imported = code !== 'IS';
        const slug = `${code || 'xx'}-${city}`.toLowerCase().replace(/[^a-z0-9]+/g, '-');
        servers.push({
          id: slug,
          city,
          country_code: code,
          host: `${slug}.example.net`,
          protocols: ['openvpn'],
          flag: null,
          latency_ms: null,
          imported,
          server_id: imported ? serverId : null,
          favorite: false,
          connected: false,
        });
      }
    }
    settings.favorite_servers = servers
      .filter((s) => ['Zurich', 'Tokyo', 'Amsterdam', 'Berlin'].includes(s.city))
      .map((s) => s.server_id);
  }
  const favourites = () => settings.favorite_servers;
  for (const s of servers) s.favorite = s.server_id !== null && favourites().includes(s.server_id);
  profiles.length = 0;
  for (const s of servers.filter((row) => row.imported)) {
    profiles.push({
      id: `profile-${s.id}`,
      name: s.city,
      city: s.city,
      country_code: s.country_code,
      latency_ms: null,
      server_id: s.server_id,
    });
  }
  const rowOfProfile = (profileId) => servers.find((s) => `profile-${s.id}` === profileId) ?? null;
  const listed = () => {
    const connectedRow = rowOfProfile(status.profile_id);
    return servers.map((s) => ({ ...s, connected: connectedRow !== null && s.server_id === connectedRow.server_id }));
  };
  // A measured latency per row, stable from run to run; every seventh row stays unmeasured.
  const latencyOf = (id) => {
    let hash = 7;
    for (const ch of id) hash = (hash * 31 + ch.charCodeAt(0)) % 100003;
    return hash % 7 === 0 ? null : 45 + (hash % 560);
  };
  Object.assign(handlers, {
    list_servers: listed,
    refresh_catalog: () => servers.length,
    measure_server_latencies: ({ serverIds }) =>
      serverIds.map((id) => ({ server_id: id, latency_ms: latencyOf(id) })),
    toggle_favorite: ({ serverId }) => {
      const on = !favourites().includes(serverId);
      settings = {
        ...settings,
        favorite_servers: on ? [...favourites(), serverId] : favourites().filter((id) => id !== serverId),
      };
      for (const s of servers) if (s.server_id === serverId) s.favorite = on;
      return settings;
    },
  });

  const firstProfile = profiles.find((p) => p.city === 'Frankfurt') ?? profiles[0];
  if (options.connection === 'connected') {
    const startedAt = Date.now();
    status = {
      ...idle,
      state: 'connected',
      profile_id: firstProfile.id,
      interface: 'Harrowlyne',
      since: nowSeconds - 3725,
      rx_bytes: 48_000_000,
      tx_bytes: 6_000_000,
      protocol: 'openvpn',
      local_ip: '10.8.0.6',
      public_ip: '203.0.113.24',
      public_location: 'Frankfurt, Germany',
      protected: true,
    };
    // The counters grow as they would through a real tunnel: about 18.4 Mbps down and 2.6 up.
    handlers.get_connection_status = () => {
      if (status.state !== 'connected') return { ...status };
      const seconds = (Date.now() - startedAt) / 1000;
      return {
        ...status,
        rx_bytes: status.rx_bytes + Math.round(2_300_000 * seconds),
        tx_bytes: status.tx_bytes + Math.round(325_000 * seconds),
      };
    };
  } else if (options.connection === 'connecting') {
    const target = profiles.find((p) => p.city === 'London') ?? profiles[0];
    status = { ...idle, state: 'connecting', profile_id: target.id, protocol: 'openvpn' };
  } else if (options.connection === 'error') {
    status = {
      ...idle,
      state: 'error',
      profile_id: firstProfile.id,
      protocol: 'openvpn',
      error: 'The VPN server refused the credentials of this subscription. Check its VPN password and try again.',
    };
  }

  if (options.history) {
    const day = 86400;
    const session = (n, hoursAgo, seconds, rx, tx, server, code) => ({
      id: `session-${n}`,
      started_at: nowSeconds - hoursAgo * 3600,
      ended_at: nowSeconds - hoursAgo * 3600 + seconds,
      seconds,
      rx_bytes: rx,
      tx_bytes: tx,
      server,
      country_code: code,
      protocol: 'openvpn',
    });
    const sessions = [
      session(1, 1, 2710, 412_000_000, 38_000_000, 'Frankfurt', 'DE'),
      session(2, 5, 640, 24_500_000, 3_100_000, 'London', 'GB'),
      session(3, 26, 9320, 1_480_000_000, 96_000_000, 'New York', 'US'),
      session(4, 50, 45, 310_000, 90_000, 'Zurich', 'CH'),
      session(5, 75, 4100, 540_000_000, 61_000_000, 'Tokyo', ''),
    ];
    handlers.session_history = () => sessions;
    handlers.usage_summary = () => ({
      today_bytes: 477_600_000,
      week_bytes: 2_651_000_000,
      month_bytes: 9_870_000_000,
      connection_count: 2,
    });
    const recent = ['Frankfurt', 'London', 'New York']
      .map((city) => profiles.find((p) => p.city === city))
      .filter(Boolean)
      .map((p, i) => ({ profile_id: p.id, server: p.city, country_code: p.country_code, at: nowSeconds - (i + 1) * day }));
    handlers.recent_connections = () => recent;
  }

  if (options.schedule) {
    const target = profiles.find((p) => p.city === 'Zurich') ?? profiles[0];
    settings = {
      ...settings,
      schedule_enabled: true,
      schedule_time: '08:30',
      schedule_days: 31,
      schedule_profile_id: target.id,
    };
  }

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
          if (pending.includes(command)) return;
          if (command in failing) reject('network', failing[command]);
          if (command in results) return resolve(results[command]);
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
