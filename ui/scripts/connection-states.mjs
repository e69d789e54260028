// The connection side's screens for the screenshot run: Home, the location list, the map, the
// schedule dialog and statistics, each in its main states (the run shoots each at both window
// sizes). `mock` starts the mock bridge from the matching fixtures.

const openTab = (label) => async (page) => {
  await page.getByRole('navigation', { name: 'Primary' }).getByRole('button', { name: label }).click();
};

const showList = async (page) => {
  await page.getByRole('region', { name: 'Server locations' }).scrollIntoViewIfNeeded();
  await page.locator('.location-list .latency-good').first().waitFor();
};

// Ctrl and the wheel zoom the map around the pointer, held over the named pin; then the pin is
// chosen once the zoom's short transition has ended.
const zoomToPin = (title, steps) => async (page) => {
  await openTab('Map')(page);
  const pin = page.locator(`.map-pin[title="${title}"]`);
  const box = await pin.boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.keyboard.down('Control');
  for (let i = 0; i < steps; i += 1) await page.mouse.wheel(0, -100);
  await page.keyboard.up('Control');
  await page.waitForTimeout(300);
  await pin.click();
};

// The components report of a system without systemd-resolved or resolvconf.
const DNS_MISSING = {
  checks: [
    { id: 'openvpn', label: 'OpenVPN engine', ok: true, required: true },
    { id: 'elevation', label: 'Administrator approval (polkit)', ok: true, required: true },
    { id: 'tun', label: 'TUN device (/dev/net/tun)', ok: true, required: true },
    { id: 'dns', label: 'Install systemd-resolved or resolvconf to send DNS through the tunnel.', ok: false, required: false },
  ],
  installed: false,
  message: null,
};

const BASE = [
  {
    name: 'home-idle',
    mock: { catalogue: 'long' },
    text: 'Quick Connect',
    drive: async (page) => page.locator('.location-list .latency-good').first().waitFor(),
  },
  { name: 'home-connecting', mock: { catalogue: 'long', connection: 'connecting' }, text: 'Connecting…' },
  {
    name: 'home-connected',
    mock: { catalogue: 'long', connection: 'connected', history: true },
    // Speeds appear from the second poll of a flowing tunnel on.
    text: /^[1-9]\d*\.\d\d Mbps$/,
  },
  { name: 'home-error', mock: { catalogue: 'long', connection: 'error' }, text: 'The VPN server refused the credentials' },
  // The engine brings back the tunnel of an hour-long session: reconnecting, Disconnect at hand.
  { name: 'home-reconnecting', mock: { catalogue: 'long', connection: 'reconnecting', history: true }, text: 'Reconnecting…' },
  {
    name: 'home-reconnecting-row',
    mock: { catalogue: 'long', connection: 'reconnecting' },
    async drive(page) {
      await page.locator('.country-toggle', { hasText: 'Germany' }).click();
      await showList(page);
      await page.locator('.location-row', { hasText: 'Reconnecting…' }).scrollIntoViewIfNeeded();
    },
    text: 'Reconnecting…',
  },
  // A tunnel that was up, lost for good: not connected, and why.
  { name: 'home-lost', mock: { catalogue: 'long', connection: 'lost' }, text: 'The VPN connection was lost.' },
  {
    // The failed connect keeps its profile for the message; its row still offers a connect.
    name: 'home-error-row',
    mock: { catalogue: 'long', connection: 'error' },
    async drive(page) {
      await page.getByRole('button', { name: 'Germany', exact: true }).click();
      await showList(page);
    },
    text: 'The VPN server refused the credentials',
  },
  {
    name: 'home-connected-row',
    mock: { catalogue: 'long', connection: 'connected' },
    async drive(page) {
      await page.locator('.country-toggle', { hasText: 'Germany' }).click();
      await showList(page);
      await page.locator('.location-row.is-connected').scrollIntoViewIfNeeded();
    },
    text: 'Disconnect',
  },
  {
    name: 'home-disconnecting',
    mock: { catalogue: 'long', connection: 'connected', pending: ['disconnect_vpn'] },
    drive: async (page) => page.getByRole('button', { name: 'Disconnect', exact: true }).first().click(),
    text: 'Disconnecting…',
  },
  {
    name: 'home-dns-not-protected',
    mock: { catalogue: 'long', connection: 'connected', results: { ensure_dependencies: DNS_MISSING } },
    text: 'DNS is not protected.',
  },
  {
    name: 'settings-dns-not-protected',
    mock: { results: { ensure_dependencies: DNS_MISSING } },
    drive: openTab('Settings'),
    text: 'DNS is not protected.',
  },
  {
    name: 'map-disconnecting',
    mock: { catalogue: 'long', connection: 'connected', pending: ['disconnect_vpn'] },
    async drive(page) {
      await openTab('Map')(page);
      await page.locator('.map-banner').getByRole('button', { name: 'Disconnect' }).click();
    },
    text: 'Disconnecting…',
  },
  {
    // A service that does not answer: the window shows on what is known locally.
    name: 'home-service-hanging',
    mock: { pending: ['auth_status', 'list_servers', 'notifications', 'recent_connections', 'session_history'] },
    text: 'Loading your locations…',
  },
  {
    name: 'profile-service-hanging',
    mock: { pending: ['auth_status', 'list_servers', 'notifications', 'recent_connections', 'session_history'] },
    drive: openTab('Profile'),
    text: 'Loading your subscription…',
  },
  {
    name: 'home-catalogue',
    mock: { catalogue: 'long', history: true },
    async drive(page) {
      await page.getByRole('button', { name: 'United States', exact: true }).click();
      await page.getByRole('button', { name: 'Germany', exact: true }).click();
      await showList(page);
    },
    text: 'Kansas City',
  },
  {
    name: 'home-search',
    mock: { catalogue: 'long' },
    async drive(page) {
      await page.getByRole('searchbox', { name: 'Search locations' }).fill('ger');
      await showList(page);
    },
    text: 'Nigeria',
  },
  {
    name: 'home-favorites',
    mock: { catalogue: 'long' },
    async drive(page) {
      await page.getByRole('button', { name: 'Filters' }).click();
      await page.getByRole('button', { name: 'Favorites' }).click();
      await showList(page);
    },
    text: 'Filters (1)',
  },
  {
    name: 'home-list-error',
    mock: { failing: { list_servers: 'The service could not be reached. Check your connection.' } },
    text: 'Try again',
  },
  {
    name: 'schedule',
    mock: { catalogue: 'long', schedule: true },
    drive: async (page) => page.getByRole('button', { name: /^Scheduled · / }).click(),
    text: 'Schedule connect',
  },
  {
    name: 'schedule-new',
    mock: { catalogue: 'long' },
    drive: async (page) => page.getByRole('button', { name: 'Schedule', exact: true }).click(),
    text: 'Choose a time and at least one day.',
  },
  { name: 'map', mock: { catalogue: 'long' }, drive: openTab('Map'), text: 'Tap a pin' },
  {
    name: 'map-pin-selected',
    mock: { catalogue: 'long' },
    drive: zoomToPin('Paris, France', 8),
    text: 'Close',
  },
  {
    name: 'map-connected-zoomed',
    mock: { catalogue: 'long', connection: 'connected' },
    drive: zoomToPin('Frankfurt, Germany', 8),
    text: 'Close',
  },
  {
    name: 'map-reconnecting-zoomed',
    mock: { catalogue: 'long', connection: 'reconnecting' },
    drive: zoomToPin('Frankfurt, Germany', 8),
    text: 'Close',
  },
  { name: 'statistics', drive: openTab('Statistics'), text: 'Session history appears here' },
  {
    name: 'statistics-reconnecting',
    mock: { connection: 'reconnecting', history: true },
    drive: openTab('Statistics'),
    text: 'Reconnecting',
  },
  {
    name: 'statistics-history',
    mock: { connection: 'connected', history: true },
    drive: openTab('Statistics'),
    text: 'Heavy usage',
  },
];

export const CONNECTION_STATES = BASE.map((state) => ({ ...state, scenario: 'signedIn' }));
