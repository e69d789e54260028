// The first tab: the tunnel's state and time, the public address, one main button, the schedule,
// live speeds, recent connections and the whole catalogue. Every effect goes through a store action.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { isConnectionLost, isReconnecting, useAppStore, withLiveRows } from '../store.js';
import { useElapsedSeconds } from '../clock.js';
import { flagUrl, formatClock, formatSpeed, scheduleSummary } from '../format.js';
import {
  BoltIcon,
  CalendarIcon,
  ClockIcon,
  DownloadIcon,
  MonitorIcon,
  PinIcon,
  RefreshIcon,
  ShieldIcon,
  UploadIcon,
} from '../components/icons.jsx';
import { DnsWarning, LiveText, OptionalPicture, Spinner } from '../components/widgets.jsx';
import { LocationList } from './LocationList.jsx';
import { ScheduleModal } from './ScheduleModal.jsx';
import '../styles/home.css';

export { useElapsedSeconds };

// The main button, in order of precedence: approval pending, a disconnect running, a connect
// running (which can always be cancelled, started here or not), a tunnel up or being brought back
// by its engine, idle. Another operation holding `busy` only disables it.
export function mainButton({ elevating, busy, inProgress, disconnecting, tunnelUp }) {
  const danger = tunnelUp && !inProgress && !disconnecting;
  if (elevating) return { label: 'Approve…', action: 'none', disabled: true, danger };
  if (disconnecting) return { label: 'Disconnecting…', action: 'none', disabled: true, danger: false };
  if (inProgress) return { label: 'Cancel', action: 'cancel', disabled: false, danger: false };
  if (tunnelUp) return { label: 'Disconnect', action: 'toggle', disabled: busy, danger };
  return { label: 'Quick Connect', action: 'toggle', disabled: busy, danger };
}

// A connection lost for good is not connected, and says why beneath; any other error (a connect
// that failed) is a connection error.
const stateLine = ({ state, elevating, disconnecting, reconnecting, lost }) => {
  if (elevating) return 'Waiting for administrator approval…';
  if (disconnecting) return 'Disconnecting…';
  if (state === 'connected') return 'Connected';
  if (reconnecting) return 'Reconnecting…';
  if (state === 'connecting') return 'Connecting…';
  if (state === 'error' && !lost) return 'Connection error';
  return 'Not connected';
};

const profilePlace = (profile) => {
  const city = profile.city || profile.name;
  return profile.country_code ? `${city}, ${profile.country_code}` : city;
};

const isSet = (value) => value !== null && value !== undefined;

function RecentCard({ entry, active, reconnecting, busy, onConnect, onDisconnect }) {
  const flag = flagUrl(entry.country_code);
  const server = entry.server || 'VPN';
  let cardClass = 'recent-card';
  let stateClass = 'recent-state';
  if (active) {
    cardClass += reconnecting ? ' is-reconnecting' : ' is-connected';
    stateClass += reconnecting ? ' pending' : ' live';
  }
  return (
    <button
      type="button"
      className={cardClass}
      disabled={busy}
      title={active ? 'Disconnect' : `Connect to ${entry.server}`}
      onClick={() => (active ? onDisconnect() : onConnect(entry.profile_id))}
    >
      {flag ? (
        <OptionalPicture className="recent-flag" src={flag} width={28} height={20} loading="lazy" decoding="async" />
      ) : (
        <span className="recent-flag-fallback" aria-hidden="true">
          {(entry.country_code || 'VPN').slice(0, 2)}
        </span>
      )}
      <span className="recent-text">
        <span className="recent-name">{server}</span>
        <span className={stateClass}>{active ? (reconnecting ? 'Reconnecting…' : 'Connected') : 'Quick connect'}</span>
      </span>
    </button>
  );
}

// The connection time, redrawn each second on its own.
function ConnectionClock({ since }) {
  const elapsed = useElapsedSeconds(since);
  return <LiveText as="p" className="timer-value" aria-hidden="true" text={formatClock(elapsed)} />;
}

// The speeds the status polls measure, redrawn on their own when what they read changes.
function SpeedRow() {
  const download = useAppStore((s) => formatSpeed(s.downloadSpeed));
  const upload = useAppStore((s) => formatSpeed(s.uploadSpeed));
  return (
    <div className="speed-row">
      <div className="speed-item">
        <DownloadIcon size={18} />
        <span className="speed-label">Download</span>
        <LiveText className="speed-value" text={download} />
      </div>
      <span className="speed-divider" aria-hidden="true" />
      <div className="speed-item">
        <UploadIcon size={18} />
        <span className="speed-label">Upload</span>
        <LiveText className="speed-value" text={upload} />
      </div>
    </div>
  );
}

export function HomeScreen() {
  // The status's fields this screen shows, each on its own: the counters that move with every poll
  // of a connected tunnel redraw only the speed row, and the clock redraws itself.
  const state = useAppStore((s) => s.status.state);
  const profileId = useAppStore((s) => s.status.profile_id);
  const since = useAppStore((s) => s.status.since);
  const tunnelInterface = useAppStore((s) => s.status.interface);
  const publicIp = useAppStore((s) => s.status.public_ip);
  const publicLocation = useAppStore((s) => s.status.public_location);
  const isProtected = useAppStore((s) => s.status.protected);
  const statusError = useAppStore((s) => s.status.error);
  const reconnecting = useAppStore((s) => isReconnecting(s.status));
  const lost = useAppStore((s) => isConnectionLost(s.status));
  const listed = useAppStore((s) => s.servers);
  const serversError = useAppStore((s) => s.serversError);
  const profiles = useAppStore((s) => s.profiles);
  const settings = useAppStore((s) => s.settings);
  const busy = useAppStore((s) => s.busy);
  const connecting = useAppStore((s) => s.connecting);
  const disconnectRunning = useAppStore((s) => s.disconnecting);
  const askedProfileId = useAppStore((s) => s.connectingProfileId);
  const dnsProblem = useAppStore((s) => (s.settings?.dns_leak_protection ? s.dnsProblem : null));
  const elevating = useAppStore((s) => s.elevating);
  const refCatalog = useAppStore((s) => s.refCatalog);
  const recent = useAppStore((s) => s.recent);
  const toggleConnection = useAppStore((s) => s.toggleConnection);
  const cancelConnect = useAppStore((s) => s.cancelConnect);
  const connectTo = useAppStore((s) => s.connectTo);
  const connectServer = useAppStore((s) => s.connectServer);
  const toggleFavorite = useAppStore((s) => s.toggleFavorite);
  const loadRecent = useAppStore((s) => s.loadRecent);
  const loadServers = useAppStore((s) => s.loadServers);
  const refreshCatalog = useAppStore((s) => s.refreshCatalog);
  const measureLatencies = useAppStore((s) => s.measureLatencies);
  const [scheduleOpen, setScheduleOpen] = useState(false);

  const connected = state === 'connected';
  const servers = useMemo(() => withLiveRows(listed, connected), [listed, connected]);
  // A first connect; the engine bringing its tunnel back is no connect to cancel.
  const stateConnecting = state === 'connecting' && !reconnecting;
  const disconnecting = disconnectRunning || state === 'disconnecting';
  const inProgress = connecting || stateConnecting;
  const tunnelUp = connected || reconnecting || isSet(tunnelInterface);
  // A lost connection keeps its profile for the message only: its tunnel is gone.
  const activeProfile = lost ? null : (profiles.find((p) => p.id === profileId) ?? null);
  const addressText = publicIp ?? '—';
  // The address is protected; while the warning below says DNS is not, the pill claims no more.
  const protectedWord = dnsProblem ? 'IP protected' : 'Protected';
  const locationText = activeProfile ? profilePlace(activeProfile) : connected ? 'VPN' : 'Not connected';
  const scheduleText = settings
    ? scheduleSummary(settings.schedule_days, settings.schedule_time, settings.schedule_enabled)
    : null;

  // The profile being connected: the status's once a poll has seen the connect, before that the
  // one this window asked for.
  const connectingProfileId = stateConnecting || !isSet(askedProfileId) ? profileId : askedProfileId;
  const rowOfProfile = (id) => {
    const profile = isSet(id) ? profiles.find((p) => p.id === id) : undefined;
    if (!profile || !isSet(profile.server_id)) return null;
    return servers.find((row) => row.server_id === profile.server_id)?.id ?? null;
  };
  const connectingId = inProgress ? rowOfProfile(connectingProfileId) : null;
  // The row whose tunnel the engine is bringing back: not connected, and ended by its button.
  const reconnectingId = reconnecting ? rowOfProfile(profileId) : null;

  // Measured on showing and whenever the number of rows changes; the ref keeps a remount of the
  // same screen (strict mode) from asking twice.
  const measuredCount = useRef(null);
  useEffect(() => {
    if (measuredCount.current === servers.length) return;
    measuredCount.current = servers.length;
    if (servers.length > 0) measureLatencies();
  }, [servers.length, measureLatencies]);

  const onConnect = useCallback(
    (entry) => {
      if (entry.connected || (reconnectingId !== null && entry.id === reconnectingId)) toggleConnection();
      else if (inProgress) cancelConnect();
      else connectServer(entry);
    },
    [toggleConnection, cancelConnect, connectServer, inProgress, reconnectingId],
  );
  const onToggleFavorite = useCallback((entry) => toggleFavorite(entry), [toggleFavorite]);
  const closeSchedule = useCallback(() => setScheduleOpen(false), []);

  const main = mainButton({ elevating, busy, inProgress, disconnecting, tunnelUp });
  const MainIcon = inProgress || disconnecting ? ClockIcon : BoltIcon;
  const onMain = () => {
    if (main.action === 'cancel') cancelConnect();
    else if (main.action === 'toggle') toggleConnection();
  };

  return (
    <div className="page dashboard home-page">
      <section className="timer-card" aria-labelledby="home-timer-caption">
        <p className="timer-caption" id="home-timer-caption">
          Connection Time
        </p>
        <ConnectionClock since={since} />
        <p className={`timer-state state-${state}`} role="status">
          {stateLine({ state, elevating, disconnecting, reconnecting, lost })}
        </p>
        <div className="timer-meta">
          <span className="timer-meta-row">
            <MonitorIcon size={14} />
            IP: {addressText}
          </span>
          <span className="timer-meta-row">
            <PinIcon size={14} />
            Location: {publicLocation ?? locationText}
          </span>
        </div>
        {isProtected === true && (
          <p className="protected-pill" role="status">
            <ShieldIcon size={16} />
            {publicLocation ? `${protectedWord} · ${publicLocation}` : protectedWord}
          </p>
        )}
      </section>

      {statusError && (
        <div className="error-banner" role="alert">
          {statusError}
        </div>
      )}
      {dnsProblem && <DnsWarning text={dnsProblem} />}

      <div className="action-row">
        <button
          type="button"
          className={main.danger ? 'btn-primary action-main btn-disconnect' : 'btn-primary action-main'}
          disabled={main.disabled}
          aria-busy={inProgress || disconnecting || elevating || undefined}
          onClick={onMain}
        >
          <MainIcon size={18} />
          {main.label}
        </button>
        <button
          type="button"
          className="btn-secondary action-schedule"
          aria-haspopup="dialog"
          onClick={() => setScheduleOpen(true)}
        >
          <CalendarIcon size={16} />
          {scheduleText ? `Scheduled · ${scheduleText}` : 'Schedule'}
        </button>
      </div>

      <SpeedRow />

      {recent.length > 0 && (
        <section className="recent-section" aria-labelledby="home-recent-heading">
          <div className="recent-head">
            <h2 className="section-heading" id="home-recent-heading">
              Recently connected
            </h2>
            <button
              type="button"
              className="icon-button btn-icon"
              aria-label="Refresh recently connected"
              onClick={() => loadRecent()}
            >
              <RefreshIcon size={16} />
            </button>
          </div>
          <div className="recent-grid">
            {recent.map((entry) => (
              <RecentCard
                key={entry.profile_id}
                entry={entry}
                active={profileId === entry.profile_id && tunnelUp}
                reconnecting={reconnecting}
                busy={busy}
                onConnect={connectTo}
                onDisconnect={toggleConnection}
              />
            ))}
          </div>
        </section>
      )}

      <div className="location-head">
        <h2 className="section-heading">All Locations</h2>
        <button type="button" className="btn-pill" disabled={refCatalog} onClick={() => refreshCatalog()}>
          {refCatalog ? (
            <>
              <Spinner size={14} label="Refreshing" />
              Refreshing…
            </>
          ) : (
            <>
              <RefreshIcon size={14} />
              Refresh
            </>
          )}
        </button>
      </div>
      <LocationList
        servers={servers}
        busy={busy}
        connectingId={connectingId}
        reconnectingId={reconnectingId}
        loading={refCatalog}
        error={serversError}
        onRetry={loadServers}
        onConnect={onConnect}
        onToggleFavorite={onToggleFavorite}
      />

      {scheduleOpen && <ScheduleModal onClose={closeSchedule} />}

      {activeProfile && (
        <div className="active-server" aria-live="polite">
          <span className="active-server-label">Active server</span>
          <span className="active-server-name">{profilePlace(activeProfile)}</span>
        </div>
      )}
    </div>
  );
}
