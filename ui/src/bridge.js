// The interface's one road to the backend. The native shell places `window.__HARROWLYNE_IPC__` in
// the page before any script runs; every command goes through its `invoke`, which resolves with the
// command's JSON result or rejects with the backend's error reply (an object) or a plain text.

export class BridgeError extends Error {
  constructor(message, code, challengeToken, expiresIn) {
    super(message);
    this.name = 'BridgeError';
    this.code = code;
    if (challengeToken !== undefined && challengeToken !== null) this.challengeToken = challengeToken;
    if (expiresIn !== undefined && expiresIn !== null) this.expiresIn = expiresIn;
  }
}

function bridge() {
  const ipc = typeof window !== 'undefined' ? window.__HARROWLYNE_IPC__ : undefined;
  if (!ipc || typeof ipc.invoke !== 'function') {
    throw new Error('The command bridge is not available.');
  }
  return ipc;
}

export function invokeCommand(command, args) {
  let ipc;
  try {
    ipc = bridge();
  } catch (err) {
    return Promise.reject(err);
  }
  return ipc.invoke(command, args ?? {});
}

export function toBridgeError(value) {
  if (value instanceof BridgeError) return value;
  if (value !== null && typeof value === 'object' && 'message' in value && 'code' in value) {
    return new BridgeError(
      String(value.message),
      String(value.code),
      value.challenge_token ?? undefined,
      value.expires_in ?? undefined,
    );
  }
  if (value instanceof Error) return new BridgeError(value.message, 'unknown');
  return new BridgeError(String(value), 'unknown');
}

export async function callCommand(command, args) {
  try {
    return await invokeCommand(command, args);
  } catch (err) {
    throw toBridgeError(err);
  }
}

export function errorText(value) {
  if (value instanceof Error) return value.message;
  return String(value);
}

// The shell's opener service: the default program opens the address; nothing else is named.
export function openUrl(url) {
  return invokeCommand('plugin:opener|open_url', { url });
}

export function revealPath(path) {
  return invokeCommand('plugin:opener|reveal_item_in_dir', { paths: Array.isArray(path) ? path : [path] });
}

export const commandApi = {
  storedSession: () => callCommand('stored_session'),
  authStatus: () => callCommand('auth_status'),
  login: (email, password) => callCommand('login', { email, password }),
  verifyTwoFactor: (challengeToken, code) => callCommand('verify_two_factor', { challengeToken, code }),
  forgotPassword: (email) => callCommand('forgot_password', { email }),
  logout: () => callCommand('logout'),
  refreshAccount: () => callCommand('refresh_account'),
  updateProfile: (patch) => callCommand('update_profile', { patch }),
  changePassword: (currentPassword, password, confirmation) =>
    callCommand('change_password', { currentPassword, password, confirmation }),
  listServers: () => callCommand('list_servers'),
  refreshCatalog: () => callCommand('refresh_catalog'),
  measureLatencies: (serverIds) => callCommand('measure_server_latencies', { serverIds }),
  toggleFavorite: (serverId) => callCommand('toggle_favorite', { serverId }),
  selectSubscription: (orderId) => callCommand('select_subscription', { orderId }),
  getSettings: () => callCommand('get_settings'),
  appInfo: () => callCommand('app_info'),
  ensureDependencies: () => callCommand('ensure_dependencies'),
  recentConnections: () => callCommand('recent_connections'),
  saveSettings: (settings) => callCommand('save_settings', { settings }),
  autostartStatus: () => callCommand('autostart_status'),
  autoConnectIfDue: () => callCommand('auto_connect_if_due'),
  connectionStatus: () => callCommand('get_connection_status'),
  connect: (profileId) => callCommand('connect_vpn', { profileId: profileId ?? null }),
  cancelConnect: () => callCommand('cancel_connect'),
  disconnect: () => callCommand('disconnect_vpn'),
  elevationStatus: () => callCommand('elevation_status'),
  requestElevation: () => callCommand('request_elevation'),
  sessionHistory: () => callCommand('session_history'),
  usageSummary: () => callCommand('usage_summary'),
  listProfiles: () => callCommand('list_profiles'),
  invoices: () => callCommand('list_invoices'),
  downloadInvoice: (orderId) => callCommand('download_invoice', { orderId }),
  revealPath,
  tickets: () => callCommand('list_tickets'),
  ticket: (ticketId) => callCommand('get_ticket', { ticketId }),
  createTicket: (title, message) => callCommand('create_ticket', { title, message }),
  replyTicket: (ticketId, message) => callCommand('reply_ticket', { ticketId, message }),
  cancelSubscription: (orderId) => callCommand('cancel_subscription', { orderId }),
  changeVpnPassword: (orderId, password, confirmation) =>
    callCommand('change_vpn_password', { orderId, password, confirmation }),
  notifications: () => callCommand('notifications'),
  markAllRead: () => callCommand('mark_notifications_read'),
  clearNotifications: () => callCommand('clear_notifications'),
  dismissNotification: (notificationId) => callCommand('dismiss_notification', { notificationId }),
};
