// The user's settings and favourites: shown at once, sent one at a time in order.

export function settingsConcern(core) {
  const { api, get, set, toast } = core;
  // Settings changes go to the backend one at a time in the order they were made: `save_settings`
  // replaces the whole record, so each must carry what the one before stored. The state shows the
  // record the backend answered last with every change still waiting or in flight laid over it.
  let confirmedSettings = null;
  const settingsQueue = []; // { patch } or { serverId }
  let settingsRunning = null;
  let settingsDrain = null;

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

  // A subscription choice reads the settings afresh; it may only show them while no change is on
  // its way.
  core.settingsIdle = settingsIdle;

  const actions = {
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
  };

  const reset = () => {
    confirmedSettings = null;
    settingsQueue.length = 0;
    settingsRunning = null;
    settingsDrain = null;
  };
  return { actions, reset };
}
