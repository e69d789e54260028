// Promises the test resolves by hand, to hold a command open.
export function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

export const flush = () => new Promise((r) => setTimeout(r, 0));

export const errorReply = (code, message, extra = {}) => ({
  code,
  message,
  challenge_token: null,
  expires_in: null,
  ...extra,
});

// A whole `AppSettings` record as the backend stores it before the user changes anything.
export const storedSettings = Object.freeze({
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
  subscription_chosen: true,
});

// One `ServerListEntry` of the location list: importable, unmeasured, not starred or connected.
export const serverRow = (id, city, code, fields = {}) => ({
  id,
  city,
  country_code: code,
  host: `${id}.example.net`,
  protocols: ['openvpn'],
  flag: null,
  latency_ms: null,
  imported: true,
  server_id: null,
  favorite: false,
  connected: false,
  ...fields,
});
