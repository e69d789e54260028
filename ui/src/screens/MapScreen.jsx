// Every location of the catalogue as a pin on the world drawing, with zoom and pan, a banner that
// tells whether a mapped location is connected, and a panel listing the servers of the chosen pin.
// Selection and view live here and start afresh each time the tab is shown.
import { useEffect, useMemo, useRef, useState } from 'react';
import { isReconnecting, useAppStore, withLiveRows } from '../store.js';
import { countryName, flagUrl } from '../format.js';
import { OptionalPicture, Spinner } from '../components/widgets.jsx';
import { LoadError } from '../components/LoadError.jsx';
import { LatencyBadge, connectLabel } from './LocationList.jsx';
import worldUrl from '../assets/world.svg';
import {
  BUTTON_ZOOM_STEP,
  INITIAL_VIEW,
  MAX_ZOOM,
  MIN_ZOOM,
  WHEEL_ZOOM_STEP,
  buildPins,
  clampMapView,
  pinLabel,
  viewShowing,
  zoomedAround,
  zoomedBy,
} from './mapPlaces.js';
import '../styles/map.css';

const isSet = (value) => value !== null && value !== undefined;
const rowPlace = (row) => row.city || row.host;

// The connecting row's button stays usable while the connect holds the others: it cancels.
function RowButton({ row, label, danger, busy, connecting, onPress }) {
  return (
    <button
      type="button"
      className={danger ? 'btn-small btn-small-danger' : 'btn-small'}
      disabled={(busy && !connecting) || !row.imported}
      aria-busy={connecting || undefined}
      onClick={() => onPress(row)}
    >
      {label}
    </button>
  );
}

const keepUnscrolled = (event) => {
  event.currentTarget.scrollTop = 0;
  event.currentTarget.scrollLeft = 0;
};

const rowLabel = (row, connecting, reconnecting) =>
  connectLabel({ connecting, connected: row.connected || reconnecting, available: row.imported });

// The banner tells of the tunnel's row while it is up or its engine brings it back (which the
// banner's button ends as well), else of the chosen pin.
function Banner({
  connectedRow,
  reconnectingRow,
  selectedPin,
  publicIp,
  publicLocation,
  busy,
  disconnecting,
  isConnecting,
  onRow,
  onDisconnect,
}) {
  const first = selectedPin?.servers[0] ?? null;
  const liveRow = connectedRow ?? reconnectingRow;
  let country = '—';
  let location = '—';
  if (liveRow) {
    country = countryName(liveRow.country_code);
    location = (connectedRow && publicLocation) || rowPlace(liveRow) || '—';
  } else if (selectedPin) {
    country = countryName(selectedPin.countryCode);
    location = rowPlace(first) || '—';
  }
  const fields = [
    ['IP', connectedRow ? (publicIp ?? '—') : '—'],
    ['Country', country],
    ['Location', location],
  ];
  let action;
  if (disconnecting) {
    action = (
      <button type="button" className="btn-small" disabled aria-busy="true">
        Disconnecting…
      </button>
    );
  } else if (liveRow) {
    action = (
      <button type="button" className="btn-small btn-small-danger" disabled={busy} onClick={onDisconnect}>
        Disconnect
      </button>
    );
  } else if (first) {
    const connecting = isConnecting(first);
    action = (
      <RowButton
        row={first}
        label={connecting ? 'Cancel' : 'Quick connect'}
        busy={busy}
        connecting={connecting}
        onPress={onRow}
      />
    );
  } else {
    action = <span className="map-hint">Tap a pin</span>;
  }
  let banner = ['map-banner', 'status-dot unprotected', 'Not connected'];
  if (connectedRow) banner = ['map-banner is-connected', 'status-dot protected', 'Connected'];
  else if (reconnectingRow) banner = ['map-banner is-reconnecting', 'status-dot pending', 'Reconnecting…'];
  const [bannerClass, dotClass, stateText] = banner;
  return (
    <div className={bannerClass}>
      <div className="map-banner-info">
        <p className="map-banner-state">
          <span className={dotClass} aria-hidden="true" />
          {disconnecting ? 'Disconnecting…' : stateText}
        </p>
        <dl className="map-banner-fields">
          {fields.map(([caption, value]) => (
            <div className="map-field" key={caption}>
              <dt>{caption}</dt>
              <dd>{value}</dd>
            </div>
          ))}
        </dl>
      </div>
      <div className="map-banner-action">{action}</div>
    </div>
  );
}

function SidePanel({ pin, busy, isConnecting, isReconnectingRow, onRow, onClose }) {
  if (!pin) {
    return (
      <section className="map-panel" aria-live="polite" aria-label="City selection">
        <p className="map-panel-hint">
          Use the +/− controls to zoom, drag to pan when zoomed in. Tap a pin to see its servers and connect from the
          banner above.
        </p>
      </section>
    );
  }
  const country = countryName(pin.countryCode);
  const flag = flagUrl(pin.countryCode);
  return (
    <section className="map-panel" aria-live="polite" aria-label={`${pin.city || 'City'} servers`}>
      <div className="map-panel-head">
        {flag && <OptionalPicture className="map-panel-flag" src={flag} width={30} height={21} />}
        <div className="map-panel-title">
          <h2>{pin.city || country}</h2>
          {pin.city && <p className="map-panel-subtitle">{country}</p>}
        </div>
        <button type="button" className="btn-pill" onClick={onClose}>
          Close
        </button>
      </div>
      <ul className="map-server-list">
        {pin.servers.map((row) => {
          const connecting = isConnecting(row);
          const reconnecting = !connecting && isReconnectingRow(row);
          return (
            <li className="map-server" key={row.id}>
              <span className="map-server-name">
                {rowPlace(row)}
                {row.connected && <span className="pill pill-live">Connected</span>}
                {reconnecting && <span className="pill pill-pending">Reconnecting</span>}
              </span>
              <LatencyBadge ms={row.latency_ms} />
              <RowButton
                row={row}
                label={rowLabel(row, connecting, reconnecting)}
                danger={row.connected || reconnecting}
                busy={busy}
                connecting={connecting}
                onPress={onRow}
              />
            </li>
          );
        })}
      </ul>
    </section>
  );
}

export function MapScreen() {
  const listed = useAppStore((s) => s.servers);
  const serversError = useAppStore((s) => s.serversError);
  const profiles = useAppStore((s) => s.profiles);
  const state = useAppStore((s) => s.status.state);
  const profileId = useAppStore((s) => s.status.profile_id);
  const publicIp = useAppStore((s) => s.status.public_ip);
  const publicLocation = useAppStore((s) => s.status.public_location);
  const reconnecting = useAppStore((s) => isReconnecting(s.status));
  const busy = useAppStore((s) => s.busy);
  const connecting = useAppStore((s) => s.connecting);
  const disconnectRunning = useAppStore((s) => s.disconnecting);
  const askedProfileId = useAppStore((s) => s.connectingProfileId);
  const connectServer = useAppStore((s) => s.connectServer);
  const toggleConnection = useAppStore((s) => s.toggleConnection);
  const cancelConnect = useAppStore((s) => s.cancelConnect);
  const loadServers = useAppStore((s) => s.loadServers);

  const [selectedKey, setSelectedKey] = useState(null);
  const [view, setView] = useState(INITIAL_VIEW);
  const [dragging, setDragging] = useState(false);
  const drag = useRef(null);
  const canvasRef = useRef(null);

  const servers = useMemo(() => withLiveRows(listed, state === 'connected'), [listed, state]);
  const disconnecting = disconnectRunning || state === 'disconnecting';
  const pins = useMemo(() => buildPins(servers), [servers]);
  // A first connect, not the engine bringing its tunnel back.
  const stateConnecting = state === 'connecting' && !reconnecting;
  const selectedPin = pins.find((pin) => pin.key === selectedKey) ?? null;

  const profile = isSet(profileId) ? profiles.find((p) => p.id === profileId) : undefined;
  const profileServerId = profile && isSet(profile.server_id) ? profile.server_id : null;
  const connectedRow = useMemo(
    () =>
      state === 'connected' && profileServerId !== null
        ? (servers.find((row) => row.server_id === profileServerId) ?? null)
        : null,
    [state, profileServerId, servers],
  );
  const reconnectingServerId = reconnecting ? profileServerId : null;
  const isReconnectingRow = (row) => reconnectingServerId !== null && row.server_id === reconnectingServerId;
  // Before a poll has seen a connect started here, the profile it asked for is the one connecting.
  const asked = !stateConnecting && isSet(askedProfileId) ? profiles.find((p) => p.id === askedProfileId) : undefined;
  const connectingProfileServerId = asked ? (asked.server_id ?? null) : profileServerId;
  const connectingServerId = connecting || stateConnecting ? connectingProfileServerId : null;
  const isConnecting = (row) => connectingServerId !== null && row.server_id === connectingServerId;
  const reconnectingRow = useMemo(
    () => (reconnectingServerId !== null ? (servers.find((row) => row.server_id === reconnectingServerId) ?? null) : null),
    [reconnectingServerId, servers],
  );

  const onRow = (row) => {
    if (isConnecting(row)) cancelConnect();
    else if (row.connected || isReconnectingRow(row)) toggleConnection();
    else connectServer(row);
  };

  const hasServers = servers.length > 0;
  // Ctrl or Meta with the wheel zooms around the pointer; the page must not scroll then, which a
  // passive listener could not prevent.
  useEffect(() => {
    const canvas = canvasRef.current;
    if (!canvas) return undefined;
    const onWheel = (event) => {
      if (!event.ctrlKey && !event.metaKey) return;
      event.preventDefault();
      const rect = canvas.getBoundingClientRect();
      const a = ((event.clientX - rect.left) / rect.width) * 100;
      const b = ((event.clientY - rect.top) / rect.height) * 100;
      const factor = event.deltaY < 0 ? WHEEL_ZOOM_STEP : 1 / WHEEL_ZOOM_STEP;
      setView((current) => zoomedAround(current, factor, a, b));
    };
    canvas.addEventListener('wheel', onWheel, { passive: false });
    return () => canvas.removeEventListener('wheel', onWheel);
  }, [hasServers]);

  const endDrag = () => {
    drag.current = null;
    setDragging(false);
  };
  const pointer = {
    onPointerDown(event) {
      if (view.zoom <= 1 || event.target.closest('.map-pin')) return;
      event.currentTarget.setPointerCapture?.(event.pointerId);
      drag.current = { x: event.clientX, y: event.clientY, view };
      setDragging(true);
    },
    onPointerMove(event) {
      const start = drag.current;
      if (!start) return;
      const rect = event.currentTarget.getBoundingClientRect();
      setView(
        clampMapView({
          zoom: start.view.zoom,
          x: start.view.x + ((event.clientX - start.x) / rect.width) * 100,
          y: start.view.y + ((event.clientY - start.y) / rect.height) * 100,
        }),
      );
    },
    onPointerUp: endDrag,
    onPointerCancel: endDrag,
  };

  if (!hasServers) {
    return (
      <div className="page map-page">
        {serversError ? (
          <LoadError message={serversError} onRetry={loadServers} />
        ) : (
          <p className="empty-note">
            <Spinner size={18} label="Loading locations" />
            Loading your locations…
          </p>
        )}
      </div>
    );
  }

  const canvasClasses = ['map-canvas'];
  if (view.zoom > 1) canvasClasses.push('is-zoomable');
  if (dragging) canvasClasses.push('is-dragging');
  const atStart = view.zoom === INITIAL_VIEW.zoom && view.x === 0 && view.y === 0;

  return (
    <div className="page map-page">
      <Banner
        connectedRow={connectedRow}
        reconnectingRow={connecting ? null : reconnectingRow}
        selectedPin={selectedPin}
        publicIp={publicIp}
        publicLocation={publicLocation}
        busy={busy}
        disconnecting={disconnecting}
        isConnecting={isConnecting}
        onRow={onRow}
        onDisconnect={() => toggleConnection()}
      />
      <div className="map-body">
        {/* Focus on a pin outside the zoomed frame would scroll the frame, and the zoom buttons
            with it: the frame never scrolls, the view pans to the pin instead. */}
        <div className="map-frame" onScroll={keepUnscrolled}>
          <div
            className={canvasClasses.join(' ')}
            role="group"
            aria-label="World map of available cities"
            ref={canvasRef}
            {...pointer}
          >
            <div
              className="map-layer"
              style={{ transform: `translate(${view.x}%, ${view.y}%) scale(${view.zoom})`, '--map-zoom': view.zoom }}
            >
              <img className="map-image" src={worldUrl} alt="" draggable={false} />
              {pins.map((pin) => {
                const label = pinLabel(pin);
                const selected = pin.key === selectedKey;
                const classes = ['map-pin'];
                const pinReconnecting = pin.servers.some(isReconnectingRow);
                if (pin.connected) classes.push('is-connected');
                if (pinReconnecting) classes.push('is-reconnecting');
                if (selected) classes.push('is-active');
                return (
                  <button
                    key={pin.key}
                    type="button"
                    className={classes.join(' ')}
                    style={{ left: `${pin.left}%`, top: `${pin.top}%` }}
                    aria-label={
                      pin.connected ? `${label}, connected` : pinReconnecting ? `${label}, reconnecting` : label
                    }
                    aria-pressed={selected}
                    title={label}
                    onClick={() => setSelectedKey(selected ? null : pin.key)}
                    onFocus={() => setView((v) => viewShowing(v, pin.left, pin.top))}
                  >
                    <span className="map-pin-head" aria-hidden="true" />
                    <span className="map-pin-tip" aria-hidden="true" />
                  </button>
                );
              })}
            </div>
          </div>
          <div className="map-controls">
            <button
              type="button"
              className="map-control"
              aria-label="Zoom in"
              disabled={view.zoom >= MAX_ZOOM}
              onClick={() => setView((v) => zoomedBy(v, BUTTON_ZOOM_STEP))}
            >
              +
            </button>
            <button
              type="button"
              className="map-control"
              aria-label="Zoom out"
              disabled={view.zoom <= MIN_ZOOM}
              onClick={() => setView((v) => zoomedBy(v, 1 / BUTTON_ZOOM_STEP))}
            >
              −
            </button>
            <button
              type="button"
              className="map-control"
              aria-label="Reset map"
              disabled={atStart}
              onClick={() => setView(INITIAL_VIEW)}
            >
              ⤢
            </button>
          </div>
        </div>
        <SidePanel
          pin={selectedPin}
          busy={busy}
          isConnecting={isConnecting}
          isReconnectingRow={isReconnectingRow}
          onRow={onRow}
          onClose={() => setSelectedKey(null)}
        />
      </div>
      <section className="sr-only" aria-label="Cities as a list">
        {pins.map((pin) => (
          <button key={pin.key} type="button" onClick={() => setSelectedKey(pin.key)}>
            {pinLabel(pin)}
          </button>
        ))}
      </section>
    </div>
  );
}
