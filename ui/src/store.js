// The interface's one store: the state every screen reads and the actions that talk to the
// backend. Only actions call `commandApi`; each handles a failed command in one fixed way
// (recorded as `error`, shown as an error toast, or ignored), as noted beside it.
import { useSyncExternalStore } from 'react';
import { commandApi, errorText } from './bridge.js';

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

const mentionsCancel = (text) => text.toLowerCase().includes('cancel');

// Every answer arrives as a fresh object; an answer equal to what the state holds keeps the held
// one, so that selectors see no change and nothing renders again for it.
const sameJson = (a, b) => a === b || JSON.stringify(a) === JSON.stringify(b);

export function createUiStore({ api = commandApi, now = () => Date.now(), monotonic = () => performance.now() } = {}) {
  // Kept outside the state: they change often and no screen renders them.
  let toastCounter = 0;
  let initialising = false;
  // Once per page, however often the root mounts: the start-up run, and one automatic connect per
  // sign-in (a round begins each time `ready` and a signed-in session come together).
  let started = false;
  let signInRound = 0;
  let autoConnectedRound = 0;
  // When the status poll in flight was sent (monotonic milliseconds), or null.
  let pollSentAt = null;
  // Counts the connects and disconnects started here; a cancel moves it on, so the connect it let
  // go of changes nothing when it ends.
  let connectRun = 0;
  let speedSample = null;
  // Latencies measured in this run, by server id; a reloaded list keeps them.
  const measuredLatencies = new Map();
  // Settings changes go to the backend one at a time in the order they were made: `save_settings`
  // replaces the whole record, so each must carry what the one before stored. The state shows the
  // record the backend answered last with every change still waiting or in flight laid over it.
  let confirmedSettings = null;
  const settingsQueue = []; // { patch } or { serverId }
  let settingsRunning = null;
  let settingsDrain = null;
  // Late answers never overwrite newer state: see `ticket`.
  let ticketCounter = 0;
  const appliedTickets = new Map();
  let account = 0;

  const get = () => store.getState();
  const set = (partial) => store.setState(partial);

  const withMeasured = (servers) =>
    measuredLatencies.size === 0
      ? servers
      : servers.map((entry) =>
          measuredLatencies.has(entry.id) ? { ...entry, latency_ms: measuredLatencies.get(entry.id) } : entry,
        );

  const record = (err) => set({ error: errorText(err) });
  const toast = (err) => get().notifyError(errorText(err));

  // A request whose answer replaces a slice of the state takes a ticket when it is sent. Its answer
  // is applied (`accept`) only when no answer to a later request for that slice has been applied,
  // and, for the account's data, only while the account is the one it was sent for: signing in or
  // out starts a new account. An action's own result is news when it arrives and outranks every
  // request sent before then (`renew`).
  const ticket = (slice, ofAccount = true) => ({ slice, n: (ticketCounter += 1), account: ofAccount ? account : null });
  const renew = (t) => ({ ...t, n: (ticketCounter += 1) });
  const sameAccount = (t) => t.account === null || t.account === account;
  function accept(t) {
    if (!sameAccount(t) || t.n < (appliedTickets.get(t.slice) ?? 0)) return false;
    appliedTickets.set(t.slice, t.n);
    return true;
  }

  // Loads one slice; a failure of a request still current goes to `onError`.
  async function load(slice, request, apply, onError) {
    const t = ticket(slice);
    try {
      const answer = await request();
      if (accept(t)) set(apply(answer));
    } catch (err) {
      if (sameAccount(t)) onError?.(err);
    }
  }

  const shownSettings = () => {
    let shown = confirmedSettings;
    for (const job of [settingsRunning, ...settingsQueue]) if (job?.patch) shown = { ...shown, ...job.patch };
    return shown;
  };

  // What the state shows is what the backend holds while no change is on its way.
  const settingsIdle = () => settingsRunning === null && settingsQueue.length === 0;

  function queueSettings(job) {
    if (settingsIdle()) confirmedSettings = get().settings;
    settingsQueue.push(job);
    settingsDrain ??= (async () => {
      try {
        while (settingsQueue.length > 0) {
          settingsRunning = settingsQueue.shift();
          const { patch, serverId } = settingsRunning;
          try {
            if (patch) {
              confirmedSettings = await api.saveSettings({ ...confirmedSettings, ...patch });
            } else {
              confirmedSettings = await api.toggleFavorite(serverId);
              const favorites = confirmedSettings?.favorite_servers ?? [];
              set((state) => ({
                servers: state.servers.map((s) =>
                  s.server_id === serverId ? { ...s, favorite: favorites.includes(serverId) } : s,
                ),
              }));
            }
          } catch (err) {
            // The change is dropped: the record shows again what the backend holds.
            toast(err);
          }
          settingsRunning = null;
          set({ settings: shownSettings() });
        }
      } finally {
        settingsRunning = null;
        settingsDrain = null;
      }
    })();
    return settingsDrain;
  }

  function pushToast(kind, message) {
    set((state) => {
      if (state.toasts.some((t) => t.message === message)) return state;
      toastCounter += 1;
      return { toasts: [...state.toasts, { id: toastCounter, kind, message }] };
    });
  }


  async function reloadStatusAfterFailedConnect() {
    const t = ticket('status');
    let status = idleStatus;
    try {
      status = await api.connectionStatus();
    } catch {
      // Nothing better is known than idle.
    }
    if (accept(t)) set({ status });
  }

  const idleFlags = { busy: false, connecting: false, disconnecting: false, connectingProfileId: null };

  // Sets the status from an action's own result, unless the account changed since it was sent.
  const statusResult = (t, status) => set({ ...(accept(renew(t)) ? { status } : {}), ...idleFlags });

  // Everything that belongs to the account goes; settings, recent connections, application
  // information and the approval stay for the page's life.
  const signedOutState = (session) => ({
    session,
    status: idleStatus,
    servers: [],
    profiles: [],
    notifications: [],
    history: [],
    invoices: [],
    tickets: [],
    usage: null,
    route: null,
    downloadSpeed: null,
    uploadSpeed: null,
    screen: 'home',
    serversError: null,
    historyError: null,
    accountLoading: false,
    accountError: null,
  });

  const afterConnectLoads = () =>
    Promise.all([get().loadNotifications(), get().loadRecent(), get().loadServersQuietly()]);

  const resetSpeeds = () => {
    speedSample = null;
    set({ downloadSpeed: null, uploadSpeed: null });
  };

  // Runs loads one after the other; a sign-out (or a new sign-in) in between ends the round.
  async function loadInTurn(names) {
    const mine = account;
    for (const name of names) {
      if (account !== mine) return false;
      await get()[name]();
    }
    return account === mine;
  }

  const afterSignInLoads = () => loadInTurn(['loadServers', 'loadProfiles', 'loadNotifications', 'refreshHistory']);

  const actions = {
    // Navigation and messages.
    navigate: (screen) => set({ screen, route: null }),
    pushRoute: (route) => set({ route }),
    popRoute: () => set({ route: null }),
    setBusy: (busy) => set({ busy }),
    setError: (error) => set({ error }),
    notifyError: (message) => pushToast('error', message),
    notifyInfo: (message) => pushToast('info', message),
    dismissToast: (id) => set((state) => ({ toasts: state.toasts.filter((t) => t.id !== id) })),
    clearNotice: () => set({ notice: null, error: null }),

    // Start and account.
    // The start-up approval request and the first load, side by side, once per page.
    start() {
      if (started) return;
      started = true;
      get().runElevation();
      get().initialise();
    },

    // The approval run behind the start-up gate; "Try again" runs it again.
    async runElevation() {
      set({ elevationPhase: 'checking', elevationDetail: null });
      if (await get().requestElevation()) set({ elevationPhase: 'ready' });
      else set({ elevationPhase: 'declined', elevationDetail: get().error });
    },

    skipElevation: () => set({ elevationPhase: 'ready' }),

    // Lets the backend connect by itself when the user's setting asks for it: once per sign-in. An
    // answer that arrives after the user signed out (or in again) is dropped.
    async autoConnectIfDue() {
      const { ready, session } = get();
      if (!ready || !session.signed_in || autoConnectedRound === signInRound) return;
      const round = signInRound;
      autoConnectedRound = round;
      const t = ticket('status');
      const answer = await api.autoConnectIfDue().catch(() => null);
      const now = get();
      if (answer && round === signInRound && now.ready && now.session.signed_in && accept(renew(t))) {
        set({ status: answer });
      }
    },

    // The window shows itself on what is known locally: the stored sign-in and the settings. What
    // waits on the service (the account's details, the lists) fills in after, each
    // with its own loading and error state, so a service that does not answer holds nothing up.
    async initialise() {
      if (get().ready || initialising) return;
      initialising = true;
      try {
        // The status is not waited for: the idle one stands until it (or a poll) answers.
        const t = ticket('status');
        const status = api.connectionStatus().then(
          (answer) => {
            if (accept(t)) set({ status: answer });
          },
          (err) => set({ error: errorText(err) }),
        );
        const [session, settings] = await Promise.allSettled([api.storedSession(), api.getSettings()]);
        const update = { ready: true };
        if (session.status === 'fulfilled') update.session = session.value;
        if (settings.status === 'fulfilled') update.settings = settings.value;
        const failed = [session, settings].find((r) => r.status === 'rejected');
        if (failed) update.error = errorText(failed.reason);
        set(update);
        get().loadAppInfo();
        if (get().session.signed_in) {
          const details = get().checkAccount();
          const loads = ['loadServers', 'loadProfiles', 'loadNotifications', 'refreshHistory', 'loadRecent'];
          if (await loadInTurn([...loads, 'refreshElevation'])) get().checkDependencies();
          await details;
        }
        await status;
      } finally {
        initialising = false;
      }
    },

    // The account as the service sees it: its subscriptions and profile, or the news that the
    // stored sign-in is no longer good (then the window returns to the sign-in screen with the
    // reason). A failure leaves the stored account shown and says why, with a retry.
    async checkAccount() {
      const t = ticket('session');
      set({ accountLoading: true, accountError: null });
      try {
        const session = await api.authStatus();
        if (!accept(t)) return;
        if (session?.signed_in) {
          // Signed in, but the subscriptions could not be had: the notice says why.
          set({ session, notice: session.notice ?? null, accountLoading: false, accountError: session.notice ?? null });
        } else {
          account += 1;
          speedSample = null;
          set({ ...signedOutState(session ?? signedOutSession), notice: session?.notice ?? null });
        }
      } catch (err) {
        if (sameAccount(t)) set({ accountLoading: false, accountError: errorText(err) });
      }
    },

    // The sign-in holds `busy` until the account is there. The lists then load behind the shell,
    // which must not read as an operation running (the main button would read "Cancel").
    async signIn(email, password) {
      set({ busy: true, error: null, notice: null });
      let holding = true;
      try {
        const result = await api.login(email, password);
        if (result?.two_factor_required) {
          return { twoFactor: true, challengeToken: result.challenge_token, expiresIn: result.expires_in };
        }
        account += 1;
        holding = false;
        set({ session: result?.session ?? signedOutSession, busy: false, accountLoading: false, accountError: null });
        await afterSignInLoads();
        return { twoFactor: false };
      } catch (err) {
        record(err);
        throw err;
      } finally {
        if (holding) set({ busy: false });
      }
    },

    async verifyTwoFactor(challengeToken, code) {
      set({ busy: true, error: null });
      let holding = true;
      try {
        const session = await api.verifyTwoFactor(challengeToken, code);
        account += 1;
        holding = false;
        set({ session, busy: false, accountLoading: false, accountError: null });
        await afterSignInLoads();
      } catch (err) {
        record(err);
        throw err;
      } finally {
        if (holding) set({ busy: false });
      }
    },

    forgotPassword: (email) => api.forgotPassword(email),

    async signOut() {
      set({ busy: true });
      try {
        const session = await api.logout();
        account += 1;
        speedSample = null;
        set(signedOutState(session));
      } catch (err) {
        record(err);
        throw err;
      } finally {
        set({ busy: false });
      }
    },

    refreshAccount: () => load('session', () => api.refreshAccount(), (session) => ({ session }), toast),

    async chooseSubscription(orderId) {
      const t = ticket('session');
      try {
        const session = await api.selectSubscription(orderId);
        if (accept(renew(t))) set({ session });
        const settings = await api.getSettings();
        if (settingsIdle()) set({ settings });
        get().notifyInfo('Subscription selected.');
        await get().loadProfiles();
        await get().loadServersQuietly();
      } catch (err) {
        toast(err);
      }
    },

    async saveProfile(patch) {
      set({ busy: true });
      try {
        const t = ticket('session');
        const profile = await api.updateProfile(patch);
        if (accept(renew(t))) {
          set((state) => ({
            session: { ...state.session, profile, name: profile?.name ?? state.session.name },
          }));
        }
        get().notifyInfo('Profile updated.');
      } catch (err) {
        record(err);
        throw err;
      } finally {
        set({ busy: false });
      }
    },

    async changePassword(currentPassword, password, confirmation) {
      set({ busy: true });
      try {
        await api.changePassword(currentPassword, password, confirmation);
        get().notifyInfo('Password changed. Your other sessions were signed out.');
      } finally {
        set({ busy: false });
      }
    },

    async changeVpnPassword(orderId, password, confirmation) {
      set({ busy: true });
      try {
        const t = ticket('session');
        const session = await api.changeVpnPassword(orderId, password, confirmation);
        if (accept(renew(t))) set({ session });
        get().notifyInfo('VPN password changed. Reconnect to use it.');
      } finally {
        set({ busy: false });
      }
    },

    async cancelSubscription(orderId) {
      set({ busy: true });
      try {
        const t = ticket('session');
        const session = await api.cancelSubscription(orderId);
        if (accept(renew(t))) set({ session });
        get().notifyInfo('Cancellation requested.');
      } finally {
        set({ busy: false });
      }
    },

    // Connection.
    async requestElevation() {
      if (get().elevated) return true;
      set({ elevating: true });
      const t = ticket('elevated', false);
      try {
        await api.requestElevation();
        accept(renew(t));
        set({ elevated: true });
        return true;
      } catch (err) {
        const text = errorText(err);
        if (!mentionsCancel(text)) {
          set({ error: text });
          get().notifyError(text);
        }
        if (accept(renew(t))) set({ elevated: false });
        return false;
      } finally {
        set({ elevating: false });
      }
    },

    async refreshElevation() {
      const t = ticket('elevated', false);
      const elevated = await api.elevationStatus().then(Boolean, () => false);
      if (accept(t)) set({ elevated });
    },

    async connectTo(profileId) {
      if (!(await get().requestElevation())) return;
      const run = (connectRun += 1);
      set({ busy: true, connecting: true, disconnecting: false, connectingProfileId: profileId ?? null, error: null });
      resetSpeeds();
      const t = ticket('status');
      try {
        const answer = await api.connect(profileId);
        if (run !== connectRun) return;
        statusResult(t, answer);
        await afterConnectLoads();
      } catch (err) {
        if (run !== connectRun) return;
        const text = errorText(err);
        if (!mentionsCancel(text)) {
          set({ error: text });
          get().notifyError(text);
        }
        await reloadStatusAfterFailedConnect();
      } finally {
        if (run === connectRun) set(idleFlags);
      }
    },

    async connectServer(entry) {
      const profile =
        entry?.server_id !== null && entry?.server_id !== undefined
          ? get().profiles.find((p) => p.server_id !== null && p.server_id !== undefined && p.server_id === entry.server_id)
          : undefined;
      if (!profile) {
        get().notifyError('This location is not available. Refresh the list and try again.');
        return;
      }
      await get().connectTo(profile.id);
    },

    async toggleConnection() {
      const { status } = get();
      if (status.state === 'connecting') {
        await get().cancelConnect();
        return;
      }
      const up = Boolean(status.interface) || status.state === 'connected';
      if (!up && !(await get().requestElevation())) return;
      const run = (connectRun += 1);
      set({ busy: true, connecting: !up, disconnecting: up, error: null });
      const t = ticket('status');
      try {
        if (up) {
          statusResult(t, await api.disconnect());
          // The polls that measured the speeds no longer see the tunnel go: its answer is here.
          resetSpeeds();
          await get().refreshHistory();
          await get().refreshStatus();
        } else {
          resetSpeeds();
          const answer = await api.connect(null);
          if (run !== connectRun) return;
          statusResult(t, answer);
        }
        await afterConnectLoads();
      } catch (err) {
        if (run !== connectRun) return;
        const text = errorText(err);
        set({ error: text });
        get().notifyError(text);
        await reloadStatusAfterFailedConnect();
      } finally {
        if (run === connectRun) set(idleFlags);
      }
    },

    // A connect started here lets go at once: the buttons are free again and the polls show what
    // came of it, whenever the backend's answer arrives.
    async cancelConnect() {
      if (get().connecting) {
        connectRun += 1;
        set(idleFlags);
      }
      try {
        await api.cancelConnect();
      } catch {
        // The running connect ends by itself with the backend's cancellation error.
      }
    },

    async refreshStatus() {
      const sentAt = monotonic();
      if (pollSentAt !== null && sentAt - pollSentAt < STATUS_POLL_LIMIT_MS) return;
      pollSentAt = sentAt;
      const t = ticket('status');
      try {
        const answer = await api.connectionStatus();
        // Given up on: a later poll owns the status.
        if (pollSentAt !== sentAt || !accept(t)) return;
        const previous = get().status;
        const next = sameJson(answer, previous) ? previous : answer;
        set({ status: next });
        if (next?.state === 'connected') {
          const rx = Number(next.rx_bytes) || 0;
          const tx = Number(next.tx_bytes) || 0;
          if (rx + tx > 0) {
            const at = now();
            if (speedSample && at > speedSample.at) {
              const seconds = (at - speedSample.at) / 1000;
              set({
                downloadSpeed: Math.max(0, rx - speedSample.rx) / seconds,
                uploadSpeed: Math.max(0, tx - speedSample.tx) / seconds,
              });
            }
            speedSample = { rx, tx, at };
          }
        } else {
          speedSample = null;
          const wasUp = previous?.state === 'connected' || (previous?.since !== null && previous?.since !== undefined);
          if (wasUp) {
            set({ downloadSpeed: null, uploadSpeed: null });
            await get().refreshHistory();
            await get().loadServersQuietly();
          }
        }
      } catch {
        // A missed poll is made up by the next one.
      } finally {
        if (pollSentAt === sentAt) pollSentAt = null;
      }
    },

    // Lists.
    loadServers: () =>
      load(
        'servers',
        () => api.listServers(),
        (list) => ({ servers: withMeasured(list), serversError: null }),
        (err) => {
          record(err);
          set({ serversError: errorText(err) });
        },
      ),

    // A failure is ignored: the list on screen stays as it was.
    loadServersQuietly: () =>
      load('servers', () => api.listServers(), (list) => ({ servers: withMeasured(list), serversError: null })),

    loadProfiles: () => load('profiles', () => api.listProfiles(), (profiles) => ({ profiles }), record),

    // A failure is ignored: the next poll tries again.
    loadNotifications: () =>
      load('notifications', () => api.notifications(), (answer) => (state) =>
        sameJson(answer, state.notifications) ? state : { notifications: answer },
      ),

    async refreshNotifications() {
      return get().loadNotifications();
    },

    async markAllRead() {
      const t = ticket('notifications');
      try {
        const notifications = await api.markAllRead();
        if (accept(renew(t))) set({ notifications });
      } catch (err) {
        toast(err);
      }
    },

    async clearNotifications() {
      const t = ticket('notifications');
      try {
        const notifications = await api.clearNotifications();
        if (accept(renew(t))) set({ notifications });
      } catch (err) {
        toast(err);
      }
    },

    async dismissNotification(notificationId) {
      const t = ticket('notifications');
      try {
        const notifications = await api.dismissNotification(notificationId);
        if (accept(renew(t))) set({ notifications });
      } catch (err) {
        toast(err);
      }
    },

    async refreshCatalog() {
      set({ refCatalog: true });
      try {
        await api.refreshCatalog();
        await get().loadServers();
        get().notifyInfo('Server list refreshed.');
      } catch (err) {
        toast(err);
      } finally {
        set({ refCatalog: false });
      }
    },

    async measureLatencies() {
      const { servers } = get();
      if (servers.length === 0) return;
      const t = ticket('latencies');
      try {
        const answer = await api.measureLatencies(servers.map((s) => s.id));
        if (!sameAccount(t)) return;
        const measured = new Map();
        for (const row of answer ?? []) measured.set(row.server_id, row.latency_ms ?? null);
        for (const [id, ms] of measured) measuredLatencies.set(id, ms);
        set((state) => ({
          servers: state.servers.map((entry) =>
            measured.has(entry.id) ? { ...entry, latency_ms: measured.get(entry.id) } : entry,
          ),
        }));
      } catch {
        // Ignored: the entries keep the latencies they had.
      }
    },

    // Goes after the settings changes before it (see `queueSettings`); a failure is toasted.
    toggleFavorite(entry) {
      const serverId = entry?.server_id;
      if (serverId === null || serverId === undefined) return Promise.resolve();
      return queueSettings({ serverId });
    },

    // Shows the change at once and sends it after the changes before it, together with any made
    // while it waits. A refusal drops it and toasts the backend's message: the settings show
    // again what the backend holds.
    saveSettings(partial) {
      if (!get().settings) return Promise.resolve();
      const last = settingsQueue[settingsQueue.length - 1];
      let drain = settingsDrain;
      if (last?.patch) Object.assign(last.patch, partial);
      else drain = queueSettings({ patch: { ...partial } });
      set({ settings: shownSettings() });
      return drain;
    },

    // The settings again after the start-up read failed; rejects so the screen can offer a retry.
    // Settings that arrived meanwhile by another way are newer and stay.
    async loadSettings() {
      const settings = await api.getSettings();
      if (get().settings === null) set({ settings });
    },

    // When either request fails, neither list changes; only a screen with nothing to show tells of
    // the failure.
    refreshHistory: () =>
      load(
        'history',
        () => Promise.all([api.sessionHistory(), api.usageSummary()]),
        ([history, usage]) => ({ history, usage, historyError: null }),
        (err) => set({ historyError: errorText(err) }),
      ),

    // A failure is ignored.
    loadRecent: () => load('recent', () => api.recentConnections(), (recent) => ({ recent })),

    async loadAppInfo() {
      try {
        set({ appInfo: await api.appInfo() });
      } catch {
        // Ignored.
      }
    },

    async checkDependencies() {
      try {
        const report = await api.ensureDependencies();
        const dns = report?.checks?.find((check) => check.id === 'dns');
        set({ dnsProblem: dns && !dns.ok ? dns.label : null });
        if (report?.installed) get().notifyInfo('VPN tools were installed automatically.');
        if (report?.message) get().notifyError(report.message);
        return report;
      } catch {
        return null;
      }
    },

    loadInvoices: () =>
      load(
        'invoices',
        () => api.invoices(),
        (invoices) => ({ invoices, invoicesError: null }),
        (err) => set({ error: errorText(err), invoicesError: errorText(err) }),
      ),

    async downloadInvoice(orderId) {
      let path;
      try {
        path = await api.downloadInvoice(orderId);
      } catch (err) {
        toast(err);
        return;
      }
      get().notifyInfo('Invoice saved to your Downloads folder.');
      try {
        await api.revealPath(path);
      } catch {
        // Showing the file is a courtesy; the invoice is saved either way.
      }
    },

    loadTickets: () =>
      load(
        'tickets',
        () => api.tickets(),
        (tickets) => ({ tickets, ticketsError: null }),
        (err) => set({ error: errorText(err), ticketsError: errorText(err) }),
      ),

    async loadTicket(ticketId) {
      const t = ticket('tickets');
      const found = await api.ticket(ticketId);
      if (sameAccount(t)) {
        set((state) =>
          state.tickets.some((x) => x.id === found.id)
            ? { tickets: state.tickets.map((x) => (x.id === found.id ? found : x)) }
            : { tickets: [found, ...state.tickets] },
        );
      }
      return found;
    },

    async createTicket(title, message) {
      const t = ticket('tickets');
      const created = await api.createTicket(title, message);
      if (sameAccount(t)) set((state) => ({ tickets: [created, ...state.tickets] }));
      return created.id;
    },

    async replyTicket(ticketId, message) {
      const t = ticket('tickets');
      const answer = await api.replyTicket(ticketId, message);
      if (sameAccount(t)) {
        set((state) => ({ tickets: state.tickets.map((x) => (x.id === answer.id ? answer : x)) }));
      }
      return answer;
    },
  };

  const store = createAppStore({ ...initialUiState, ...actions });
  const inSession = (state) => state.ready && state.session.signed_in;
  store.subscribe((next, previous) => {
    if (inSession(next) && !inSession(previous)) signInRound += 1;
  });
  // Back to the state of a fresh page (tests share the page's one store).
  store.reset = () => {
    toastCounter = 0;
    initialising = false;
    started = false;
    signInRound = 0;
    autoConnectedRound = 0;
    pollSentAt = null;
    connectRun = 0;
    speedSample = null;
    measuredLatencies.clear();
    confirmedSettings = null;
    settingsQueue.length = 0;
    settingsRunning = null;
    settingsDrain = null;
    ticketCounter = 0;
    appliedTickets.clear();
    account = 0;
    store.setState({ ...initialUiState, ...actions });
  };
  return store;
}

export const appStore = createUiStore();

export function useAppStore(selector) {
  return useSyncExternalStore(
    appStore.subscribe,
    () => selector(appStore.getState()),
    () => selector(appStore.getState()),
  );
}
useAppStore.getState = () => appStore.getState();
useAppStore.setState = (partial) => appStore.setState(partial);
useAppStore.subscribe = (listener) => appStore.subscribe(listener);
