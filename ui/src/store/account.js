// The account's own changes: its view, the subscription chosen, the profile and the passwords.

export function accountConcern(core) {
  const { api, get, set, ticket, renew, accept, load, record, toast } = core;

  const actions = {
    refreshAccount: () => load('session', () => api.refreshAccount(), (session) => ({ session }), toast),

    async chooseSubscription(orderId) {
      const t = ticket('session');
      try {
        const session = await api.selectSubscription(orderId);
        if (accept(renew(t))) set({ session });
        const settings = await api.getSettings();
        if (core.settingsIdle()) set({ settings });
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
  };

  const reset = () => {
    // Nothing of its own to forget.
  };
  return { actions, reset };
}
