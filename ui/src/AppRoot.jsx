// The root: decides what the window shows, runs the start-up elevation request and the first load,
// keeps the status and notification polls going while signed in, and sets title and focus.
import { Component, useEffect, useRef } from 'react';
import { STATUS_POLL_MS, TAB_IDS, isReconnecting, useAppStore } from './store.js';
import { isSubscriptionActive } from './format.js';
import {
  AlertIcon,
  ChartIcon,
  CheckIcon,
  CloseIcon,
  GearIcon,
  HomeIcon,
  InfoIcon,
  MailIcon,
  MapIcon,
  UserIcon,
} from './components/icons.jsx';
import { ElevationGate, LoadingScreen } from './screens/StartScreens.jsx';
import { LoginScreen } from './screens/LoginScreen.jsx';
import { SubscriptionChooser } from './screens/SubscriptionChooser.jsx';
import { HomeScreen } from './screens/HomeScreen.jsx';
import { MapScreen } from './screens/MapScreen.jsx';
import { NotificationsScreen } from './screens/NotificationsScreen.jsx';
import { ProfileScreen } from './screens/ProfileScreen.jsx';
import { StatisticsScreen } from './screens/StatisticsScreen.jsx';
import { SettingsScreen } from './screens/SettingsScreen.jsx';
import { InvoicesPage, SupportPage } from './screens/SupportPages.jsx';

export { STATUS_POLL_MS };
export const NOTIFICATION_POLL_MS = 30000;
export const TOAST_LIFETIME_MS = 7000;

export const TABS = [
  { id: 'home', label: 'Home', Icon: HomeIcon, Screen: HomeScreen },
  { id: 'map', label: 'Map', Icon: MapIcon, Screen: MapScreen },
  { id: 'notifications', label: 'Notifications', Icon: MailIcon, Screen: NotificationsScreen },
  { id: 'profile', label: 'Profile', Icon: UserIcon, Screen: ProfileScreen },
  { id: 'statistics', label: 'Statistics', Icon: ChartIcon, Screen: StatisticsScreen },
  { id: 'settings', label: 'Settings', Icon: GearIcon, Screen: SettingsScreen },
];

const ROUTE_LABELS = { invoices: 'Invoices', support: 'Support' };

export function titleLabel(screen, route) {
  if (route) return ROUTE_LABELS[route.name] ?? 'Harrowlyne';
  return TABS.find((t) => t.id === screen)?.label ?? 'Harrowlyne';
}

export function protectionText(state, reconnecting) {
  if (state === 'connected') return ['Protected', 'protected'];
  if (reconnecting) return ['Reconnecting…', 'pending'];
  if (state === 'connecting') return ['Connecting…', 'pending'];
  return ['Unprotected', 'unprotected'];
}

export function ProtectionBar() {
  const state = useAppStore((s) => s.status.state);
  const reconnecting = useAppStore((s) => isReconnecting(s.status));
  const [text, style] = protectionText(state, reconnecting);
  return (
    <div className={`protection-bar ${style}`}>
      <span className={`status-dot ${style}`} aria-hidden="true" />
      {text}
    </div>
  );
}

export function ToastRegion() {
  const toasts = useAppStore((s) => s.toasts);
  const dismissToast = useAppStore((s) => s.dismissToast);

  // Every change of the list gives every toast a fresh lifetime. They expire together and are
  // removed in one go: removing them one by one would change the list and restart the others.
  useEffect(() => {
    if (toasts.length === 0) return undefined;
    const timer = setTimeout(() => toasts.forEach((t) => dismissToast(t.id)), TOAST_LIFETIME_MS);
    return () => clearTimeout(timer);
  }, [toasts, dismissToast]);

  return (
    <div className="toast-region" aria-live="polite" aria-atomic="false">
      {toasts.map((t) => {
        const Icon = t.kind === 'error' ? AlertIcon : t.kind === 'success' ? CheckIcon : InfoIcon;
        const kindClass = t.kind === 'error' ? ' toast-error' : t.kind === 'success' ? ' toast-success' : '';
        return (
          <div key={t.id} className={`toast${kindClass}`}>
            <span className="toast-icon">
              <Icon />
            </span>
            <span className="toast-message">{t.message}</span>
            <button type="button" className="notify-close" aria-label="Dismiss message" onClick={() => dismissToast(t.id)}>
              <CloseIcon />
            </button>
          </div>
        );
      })}
    </div>
  );
}

export function announcement(status) {
  switch (status.state) {
    case 'connected':
      return 'VPN connected';
    case 'connecting':
      return isReconnecting(status) ? 'Reconnecting to the VPN' : 'Connecting to the VPN';
    case 'disconnecting':
      return 'Disconnecting from the VPN';
    case 'error':
      return status.error ? `VPN connection error: ${status.error}` : 'VPN connection error';
    default:
      return 'VPN disconnected';
  }
}

export function ConnectionAnnouncer() {
  const state = useAppStore((s) => s.status.state);
  const error = useAppStore((s) => s.status.error);
  const since = useAppStore((s) => s.status.since);
  return (
    <div className="sr-only" aria-live="polite" aria-atomic="true">
      {announcement({ state, error, since })}
    </div>
  );
}

export function BottomNav() {
  const screen = useAppStore((s) => s.screen);
  const notifications = useAppStore((s) => s.notifications);
  const navigate = useAppStore((s) => s.navigate);
  const unread = notifications.filter((n) => !n.read).length;
  return (
    <nav className="bottom-nav" aria-label="Primary">
      {TABS.map(({ id, label, Icon }) => {
        const current = screen === id;
        const badge = id === 'notifications' && unread > 0;
        return (
          <button
            key={id}
            type="button"
            className={current ? 'nav-item active' : 'nav-item'}
            aria-current={current ? 'page' : undefined}
            aria-label={badge ? `${label}, ${unread} unread` : undefined}
            onClick={() => navigate(id)}
          >
            <span className="nav-icon">
              <Icon size={20} />
              {badge && (
                <span className="nav-badge" aria-hidden="true">
                  {unread > 9 ? '9+' : unread}
                </span>
              )}
            </span>
            <span>{label}</span>
          </button>
        );
      })}
    </nav>
  );
}

export class ErrorBoundary extends Component {
  constructor(props) {
    super(props);
    this.state = { error: null };
  }

  static getDerivedStateFromError(error) {
    return { error };
  }

  componentDidCatch(error, info) {
    console.error('Harrowlyne render error', error, info?.componentStack);
  }

  render() {
    const { error } = this.state;
    if (!error) return this.props.children;
    return (
      <div className="crash-screen" role="alert">
        <h1>Something went wrong</h1>
        <p>
          The window hit an unexpected error. Your VPN connection is not affected — the tunnel is managed outside this
          view.
        </p>
        <pre className="crash-detail">{error?.message ?? String(error)}</pre>
        <div className="crash-actions">
          <button type="button" className="btn-primary" onClick={() => this.setState({ error: null })}>
            Try again
          </button>
        </div>
      </div>
    );
  }
}

function ShellFrame({ mainRef, children }) {
  return (
    <div className="app-shell">
      <main className="app-body" id="main" tabIndex={-1} ref={mainRef}>
        {children}
      </main>
    </div>
  );
}

export function AppRoot() {
  const ready = useAppStore((s) => s.ready);
  const signedIn = useAppStore((s) => s.session.signed_in);
  const activeCount = useAppStore((s) => (s.session.subscriptions ?? []).filter(isSubscriptionActive).length);
  // Only the fields shown here: the status changes every second while connected.
  const statusState = useAppStore((s) => s.status.state);
  const statusError = useAppStore((s) => s.status.error);
  const screen = useAppStore((s) => s.screen);
  const route = useAppStore((s) => s.route);
  const subscriptionChosen = useAppStore((s) => s.settings?.subscription_chosen === true);
  const prompt = useAppStore((s) => s.appInfo?.elevation_prompt ?? 'system prompt');
  const phase = useAppStore((s) => s.elevationPhase);
  const detail = useAppStore((s) => s.elevationDetail);
  const start = useAppStore((s) => s.start);
  const runElevation = useAppStore((s) => s.runElevation);
  const skipElevation = useAppStore((s) => s.skipElevation);
  const autoConnectIfDue = useAppStore((s) => s.autoConnectIfDue);
  const refreshStatus = useAppStore((s) => s.refreshStatus);
  const refreshNotifications = useAppStore((s) => s.refreshNotifications);
  const pushRoute = useAppStore((s) => s.pushRoute);
  const mainRef = useRef(null);

  // The store runs these once per page, so a root mounted again repeats neither.
  useEffect(() => {
    start();
  }, [start]);
  useEffect(() => {
    if (ready && signedIn) autoConnectIfDue();
  }, [ready, signedIn, autoConnectIfDue]);

  useEffect(() => {
    if (!signedIn) return undefined;
    const statusTimer = setInterval(() => refreshStatus(), STATUS_POLL_MS);
    const notificationTimer = setInterval(() => refreshNotifications(), NOTIFICATION_POLL_MS);
    return () => {
      clearInterval(statusTimer);
      clearInterval(notificationTimer);
    };
  }, [signedIn, refreshStatus, refreshNotifications]);

  const ticketId = route?.name === 'ticket' ? route.ticketId : null;
  const chooser = !subscriptionChosen && activeCount > 1;
  // Which of the five things the window shows; when it changes (after a sign-in, say) the focus
  // goes to the new page's heading too, not back to the page's body.
  const view = !ready ? 'loading' : phase !== 'ready' ? 'gate' : !signedIn ? 'signin' : chooser ? 'chooser' : 'shell';
  useEffect(() => {
    document.title = `${titleLabel(screen, route)} · Harrowlyne`;
    mainRef.current?.querySelector('h1')?.focus();
  }, [view, screen, route?.name, ticketId]); // eslint-disable-line react-hooks/exhaustive-deps

  if (!ready) {
    return (
      <ShellFrame mainRef={mainRef}>
        <LoadingScreen />
      </ShellFrame>
    );
  }
  if (phase !== 'ready') {
    return (
      <>
        <ShellFrame mainRef={mainRef}>
          <ElevationGate
            phase={phase}
            error={detail}
            prompt={prompt}
            onRetry={runElevation}
            onSkip={skipElevation}
          />
        </ShellFrame>
        <ToastRegion />
      </>
    );
  }
  if (!signedIn) {
    return (
      <>
        <LoginScreen />
        <ToastRegion />
      </>
    );
  }
  if (chooser) {
    return (
      <>
        <ShellFrame mainRef={mainRef}>
          <SubscriptionChooser />
        </ShellFrame>
        <ToastRegion />
      </>
    );
  }

  let page;
  if (route?.name === 'invoices') page = <InvoicesPage />;
  else if (route?.name === 'support' || route?.name === 'ticket') {
    page = <SupportPage ticketId={ticketId} onOpenTicket={(id) => pushRoute({ name: 'ticket', ticketId: id })} />;
  } else {
    const Screen = (TABS.find((t) => t.id === screen) ?? TABS[0]).Screen;
    page = <Screen />;
  }

  return (
    <div className="app-shell">
      <a className="skip-link" href="#main">
        Skip to content
      </a>
      <ProtectionBar />
      <main className="app-body" id="main" tabIndex={-1} ref={mainRef}>
        {page}
      </main>
      <ConnectionAnnouncer />
      <ToastRegion />
      <BottomNav />
      {statusState === 'error' && statusError && (
        <div className="sr-only" role="alert">
          {statusError}
        </div>
      )}
    </div>
  );
}

export { TAB_IDS };
