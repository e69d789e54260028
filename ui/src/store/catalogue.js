// The locations and the stored profiles: the list, its refresh from the service and the
// measured latencies, which a reloaded list keeps.
import { errorText } from '../bridge.js';

export function catalogueConcern(core) {
  const { api, get, set, ticket, sameAccount, load, record, toast } = core;
  // Latencies measured in this run, by server id; a reloaded list keeps them.
  const measuredLatencies = new Map();

  const withMeasured = (servers) =>
    measuredLatencies.size === 0
      ? servers
      : servers.map((entry) =>
          measuredLatencies.has(entry.id) ? { ...entry, latency_ms: measuredLatencies.get(entry.id) } : entry,
        );

  const actions = {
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
  };

  const reset = () => {
    measuredLatencies.clear();
  };
  return { actions, reset };
}
