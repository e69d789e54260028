// The interface's one store: the state every screen reads and the actions that talk to the
// backend. Only actions call `commandApi`; each handles a failed command in one fixed way
// (recorded as `error`, shown as an error toast, or ignored), as noted beside it.
import { useSyncExternalStore } from 'react';
import { commandApi, errorText } from './bridge.js';

export const TAB_IDS = ['home', 'map', 'notifications', 'profile', 'statistics', 'settings'];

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
  screen: 'home',
  route: null,
  busy: false,
  connecting: false,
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

const mentionsCancel = (text) => text.toLowerCase().includes('cancel');

// Every answer arrives as a fresh object; an answer equal to what the state holds keeps the held
// one, so that selectors see no change and nothing renders again for it.
const sameJson = (a, b) => a === b || JSON.stringify(a) === JSON.stringify(b);

export function createUiStore({ api = commandApi, now = () => Date.now() } = {}) {
  // Kept outside the state: they change often and no screen renders them.
  let toastCounter = 0;
  let initialising = false;
  // Once per page, however often the root mounts: the start-up run, and one automatic connect per
  // sign-in (a round begins each time `ready` and a signed-in session come together).
  let started = false;
  let signInRound = 0;
  let autoConnectedRound = 0;
  let polling = false;
  let speedSample = null;
  // Latencies measured in this run, by server id; a reloaded list keeps them.
  const measuredLatencies = new Map();
  // Settings writes go one at a time; while one runs, only the latest wanted record waits.
  let settingsWrite = null;
  let pendingSettings = null;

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

  function pushToast(kind, message) {
    set((state) => {
      if (state.toasts.some((t) => t.message === message)) return state;
      toastCounter += 1;
      return { toasts: [...state.toasts, { id: toastCounter, kind, message }] };
    });
  }


  async function reloadStatusAfterFailedConnect() {
    try {
      set({ status: await api.connectionStatus() });
    } catch {
      set({ status: idleStatus });
    }
  }

  const afterConnectLoads = () =>
    Promise.all([get().loadNotifications(), get().loadRecent(), get().loadServersQuietly()]);

  const resetSpeeds = () => {
    speedSample = null;
    set({ downloadSpeed: null, uploadSpeed: null });
  };

  const afterSignInLoads = async () => {
    const s = get();
    await s.loadServers();
    await s.loadProfiles();
    await s.loadNotifications();
    await s.refreshHistory();
  };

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
      const answer = await api.autoConnectIfDue().catch(() => null);
      const now = get();
      if (answer && round === signInRound && now.ready && now.session.signed_in) set({ status: answer });
    },

    async initialise() {
      if (get().ready || initialising) return;
      initialising = true;
      try {
        const [session, settings, status] = await Promise.allSettled([
          api.authStatus(),
          api.getSettings(),
          api.connectionStatus(),
        ]);
        const update = { ready: true };
        if (session.status === 'fulfilled') {
          update.session = session.value;
          update.notice = session.value?.notice ?? null;
        }
        if (settings.status === 'fulfilled') update.settings = settings.value;
        if (status.status === 'fulfilled') update.status = status.value;
        const failed = [session, settings, status].find((r) => r.status === 'rejected');
        if (failed) update.error = errorText(failed.reason);
        set(update);
        if (get().session.signed_in) {
          const s = get();
          await s.loadServers();
          await s.loadProfiles();
          await s.loadNotifications();
          await s.refreshHistory();
          await s.loadRecent();
          await s.refreshElevation();
          s.checkDependencies();
        }
        get().loadAppInfo();
      } finally {
        initialising = false;
      }
    },

    async signIn(email, password) {
      set({ busy: true, error: null, notice: null });
      try {
        const result = await api.login(email, password);
        if (result?.two_factor_required) {
          return { twoFactor: true, challengeToken: result.challenge_token, expiresIn: result.expires_in };
        }
        set({ session: result?.session ?? signedOutSession });
        await afterSignInLoads();
        return { twoFactor: false };
      } catch (err) {
        record(err);
        throw err;
      } finally {
        set({ busy: false });
      }
    },

    async verifyTwoFactor(challengeToken, code) {
      set({ busy: true, error: null });
      try {
        set({ session: await api.verifyTwoFactor(challengeToken, code) });
        await afterSignInLoads();
      } catch (err) {
        record(err);
        throw err;
      } finally {
        set({ busy: false });
      }
    },

    forgotPassword: (email) => api.forgotPassword(email),

    async signOut() {
      set({ busy: true });
      try {
        const session = await api.logout();
        speedSample = null;
        set({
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
        });
      } catch (err) {
        record(err);
        throw err;
      } finally {
        set({ busy: false });
      }
    },

    async refreshAccount() {
      try {
        set({ session: await api.refreshAccount() });
      } catch (err) {
        toast(err);
      }
    },

    async chooseSubscription(orderId) {
      try {
        set({ session: await api.selectSubscription(orderId) });
        set({ settings: await api.getSettings() });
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
        const profile = await api.updateProfile(patch);
        set((state) => ({
          session: { ...state.session, profile, name: profile?.name ?? state.session.name },
        }));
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
        set({ session: await api.changeVpnPassword(orderId, password, confirmation) });
        get().notifyInfo('VPN password changed. Reconnect to use it.');
      } finally {
        set({ busy: false });
      }
    },

    async cancelSubscription(orderId) {
      set({ busy: true });
      try {
        set({ session: await api.cancelSubscription(orderId) });
        get().notifyInfo('Cancellation requested.');
      } finally {
        set({ busy: false });
      }
    },

    // Connection.
    async requestElevation() {
      if (get().elevated) return true;
      set({ elevating: true });
      try {
        await api.requestElevation();
        set({ elevated: true });
        return true;
      } catch (err) {
        const text = errorText(err);
        if (!mentionsCancel(text)) {
          set({ error: text });
          get().notifyError(text);
        }
        set({ elevated: false });
        return false;
      } finally {
        set({ elevating: false });
      }
    },

    async refreshElevation() {
      try {
        set({ elevated: Boolean(await api.elevationStatus()) });
      } catch {
        set({ elevated: false });
      }
    },

    async connectTo(profileId) {
      if (!(await get().requestElevation())) return;
      set({ busy: true, connecting: true, error: null });
      resetSpeeds();
      try {
        const status = await api.connect(profileId);
        set({ status, busy: false, connecting: false });
        await afterConnectLoads();
      } catch (err) {
        const text = errorText(err);
        if (!mentionsCancel(text)) {
          set({ error: text });
          get().notifyError(text);
        }
        await reloadStatusAfterFailedConnect();
      } finally {
        set({ busy: false, connecting: false });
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
      set({ busy: true, connecting: !up, error: null });
      try {
        if (up) {
          const next = await api.disconnect();
          set({ status: next, busy: false, connecting: false });
          await get().refreshHistory();
          await get().refreshStatus();
        } else {
          resetSpeeds();
          const next = await api.connect(null);
          set({ status: next, busy: false, connecting: false });
        }
        await afterConnectLoads();
      } catch (err) {
        const text = errorText(err);
        set({ error: text });
        get().notifyError(text);
        await reloadStatusAfterFailedConnect();
      } finally {
        set({ busy: false, connecting: false });
      }
    },

    async cancelConnect() {
      try {
        await api.cancelConnect();
      } catch {
        // The running connect ends by itself with the backend's cancellation error.
      }
    },

    async refreshStatus() {
      if (polling) return;
      polling = true;
      try {
        const answer = await api.connectionStatus();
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
        polling = false;
      }
    },

    // Lists.
    async loadServers() {
      try {
        set({ servers: withMeasured(await api.listServers()) });
      } catch (err) {
        record(err);
      }
    },

    async loadServersQuietly() {
      try {
        set({ servers: withMeasured(await api.listServers()) });
      } catch {
        // Ignored: the list on screen stays as it was.
      }
    },

    async loadProfiles() {
      try {
        set({ profiles: await api.listProfiles() });
      } catch (err) {
        record(err);
      }
    },

    async loadNotifications() {
      try {
        const answer = await api.notifications();
        set((state) => (sameJson(answer, state.notifications) ? state : { notifications: answer }));
      } catch {
        // Ignored: the next poll tries again.
      }
    },

    async refreshNotifications() {
      return get().loadNotifications();
    },

    async markAllRead() {
      try {
        set({ notifications: await api.markAllRead() });
      } catch (err) {
        toast(err);
      }
    },

    async clearNotifications() {
      try {
        set({ notifications: await api.clearNotifications() });
      } catch (err) {
        toast(err);
      }
    },

    async dismissNotification(notificationId) {
      try {
        set({ notifications: await api.dismissNotification(notificationId) });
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
      try {
        const answer = await api.measureLatencies(servers.map((s) => s.id));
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

    async toggleFavorite(entry) {
      const serverId = entry?.server_id;
      if (serverId === null || serverId === undefined) return;
      try {
        const settings = await api.toggleFavorite(serverId);
        const favorites = settings?.favorite_servers ?? [];
        set((state) => ({
          settings,
          servers: state.servers.map((s) =>
            s.server_id === serverId ? { ...s, favorite: favorites.includes(serverId) } : s,
          ),
        }));
      } catch (err) {
        toast(err);
      }
    },

    // Shows the change at once; writes go one at a time and only the newest waiting record is
    // sent next. A refused write puts back the record the settings held before the write began
    // (or the one the backend confirmed last).
    saveSettings(partial) {
      const current = get().settings;
      if (!current) return Promise.resolve();
      set({ settings: { ...current, ...partial } });
      pendingSettings = get().settings;
      if (settingsWrite) return settingsWrite;
      settingsWrite = (async () => {
        let fallback = current;
        try {
          while (pendingSettings) {
            const sending = pendingSettings;
            pendingSettings = null;
            try {
              const stored = await api.saveSettings(sending);
              fallback = stored;
              if (!pendingSettings) set({ settings: stored });
            } catch (err) {
              if (!pendingSettings) set({ settings: fallback });
              toast(err);
            }
          }
        } finally {
          settingsWrite = null;
        }
      })();
      return settingsWrite;
    },

    async refreshHistory() {
      try {
        const [history, usage] = await Promise.all([api.sessionHistory(), api.usageSummary()]);
        set({ history, usage });
      } catch {
        // Ignored: both stay as they were.
      }
    },

    async loadRecent() {
      try {
        set({ recent: await api.recentConnections() });
      } catch {
        // Ignored.
      }
    },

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
        if (report?.installed) get().notifyInfo('VPN tools were installed automatically.');
        if (report?.message) get().notifyError(report.message);
        return report;
      } catch {
        return null;
      }
    },

    async loadInvoices() {
      try {
        set({ invoices: await api.invoices() });
      } catch (err) {
        record(err);
      }
    },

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

    async loadTickets() {
      try {
        set({ tickets: await api.tickets() });
      } catch (err) {
        record(err);
      }
    },

    async loadTicket(ticketId) {
      const ticket = await api.ticket(ticketId);
      set((state) =>
        state.tickets.some((t) => t.id === ticket.id)
          ? { tickets: state.tickets.map((t) => (t.id === ticket.id ? ticket : t)) }
          : { tickets: [ticket, ...state.tickets] },
      );
      return ticket;
    },

    async createTicket(title, message) {
      const ticket = await api.createTicket(title, message);
      set((state) => ({ tickets: [ticket, ...state.tickets] }));
      return ticket.id;
    },

    async replyTicket(ticketId, message) {
      const ticket = await api.replyTicket(ticketId, message);
      set((state) => ({ tickets: state.tickets.map((t) => (t.id === ticket.id ? ticket : t)) }));
      return ticket;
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
    polling = false;
    speedSample = null;
    measuredLatencies.clear();
    settingsWrite = null;
    pendingSettings = null;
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
