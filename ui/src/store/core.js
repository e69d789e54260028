// The store's shared core: the state's shape and the mechanism the concerns build on (reading
// and writing the state, tickets that keep late answers from overwriting newer ones, the failure
// handlers, toasts), and the navigation and message actions every screen uses.
import { errorText } from '../bridge.js';

export const TAB_IDS = ['home', 'map', 'notifications', 'profile', 'statistics', 'settings'];

// The status poll's period. One poll is in flight at a time; one that has not answered within
// `STATUS_POLL_LIMIT_MS` is given up (its late answer dropped) so that polling goes on.
export const STATUS_POLL_MS = 1000;
export const STATUS_POLL_LIMIT_MS = 10000;

export const signedOutSession = Object.freeze({
  signed_in: false,
  email: null,
  name: null,
  customer_id: null,
  subscriptions: [],
  profile: null,
  notice: null,
});

export const idleStatus = Object.freeze({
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
});

export const initialUiState = Object.freeze({
  ready: false,
  session: signedOutSession,
  status: idleStatus,
  settings: null,
  servers: [],
  profiles: [],
  notifications: [],
  recent: [],
  appInfo: null,
  history: [],
  usage: null,
  invoices: [],
  tickets: [],
  // Why the last load of a list failed (null after a good one), so its page can offer a retry.
  invoicesError: null,
  ticketsError: null,
  screen: 'home',
  route: null,
  busy: false,
  connecting: false,
  // A disconnect started here is running.
  disconnecting: false,
  // The profile a connect started here asked for, until it ends: the screens show its row as
  // connecting (and cancellable) before any poll has seen the connect.
  connectingProfileId: null,
  elevated: false,
  elevating: false,
  // The start-up approval run the root shows: 'checking', 'declined' or 'ready', and the text the
  // declined screen shows. Kept here, not in the root, so that a root mounted again (the crash
  // screen's "Try again") neither prompts again nor loses the answer.
  elevationPhase: 'checking',
  elevationDetail: null,
  refCatalog: false,
  error: null,
  notice: null,
  toasts: [],
  downloadSpeed: null,
  uploadSpeed: null,
  // Why the location list or the session history could not be loaded, so the screens can offer
  // to try again instead of waiting for ever; cleared by the next answer.
  serversError: null,
  historyError: null,
  // The account's details (subscriptions, profile) come from the service after the window is
  // shown: true while they are asked for, and why they could not be had.
  accountLoading: false,
  accountError: null,
  // What the components report says when DNS does not go through the tunnel, or null.
  dnsProblem: null,
});

// A minimal external store: one state object, shallow-merged writes, subscribers told of every
// change with the new and the old state.
export function createAppStore(initial) {
  let state = initial;
  const listeners = new Set();
  return {
    getState: () => state,
    getInitialState: () => initial,
    setState(partial) {
      const next = typeof partial === 'function' ? partial(state) : partial;
      if (next === state || next === null || next === undefined) return;
      const previous = state;
      state = { ...state, ...next };
      for (const listener of [...listeners]) listener(state, previous);
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}

// The rows as the screens show them: a row is connected only while the tunnel is up. A list loaded
// before the tunnel went down, or before a connect failed, marks none then.
export function withLiveRows(servers, connected) {
  if (connected || !servers.some((row) => row.connected)) return servers;
  return servers.map((row) => (row.connected ? { ...row, connected: false } : row));
}

// The engine restarting its own tunnel: the status says connecting but keeps the tunnel's start,
// which a first connect has not got yet. The session goes on; only the tunnel is down meanwhile.
// The backend's own words for a tunnel that was up and whose engine gave up: such an error is a
// connection lost, not a connect that failed.
export const LOST_CONNECTION = 'The VPN connection was lost.';
export const isConnectionLost = (status) =>
  status?.state === 'error' && typeof status.error === 'string' && status.error.startsWith(LOST_CONNECTION);

export const isReconnecting = (status) =>
  status?.state === 'connecting' && status.since !== null && status.since !== undefined;

export const mentionsCancel = (text) => text.toLowerCase().includes('cancel');

// Every answer arrives as a fresh object; an answer equal to what the state holds keeps the held
// one, so that selectors see no change and nothing renders again for it.
export const sameJson = (a, b) => a === b || JSON.stringify(a) === JSON.stringify(b);

export function createCore({ api, now, monotonic }) {
  // Kept outside the state: they change often and no screen renders them.
  let toastCounter = 0;
  // Late answers never overwrite newer state: see `ticket`.
  let ticketCounter = 0;
  const appliedTickets = new Map();

  const core = {
    api,
    now,
    monotonic,
    store: null,
    // Signing in or out starts a new account (`account` moves on); answers for an earlier one drop.
    account: 0,
    // The byte counters and time of the last connected poll the speeds are measured from; a
    // sign-out empties it as a connect does.
    speedSample: null,
    get: () => core.store.getState(),
    set: (partial) => core.store.setState(partial),
  };
  const { get, set } = core;

  core.record = (err) => set({ error: errorText(err) });
  core.toast = (err) => get().notifyError(errorText(err));

  // A request whose answer replaces a slice of the state takes a ticket when it is sent. Its answer
  // is applied (`accept`) only when no answer to a later request for that slice has been applied,
  // and, for the account's data, only while the account is the one it was sent for: signing in or
  // out starts a new account. An action's own result is news when it arrives and outranks every
  // request sent before then (`renew`).
  core.ticket = (slice, ofAccount = true) => ({
    slice,
    n: (ticketCounter += 1),
    account: ofAccount ? core.account : null,
  });
  core.renew = (t) => ({ ...t, n: (ticketCounter += 1) });
  core.sameAccount = (t) => t.account === null || t.account === core.account;
  core.accept = (t) => {
    if (!core.sameAccount(t) || t.n < (appliedTickets.get(t.slice) ?? 0)) return false;
    appliedTickets.set(t.slice, t.n);
    return true;
  };

  // Loads one slice; a failure of a request still current goes to `onError`.
  core.load = async (slice, request, apply, onError) => {
    const t = core.ticket(slice);
    try {
      const answer = await request();
      if (core.accept(t)) set(apply(answer));
    } catch (err) {
      if (core.sameAccount(t)) onError?.(err);
    }
  };

  // Runs loads one after the other; a sign-out (or a new sign-in) in between ends the round.
  core.loadInTurn = async (names) => {
    const mine = core.account;
    for (const name of names) {
      if (core.account !== mine) return false;
      await get()[name]();
    }
    return core.account === mine;
  };

  function pushToast(kind, message) {
    set((state) => {
      if (state.toasts.some((t) => t.message === message)) return state;
      toastCounter += 1;
      return { toasts: [...state.toasts, { id: toastCounter, kind, message }] };
    });
  }

  core.actions = {
    navigate: (screen) => set({ screen, route: null }),

    pushRoute: (route) => set({ route }),

    popRoute: () => set({ route: null }),

    setBusy: (busy) => set({ busy }),

    setError: (error) => set({ error }),

    notifyError: (message) => pushToast('error', message),

    notifyInfo: (message) => pushToast('info', message),

    dismissToast: (id) => set((state) => ({ toasts: state.toasts.filter((t) => t.id !== id) })),

    clearNotice: () => set({ notice: null, error: null }),
  };

  core.reset = () => {
    toastCounter = 0;
    ticketCounter = 0;
    appliedTickets.clear();
    core.account = 0;
    core.speedSample = null;
  };
  return core;
}
