// A small scripted backend that stands in for the native shell's command bridge. Unit tests and the
// browser screenshots share it. The function is self-contained (no outside names) because the
// screenshot script hands its source text to the browser as an init script.
//
// It answers as the real backend does, so the mock cannot hide a mismatch: the same argument table
// (keys, kinds, and the plain-text refusals of a call that never reaches a command), the same
// record shapes, error codes and texts, the same rules where a command has them (profile choice,
// settings checks, which ids a probe answers) and the same notifications as side effects. The real
// window's end-to-end test runs one walk through both and compares them.
//
// installMockBridge({ scenario, delayMs, unread, global, ...fixtures }) installs `__HARROWLYNE_IPC__`
// on the global object (unless `global` is false) and returns { ipc, calls, handlers, respond(name,
// fn) }: `calls` records every [command, args] pair, `respond` replaces one command's handler (a
// function of the arguments returning a value, a promise, or throwing the rejection value).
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
  const nowUnix = () => Math.floor(Date.now() / 1000);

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
    ip_check_enabled: false,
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
  // A stored profile as the catalogue sync makes it from a row.
  const profileOf = (s) => ({
    id: `profile-${s.id}`,
    name: s.city,
    location: s.host,
    country_code: s.country_code,
    city: s.city,
    endpoint: s.host,
    config: '',
    latency_ms: null,
    server_id: s.server_id,
  });
  const profiles = servers.map(profileOf);
  // Account-side records: notifications of every kind, invoices of every status, tickets open,
  // answered and closed. Times are relative to when the mock is installed.
  const nowSeconds = Math.floor(Date.now() / 1000);
  const iso = (secondsAgo) => new Date((nowSeconds - secondsAgo) * 1000).toISOString();
  const signedInData = scenario === 'signedIn' || scenario === 'chooser';
  // `unread`: how many unread notifications the account starts with, instead of the samples.
  // Ids are handed out from 0, as the backend's counter starts.
  const unreadOnly = (count) =>
    Array.from({ length: count }, (_, i) => ({
      id: i,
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
        { id: 0, kind: 'info', title: 'Verification Required', message: 'A verification code has been emailed to you.', created_at: nowSeconds - 4 * 86400, read: true },
      ]
    : [];
  let nextNotificationId = Math.max(-1, ...notifications.map((n) => n.id)) + 1;
  // As the backend posts them: newest first, at most 100 kept.
  const notify = (kind, title, message) => {
    notifications = [{ id: nextNotificationId++, kind, title, message, created_at: nowUnix(), read: false }, ...notifications].slice(0, 100);
  };
  // Every key the backend writes, absent values as null.
  const invoice = (fields) => ({
    id: 0, order_no: '', status: 0, status_label: null, package: null, amount: 0, currency: null,
    payment_method: null, payment_status: null, issued_at: null, expires_at: null, paid_at: null,
    pdf_url: `https://api.example.com/api/v1/invoices/${fields.id}/pdf`,
    ...fields,
  });
  let invoices = [
    invoice({ id: 9001, order_no: 'HL-2025-0412', status: 1, status_label: 'Active', package: 'VPN Premium', amount: 4.99, currency: { code: 'EUR', symbol: '€' }, payment_method: 'Credit card', payment_status: 'paid', issued_at: '2025-04-12T09:30:00Z', paid_at: '2025-04-12T09:31:00Z' }),
    invoice({ id: 8120, order_no: '', status: 4, status_label: 'Pending', package: 'VPN Premium', amount: 4.99, currency: { code: 'EUR', symbol: null }, payment_method: 'Bank transfer', payment_status: 'pending', issued_at: '2025-05-12T08:00:00Z' }),
    invoice({ id: 7002, order_no: 'HL-2024-1103', status: 2, status_label: 'Expired', amount: 49.9, currency: { code: 'USD', symbol: '$' }, payment_status: 'paid', issued_at: '2024-11-03T10:00:00Z', paid_at: '2024-11-03T18:05:00Z' }),
    invoice({ id: 6003, order_no: 'HL-2024-0601', status: 3, status_label: 'Cancelled', package: 'VPN Family', amount: 9.5, payment_method: 'PayPal', issued_at: '2024-06-01T10:00:00Z' }),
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

  let lastConnected = null;
  let recent = [];
  const signedInNow = () => session.signed_in;
  const label = (profile) => (profile.country_code ? `${profile.city || profile.name}, ${profile.country_code}` : profile.city || profile.name);

  const handlers = {
    // The stored sign-in alone, without asking the service: the account's details come with
    // `auth_status`.
    stored_session: () => {
      if (scenario === 'loading') return never();
      return session.signed_in ? { ...session, subscriptions: [], profile: null, notice: null } : signedOut;
    },
    auth_status: () => session,
    login: ({ email, password }) => {
      if (!email.trim() || !password) reject('invalid_input', 'Email and password are required.');
      // The service's refusal of a wrong password (422).
      if (password === 'wrong') reject('invalid_input', 'These credentials do not match our records.');
      if (scenario === 'twoFactor') {
        notify('info', 'Verification Required', 'A verification code has been emailed to you.');
        return { signed_in: false, two_factor_required: true, challenge_token: 'challenge-1', expires_in: 300, session: null };
      }
      session = signedIn();
      notify('success', 'Login Successful', `Welcome back, ${email.trim()}!`);
      return { signed_in: true, two_factor_required: false, challenge_token: null, expires_in: null, session };
    },
    verify_two_factor: ({ code }) => {
      if (code === '0000') reject('invalid_input', 'The verification code is invalid.');
      session = signedIn();
      return session;
    },
    forgot_password: ({ email }) => {
      if (!email.trim()) reject('invalid_input', 'Enter your email address.');
      return 'If an account exists with that email, a reset link is on its way.';
    },
    // Sign-out takes the tunnel down and empties the notifications.
    logout: () => {
      status = { ...idle };
      notifications = [];
      session = signedOut;
      return session;
    },
    refresh_account: () => session,
    get_settings: () => settings,
    // The backend's checks in its order, the time normalised, the schedule's bookkeeping kept.
    save_settings: ({ settings: next }) => {
      const given = { ...settings, ...next };
      if (!(given.volume >= 0 && given.volume <= 1)) reject('invalid_input', 'Volume must be between 0 and 1.');
      if (given.schedule_profile_id !== null && given.schedule_days === 0) {
        reject('invalid_input', 'Pick at least one day for the schedule.');
      }
      let time = given.schedule_time;
      if (time !== null) {
        const match = /^\+?(\d+):\+?(\d+)$/.exec(time.trim());
        if (!match || Number(match[1]) > 23 || Number(match[2]) > 59) reject('invalid_input', 'Schedule time must be HH:MM.');
        time = `${match[1].padStart(2, '0').slice(-2)}:${match[2].padStart(2, '0').slice(-2)}`;
      }
      if (given.schedule_enabled && time === null) reject('invalid_input', 'Pick a time before enabling the schedule.');
      if (given.schedule_days === 0 || given.schedule_days > 127) reject('invalid_input', 'Pick at least one day for the schedule.');
      settings = { ...given, schedule_time: time, last_schedule_fire: settings.last_schedule_fire };
      return settings;
    },
    select_subscription: ({ orderId }) => {
      if (!session.subscriptions.some((s) => s.id === orderId)) reject('invalid_input', 'That subscription is not on this account.');
      settings = { ...settings, selected_subscription: orderId, subscription_chosen: true };
      return session;
    },
    get_connection_status: () => status,
    request_elevation: () => {
      if (scenario === 'elevationChecking') return never();
      // A dismissed administrator prompt.
      if (scenario === 'elevationDeclined') reject('privileges_required', 'Administrator privileges are required to manage the tunnel.');
      // A system whose refusal says "cancel" (the store keeps quiet about those).
      if (scenario === 'elevationCancelled') reject('privileges_required', 'The request was cancelled by the user.');
      return true;
    },
    elevation_status: () => false,
    autostart_status: () => settings.connect_on_boot,
    app_info: () => ({
      name: 'Harrowlyne',
      version: '2.1.0',
      author: 'Harrowlyne',
      website: 'https://harrowlyne.com/',
      platform: 'linux',
      platform_label: 'Linux',
      device_name: 'Harrowlyne Linux',
      elevation_prompt: 'administrator authentication prompt',
    }),
    ensure_dependencies: () => ({
      checks: [
        { id: 'openvpn', label: 'OpenVPN engine', ok: true, required: true },
        { id: 'elevation', label: 'Administrator approval (polkit)', ok: true, required: true },
        { id: 'tun', label: 'TUN device (/dev/net/tun)', ok: true, required: true },
        { id: 'dns', label: 'DNS through the tunnel', ok: true, required: false },
      ],
      installed: false,
      message: null,
      engine_log: null,
    }),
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
    recent_connections: () => recent,
    // Connects by itself only when the user asked for it, a profile exists and no tunnel is up.
    auto_connect_if_due: () => {
      if (!settings.auto_connect || profiles.length === 0 || status.since !== null) return null;
      return handlers.connect_vpn({ profileId: null });
    },
    // The profile: the given one, else the last connected, else the first stored.
    connect_vpn: ({ profileId }) => {
      const given = profileId !== null && profileId !== undefined;
      const profile = given
        ? profiles.find((p) => p.id === profileId)
        : profiles.find((p) => p.id === lastConnected) ?? profiles[0];
      if (given && !profile) reject('profile_not_found', `Profile '${profileId}' was not found.`);
      if (!profile) reject('no_profile', 'No VPN profile is selected.');
      // A tunnel its engine is bringing back gives way to any connect, as the backend's does.
      const reconnecting = status.state === 'connecting' && status.since !== null;
      if (
        (status.state === 'connecting' && !reconnecting) ||
        (status.state === 'connected' && status.profile_id === profile.id)
      ) {
        reject('already_running', 'The tunnel is already running.');
      }
      const since = nowUnix();
      status = { ...idle, state: 'connected', profile_id: profile.id, interface: 'Harrowlyne', since, protocol: 'openvpn', local_ip: '10.8.0.2' };
      lastConnected = profile.id;
      recent = [
        { profile_id: profile.id, server: label(profile), country_code: profile.country_code, at: since },
        ...recent.filter((r) => r.profile_id !== profile.id),
      ].slice(0, 3);
      notify('success', 'Connected', `You are now connected via OpenVPN to ${label(profile)}.`);
      return status;
    },
    disconnect_vpn: () => {
      status = { ...idle };
      notify('info', 'Disconnected', 'The VPN tunnel has been closed.');
      return status;
    },
    cancel_connect: () => status,

    update_profile: ({ patch }) => {
      profile = { ...profile, ...patch };
      session = { ...session, profile };
      notify('success', 'Profile updated', 'Your details have been saved.');
      return profile;
    },
    change_password: ({ currentPassword, password, confirmation }) => {
      if ([...password].length < 8) reject('invalid_input', 'The new password must be at least 8 characters.');
      if (password !== confirmation) reject('invalid_input', 'The new passwords do not match.');
      // The service's refusal (422).
      if (currentPassword === 'wrong') reject('invalid_input', 'The current password is incorrect.');
      notify('success', 'Password changed', 'Your other sessions were signed out.');
      return null;
    },
    change_vpn_password: ({ orderId, password, confirmation }) => {
      const length = [...password].length;
      if (length < 8 || length > 50) reject('invalid_input', 'The VPN password must be 8 to 50 characters.');
      if (password !== confirmation) reject('invalid_input', 'The VPN passwords do not match.');
      if (!account.subscriptions.some((s) => s.id === orderId)) reject('api', 'Subscription not found.');
      notify('success', 'VPN password changed', 'Reconnect to use the new password.');
      return session;
    },
    cancel_subscription: ({ orderId }) => {
      if (!account.subscriptions.some((s) => s.id === orderId)) reject('api', 'Subscription not found.');
      account.subscriptions = account.subscriptions.map((s) =>
        s.id === orderId ? { ...s, status: 5, status_label: 'Cancellation requested' } : s,
      );
      session = { ...session, subscriptions: account.subscriptions };
      notify('info', 'Cancellation requested', 'Your subscription will stay active until it expires.');
      return session;
    },
    list_invoices: () => invoices,
    download_invoice: ({ orderId }) => {
      const found = invoices.find((i) => i.id === orderId);
      if (!found) reject('api', 'Invoice not found.');
      return `/home/alex/Downloads/Harrowlyne/invoice-${found.order_no || found.id}.pdf`;
    },
    list_tickets: () => tickets,
    get_ticket: ({ ticketId }) => {
      const ticket = tickets.find((t) => t.id === ticketId);
      if (!ticket) reject('api', 'Ticket not found.');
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
      const found = tickets.find((t) => t.id === ticketId);
      if (!found) reject('api', 'Ticket not found.');
      if (found.status === 2) reject('invalid_input', 'The ticket is closed.');
      const now = new Date().toISOString();
      const updated = { ...found, updated_at: now, responses: [...found.responses, { id: nextResponseId++, message: message.trim(), from: 'customer', created_at: now }] };
      tickets = tickets.map((t) => (t.id === ticketId ? updated : t));
      return updated;
    },
    // The shell's opener: addresses within its scope, absolute paths.
    'plugin:opener|reveal_item_in_dir': ({ paths }) => {
      for (const path of paths) if (!path.startsWith('/')) throw `The pathname \u201c${path}\u201d is not an absolute path`;
      return null;
    },
    'plugin:opener|open_url': ({ url }) => {
      if (!/^(mailto:|tel:|https?:\/\/)/.test(url)) throw `Not allowed to open url ${url}`;
      return null;
    },
  };

  // The connection side's starting points, each chosen by an option:
  //   connection: 'connected' (traffic flowing, a public address), 'connecting' (started elsewhere),
  //     'reconnecting' (the engine restarting the tunnel of an hour-long session), 'error' (the
  //     engine gave up on a connect) or 'lost' (a tunnel that was up ended for good);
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
  for (const s of servers.filter((row) => row.imported)) profiles.push(profileOf(s));
  const rowOfProfile = (profileId) => servers.find((s) => `profile-${s.id}` === profileId) ?? null;
  const listed = () => {
    // Only a tunnel that is up marks its row, as the backend does.
    const connectedRow = status.state === 'connected' ? rowOfProfile(status.profile_id) : null;
    return servers.map((s) => ({
      ...s,
      favorite: s.server_id !== null && favourites().includes(s.server_id),
      connected: connectedRow !== null && s.server_id === connectedRow.server_id,
    }));
  };
  // A measured latency per row, stable from run to run; every seventh row stays unmeasured.
  const latencyOf = (id) => {
    let hash = 7;
    for (const ch of id) hash = (hash * 31 + ch.charCodeAt(0)) % 100003;
    return hash % 7 === 0 ? null : 45 + (hash % 560);
  };
  Object.assign(handlers, {
    list_servers: listed,
    refresh_catalog: () => {
      const count = servers.filter((s) => s.imported).length;
      notify('success', 'Server list ready', `${count} locations are ready to connect.`);
      return count;
    },
    // Only ids of listed rows are probed; others are dropped without a trace.
    measure_server_latencies: ({ serverIds }) =>
      serverIds.filter((id) => servers.some((s) => s.id === id)).map((id) => ({ server_id: id, latency_ms: latencyOf(id) })),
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
  } else if (options.connection === 'reconnecting') {
    // The tunnel's facts stay while the engine restarts it; nothing is protected meanwhile.
    status = {
      ...idle,
      state: 'connecting',
      profile_id: firstProfile.id,
      interface: 'Harrowlyne',
      since: nowSeconds - 3725,
      rx_bytes: 48_000_000,
      tx_bytes: 6_000_000,
      protocol: 'openvpn',
      local_ip: '10.8.0.6',
    };
  } else if (options.connection === 'lost') {
    status = {
      ...idle,
      state: 'error',
      profile_id: firstProfile.id,
      error: 'The VPN connection was lost. The VPN server did not answer.',
    };
    notify('error', 'Connection lost', 'The VPN connection was lost. The VPN server did not answer.');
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
    recent = ['Frankfurt', 'London', 'New York']
      .map((city) => profiles.find((p) => p.city === city))
      .filter(Boolean)
      .map((p, i) => ({ profile_id: p.id, server: label(p), country_code: p.country_code, at: nowSeconds - (i + 1) * day }));
    lastConnected = recent[0]?.profile_id ?? null;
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

  // The backend's command table: every command's argument keys in reading order and their kinds,
  // and the opener's two commands, which the shell itself answers.
  const commandArgs = {
    login: [['email', 'text'], ['password', 'text']],
    verify_two_factor: [['challengeToken', 'text'], ['code', 'text']],
    stored_session: [],
    auth_status: [],
    refresh_account: [],
    logout: [],
    forgot_password: [['email', 'text']],
    change_password: [['currentPassword', 'text'], ['password', 'text'], ['confirmation', 'text']],
    update_profile: [['patch', 'patch']],
    change_vpn_password: [['orderId', 'u64'], ['password', 'text'], ['confirmation', 'text']],
    cancel_subscription: [['orderId', 'u64']],
    select_subscription: [['orderId', 'u64']],
    list_invoices: [],
    download_invoice: [['orderId', 'u64']],
    list_tickets: [],
    get_ticket: [['ticketId', 'u64']],
    create_ticket: [['title', 'text'], ['message', 'text']],
    reply_ticket: [['ticketId', 'u64'], ['message', 'text']],
    notifications: [],
    mark_notifications_read: [],
    clear_notifications: [],
    dismiss_notification: [['notificationId', 'u64']],
    refresh_catalog: [],
    list_profiles: [],
    list_servers: [],
    measure_server_latencies: [['serverIds', 'texts']],
    toggle_favorite: [['serverId', 'u64']],
    get_settings: [],
    save_settings: [['settings', 'settings']],
    usage_summary: [],
    session_history: [],
    recent_connections: [],
    get_connection_status: [],
    connect_vpn: [['profileId', 'optional text']],
    disconnect_vpn: [],
    cancel_connect: [],
    auto_connect_if_due: [],
    ensure_dependencies: [],
    app_info: [],
    autostart_status: [],
    elevation_status: [],
    request_elevation: [],
  };
  const secretKeys = ['password', 'confirmation', 'currentPassword', 'challengeToken', 'code'];
  // The kinds of the two records' fields (null allowed where the field is optional).
  const settingsFields = {
    auto_connect: 'boolean', connect_on_boot: 'boolean', volume: 'f64', sound_enabled: 'boolean',
    dns_leak_protection: 'boolean', base_url: 'string', favorite_servers: 'u64 list',
    schedule_enabled: 'boolean', schedule_time: 'string?', schedule_days: 'u8',
    schedule_profile_id: 'string?', last_schedule_fire: 'string?', ip_check_enabled: 'boolean',
    selected_subscription: 'u64?', subscription_chosen: 'boolean',
  };
  const patchFields = Object.fromEntries(
    ['first_name', 'last_name', 'phone', 'address', 'city', 'postal_code', 'country', 'dob'].map((k) => [k, 'string?']),
  );

  // How the backend's JSON reader names a value it did not expect.
  const describe = (value, secret) => {
    if (value === null) return 'null';
    if (typeof value === 'boolean') return `boolean \`${value}\``;
    if (typeof value === 'string') return `string "${secret ? '***' : value}"`;
    if (Array.isArray(value)) return 'sequence';
    if (typeof value === 'object') return 'map';
    const shown = secret ? '***' : String(value);
    return Number.isInteger(value) ? `integer \`${shown}\`` : `floating point \`${shown}\``;
  };
  const unexpected = (value, expected, secret) => `invalid type: ${describe(value, secret)}, expected ${expected}`;
  const unsignedFault = (value, expected, limit) => {
    if (typeof value !== 'number' || !Number.isInteger(value)) return unexpected(value, expected);
    if (value < 0 || value > limit) return `invalid value: integer \`${value}\`, expected ${expected}`;
    return null;
  };
  // Why a field of a record is refused, or null.
  const fieldFault = (kind, value) => {
    const optional = kind.endsWith('?');
    const base = optional ? kind.slice(0, -1) : kind;
    if (value === null) return optional ? null : unexpected(null, base === 'f64' || base.startsWith('u') ? base : `a ${base}`);
    switch (base) {
      case 'boolean':
      case 'string':
        return typeof value === base ? null : unexpected(value, `a ${base}`);
      case 'f64':
        return typeof value === 'number' ? null : unexpected(value, 'f64');
      case 'u8':
        return unsignedFault(value, 'u8', 255);
      case 'u64':
        return unsignedFault(value, 'u64', Number.MAX_SAFE_INTEGER);
      default: // a list of u64
        if (!Array.isArray(value)) return unexpected(value, 'a sequence');
        for (const element of value) {
          const fault = unsignedFault(element, 'u64', Number.MAX_SAFE_INTEGER);
          if (fault) return fault;
        }
        return null;
    }
  };
  const recordFault = (fields, value, name) => {
    if (Array.isArray(value)) {
      const keys = Object.keys(fields);
      if (value.length > keys.length) return `invalid length ${value.length}, expected ${name} with ${keys.length} elements`;
      value = Object.fromEntries(value.map((v, i) => [keys[i], v]));
    } else if (value === null || typeof value !== 'object') {
      return unexpected(value, name);
    }
    for (const [key, kind] of Object.entries(fields)) {
      if (!(key in value)) continue;
      const fault = fieldFault(kind, value[key]);
      if (fault) return fault;
    }
    return null;
  };
  const argumentFault = (kind, value, secret) => {
    switch (kind) {
      case 'u64':
        return unsignedFault(value, 'u64', Number.MAX_SAFE_INTEGER);
      case 'text':
        return typeof value === 'string' ? null : unexpected(value, 'a string', secret);
      case 'optional text':
        return value === null || typeof value === 'string' ? null : unexpected(value, 'a string');
      case 'texts':
        if (!Array.isArray(value)) return unexpected(value, 'a sequence');
        return value.map((v) => (typeof v === 'string' ? null : unexpected(v, 'a string'))).find(Boolean) ?? null;
      case 'settings':
        return recordFault(settingsFields, value, 'struct AppSettings');
      default:
        return recordFault(patchFields, value, 'struct ProfilePatch');
    }
  };
  // The plain text of a call that never reaches a command body, or null.
  const refusal = (command, args) => {
    if (command.startsWith('plugin:')) {
      const opener = { 'plugin:opener|open_url': ['url', 'open_url'], 'plugin:opener|reveal_item_in_dir': ['paths', 'reveal_item_in_dir'] }[command];
      if (!opener) return `Command ${command} not allowed by ACL`;
      const [key, name] = opener;
      const value = args[key];
      if (value === undefined) return `invalid args \`${key}\` for command \`${name}\`: command ${name} missing required key ${key}`;
      if (key === 'url' && typeof value !== 'string') return `invalid args \`url\` for command \`open_url\`: expected a string`;
      if (key === 'paths' && !(Array.isArray(value) && value.every((p) => typeof p === 'string' && p !== ''))) {
        return `invalid args \`paths\` for command \`reveal_item_in_dir\`: expected a list of paths`;
      }
      return null;
    }
    const spec = commandArgs[command];
    if (!spec) return `Command ${command} not found`;
    for (const [key, kind] of spec) {
      const value = args[key];
      const where = `invalid args \`${key}\` for command \`${command}\`: `;
      if (value === undefined) {
        if (kind === 'optional text') continue;
        return `${where}command ${command} missing required key ${key}`;
      }
      const fault = argumentFault(kind, value, secretKeys.includes(key));
      if (fault) return where + fault;
    }
    return null;
  };

  // The real bridge hands every answer over as fresh JSON: two equal answers are never one object,
  // and a command that returns nothing answers null.
  const fresh = (value) => (value === undefined ? null : JSON.parse(JSON.stringify(value)));
  const calls = [];
  const ipc = {
    invoke(command, args) {
      // What the page's bridge sends: the name as text and the arguments as JSON.
      command = String(command);
      const sent = fresh(args === undefined ? {} : args);
      calls.push([command, sent]);
      const run = () =>
        new Promise((resolve) => {
          if (pending.includes(command)) return;
          const refused = refusal(command, sent !== null && typeof sent === 'object' && !Array.isArray(sent) ? sent : {});
          if (refused) throw refused;
          if (command in failing) reject('network', failing[command]);
          if (command in results) return resolve(results[command]);
          resolve(handlers[command](sent));
        }).then(fresh);
      if (delayMs > 0) return new Promise((r) => setTimeout(r, delayMs)).then(run);
      return run();
    },
  };
  if (options.global !== false) globalThis.__HARROWLYNE_IPC__ = ipc;
  return {
    ipc,
    calls,
    handlers,
    respond(command, fn) {
      handlers[command] = fn;
    },
  };
}
