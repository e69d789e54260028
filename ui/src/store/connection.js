// The connection and its status: approval, connect, disconnect and cancel, the status poll with
// the speeds it measures, and the history and recent connections a tunnel leaves.
import { errorText } from '../bridge.js';
import { tickClock } from '../clock.js';
import { STATUS_POLL_LIMIT_MS, idleStatus, isReconnecting, mentionsCancel, sameJson } from './core.js';

// How often the poll asks again what holds the tunnel's DNS while nothing else changed.
export const DNS_ROW_EVERY_MS = 10_000;

// A tunnel is up, or its engine is bringing it up again.
const tunnelRecorded = (status) =>
  status?.state === 'connected' || (status?.since !== null && status?.since !== undefined);

export function connectionConcern(core) {
  const { api, now, monotonic, get, set, ticket, renew, accept, load } = core;
  // When the status poll in flight was sent (monotonic milliseconds), or null.
  let pollSentAt = null;
  // When the poll last asked what holds the tunnel's DNS (monotonic milliseconds), or null.
  let dnsRowAskedAt = null;
  // Counts the connects and disconnects started here; a cancel moves it on, so the connect it let
  // go of changes nothing when it ends.
  let connectRun = 0;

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

  const afterConnectLoads = () =>
    Promise.all([get().loadNotifications(), get().loadRecent(), get().loadServersQuietly()]);

  const resetSpeeds = () => {
    core.speedSample = null;
    set({ downloadSpeed: null, uploadSpeed: null });
  };

  const actions = {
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
      // A tunnel the engine is bringing back is the user's to end, not a connect to call off.
      const reconnecting = isReconnecting(status);
      if (status.state === 'connecting' && !reconnecting) {
        await get().cancelConnect();
        return;
      }
      const up = Boolean(status.interface) || status.state === 'connected' || reconnecting;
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
        tickClock();
        // What holds the tunnel's DNS is asked whenever the tunnel's state changes, once more after
        // it went, and every DNS_ROW_EVERY_MS while it stays: each second would keep the window
        // busy for a change that is rare.
        if (tunnelRecorded(next) || tunnelRecorded(previous)) {
          const changed = next?.state !== previous?.state;
          if (changed || dnsRowAskedAt === null || sentAt - dnsRowAskedAt >= DNS_ROW_EVERY_MS) {
            dnsRowAskedAt = sentAt;
            get().refreshDnsRow();
          }
        } else {
          dnsRowAskedAt = null;
        }
        if (next?.state === 'connected') {
          const rx = Number(next.rx_bytes) || 0;
          const tx = Number(next.tx_bytes) || 0;
          if (rx + tx > 0) {
            const at = now();
            if (core.speedSample && at > core.speedSample.at) {
              const seconds = (at - core.speedSample.at) / 1000;
              set({
                downloadSpeed: Math.max(0, rx - core.speedSample.rx) / seconds,
                uploadSpeed: Math.max(0, tx - core.speedSample.tx) / seconds,
              });
            }
            core.speedSample = { rx, tx, at };
          }
        } else if (isReconnecting(next)) {
          // The session goes on without traffic: no speeds, and nothing it leaves behind yet.
          core.speedSample = null;
          if (previous?.state === 'connected') set({ downloadSpeed: null, uploadSpeed: null });
        } else {
          core.speedSample = null;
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
  };

  const reset = () => {
    pollSentAt = null;
    connectRun = 0;
  };
  return { actions, reset };
}
