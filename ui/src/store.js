// The interface's one store: the state every screen reads and the actions that talk to the
// backend. Only actions call `commandApi`; each handles a failed command in one fixed way
// (recorded as `error`, shown as an error toast, or ignored), as noted beside it. The actions live
// by concern in `store/`, over one shared core, and are put together here.
import { useSyncExternalStore } from 'react';
import { commandApi } from './bridge.js';
import { createAppStore, createCore, initialUiState } from './store/core.js';
import { sessionConcern } from './store/session.js';
import { connectionConcern } from './store/connection.js';
import { catalogueConcern } from './store/catalogue.js';
import { accountConcern } from './store/account.js';
import { supportConcern } from './store/support.js';
import { settingsConcern } from './store/settings.js';

export {
  STATUS_POLL_LIMIT_MS,
  STATUS_POLL_MS,
  TAB_IDS,
  createAppStore,
  idleStatus,
  initialUiState,
  isConnectionLost,
  isReconnecting,
  signedOutSession,
  withLiveRows,
} from './store/core.js';

const CONCERNS = [sessionConcern, connectionConcern, catalogueConcern, accountConcern, supportConcern, settingsConcern];

export function createUiStore({ api = commandApi, now = () => Date.now(), monotonic = () => performance.now() } = {}) {
  const core = createCore({ api, now, monotonic });
  const concerns = CONCERNS.map((concern) => concern(core));
  const actions = Object.assign({}, core.actions, ...concerns.map((c) => c.actions));
  const store = createAppStore({ ...initialUiState, ...actions });
  core.store = store;
  for (const concern of concerns) concern.attach?.(store);
  // Back to the state of a fresh page (tests share the page's one store).
  store.reset = () => {
    core.reset();
    for (const concern of concerns) concern.reset();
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
