// Start-up and sign-in: the first load once per page, the approval run behind the start gate,
// the automatic connect once per sign-in, signing in and out, and the account check against the
// service.
import { errorText } from '../bridge.js';
import { idleStatus, signedOutSession } from './core.js';

export function sessionConcern(core) {
  const { api, get, set, ticket, renew, accept, sameAccount, record, loadInTurn } = core;
  let initialising = false;
  // Once per page, however often the root mounts: the start-up run, and one automatic connect per
  // sign-in (a round begins each time `ready` and a signed-in session come together).
  let started = false;
  let signInRound = 0;
  let autoConnectedRound = 0;
  // A re-read of the components report's DNS row is in flight.
  let dnsRowAsked = false;

  // What the report's DNS row says when DNS is not held to the tunnel, or null.
  const dnsProblemOf = (report) => {
    const dns = report?.checks?.find((check) => check.id === 'dns');
    return dns && !dns.ok ? dns.label : null;
  };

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

  const afterSignInLoads = () => loadInTurn(['loadServers', 'loadProfiles', 'loadNotifications', 'refreshHistory']);

  const actions = {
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
    // waits on the service (the account's details, the lists) fills in after, each with its own
    // loading and error state, so a service that does not answer holds nothing up.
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
          core.account += 1;
          core.speedSample = null;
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
        core.account += 1;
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
        core.account += 1;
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
        core.account += 1;
        core.speedSample = null;
        set(signedOutState(session));
      } catch (err) {
        record(err);
        throw err;
      } finally {
        set({ busy: false });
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
        set({ dnsProblem: dnsProblemOf(report) });
        if (report?.installed) get().notifyInfo('VPN tools were installed automatically.');
        if (report?.message) get().notifyError(report.message);
        return report;
      } catch {
        return null;
      }
    },

    // While a tunnel is up, what holds its DNS can stop or end at any moment, and only the report
    // tells: the status poll asks again, one at a time, and only the DNS row's text is taken.
    async refreshDnsRow() {
      if (dnsRowAsked) return;
      dnsRowAsked = true;
      try {
        const dnsProblem = dnsProblemOf(await api.ensureDependencies());
        if (dnsProblem !== get().dnsProblem) set({ dnsProblem });
      } catch {
        // The next poll asks again.
      } finally {
        dnsRowAsked = false;
      }
    },
  };

  const reset = () => {
    initialising = false;
    started = false;
    signInRound = 0;
    autoConnectedRound = 0;
    dnsRowAsked = false;
  };
  // A round of the automatic connect begins each time `ready` and a signed-in session meet.
  const inSession = (state) => state.ready && state.session.signed_in;
  const attach = (store) =>
    store.subscribe((next, previous) => {
      if (inSession(next) && !inSession(previous)) signInRound += 1;
    });
  return { actions, reset, attach };
}
