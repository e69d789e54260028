// The current connection, today's activity and the finished sessions. The duration moves every
// second on its own clock; the history is asked for each time the tab is shown.
import { useEffect, useRef } from 'react';
import { isReconnecting, useAppStore } from '../store.js';
import { formatBytes, formatClock, formatDuration, formatSessionStart, formatUsage } from '../format.js';
import { RefreshIcon } from '../components/icons.jsx';
import { KvRow, LiveText, PageHeader } from '../components/widgets.jsx';
import { useElapsedSeconds } from '../clock.js';
import { LoadError } from '../components/LoadError.jsx';
import '../styles/statistics.css';

const MODERATE_ABOVE = 104857600;
const HEAVY_ABOVE = 524288000;

export const sessionTotal = (entry) => (Number(entry.rx_bytes) || 0) + (Number(entry.tx_bytes) || 0);

export function usageClass(totalBytes) {
  if (totalBytes > HEAVY_ABOVE) return { text: 'Heavy usage', className: 'quality-heavy' };
  if (totalBytes > MODERATE_ABOVE) return { text: 'Moderate usage', className: 'quality-moderate' };
  return { text: 'Light usage', className: 'quality-light' };
}

export function peakSessionText(history) {
  const peak = history.reduce((max, entry) => Math.max(max, sessionTotal(entry)), 0);
  // The same unit and precision as the session rows, so one session reads the same in both.
  return peak > 0 ? formatUsage(peak) : '—';
}

const stateText = (state, reconnecting) => {
  if (state === 'connected') return 'Connected';
  if (reconnecting) return 'Reconnecting';
  return state === 'connecting' ? 'Connecting' : 'Disconnected';
};

function SessionRow({ entry }) {
  const total = sessionTotal(entry);
  const usage = usageClass(total);
  return (
    <li className="session-row">
      <div className="session-main">
        <span className="session-start">{formatSessionStart(entry.started_at)}</span>
        <span className="session-server">
          {entry.country_code ? `${entry.server}, ${entry.country_code}` : entry.server}
        </span>
        <span className="session-meta">
          {(entry.protocol ?? '').toUpperCase()} · <span className={usage.className}>{usage.text}</span>
        </span>
      </div>
      <div className="session-figures">
        <span className="session-duration">{formatDuration(entry.seconds)}</span>
        <span className="session-bytes">{formatUsage(total)}</span>
      </div>
    </li>
  );
}

export function StatisticsScreen() {
  const state = useAppStore((s) => s.status.state);
  const since = useAppStore((s) => s.status.since);
  const rx = useAppStore((s) => s.status.rx_bytes);
  const tx = useAppStore((s) => s.status.tx_bytes);
  const protocol = useAppStore((s) => s.status.protocol);
  const reconnecting = useAppStore((s) => isReconnecting(s.status));
  const history = useAppStore((s) => s.history);
  const historyError = useAppStore((s) => s.historyError);
  const usage = useAppStore((s) => s.usage);
  const refreshHistory = useAppStore((s) => s.refreshHistory);
  const refreshStatus = useAppStore((s) => s.refreshStatus);

  // Once per showing, also when strict mode mounts the screen twice.
  const asked = useRef(false);
  useEffect(() => {
    if (asked.current) return;
    asked.current = true;
    refreshHistory();
  }, [refreshHistory]);

  // The session goes on while its engine brings the tunnel back: its duration does not break.
  const inSession = state === 'connected' || reconnecting;
  const seconds = useElapsedSeconds(since);

  return (
    <div className="page statistics-page">
      <PageHeader
        title="Statistics"
        action={
          <button
            type="button"
            className="icon-button"
            aria-label="Refresh statistics"
            onClick={() => {
              refreshStatus();
              refreshHistory();
            }}
          >
            <RefreshIcon size={18} />
          </button>
        }
      />

      <section className="panel" aria-labelledby="stats-current">
        <h3 className="panel-title" id="stats-current">
          Current Status
        </h3>
        <div className="kv-row">
          <span className="stats-state">
            <span className={`status-dot ${state}`} aria-hidden="true" />
            {stateText(state, reconnecting)}
          </span>
          <span className="kv-value">{protocol ? protocol.toUpperCase() : '—'}</span>
        </div>
        {inSession && (
          <>
            <KvRow label="Session duration" valueClass="stats-figure">
              <LiveText text={formatClock(seconds)} />
            </KvRow>
            <KvRow label="Received / Sent" valueClass="stats-figure">
              <LiveText text={`${formatBytes(rx)} / ${formatBytes(tx)}`} />
            </KvRow>
          </>
        )}
      </section>

      <section className="panel" aria-labelledby="stats-today">
        <h3 className="panel-title" id="stats-today">
          Today&apos;s Activity
        </h3>
        <KvRow label="Connections today" valueClass="big-value">
          {usage?.connection_count ?? 0}
        </KvRow>
        <KvRow label="Data today" valueClass="big-value">
          {formatUsage(usage?.today_bytes ?? 0)}
        </KvRow>
        <KvRow label="Peak session" valueClass="big-value">
          {peakSessionText(history)}
        </KvRow>
      </section>

      <section className="panel" aria-labelledby="stats-sessions">
        <h3 className="panel-title" id="stats-sessions">
          Recent Sessions
        </h3>
        {history.length === 0 && historyError ? (
          <LoadError message={historyError} onRetry={refreshHistory} />
        ) : history.length === 0 ? (
          <p className="empty-note">Session history appears here after your first connection ends.</p>
        ) : (
          <ul className="session-list">
            {history.map((entry) => (
              <SessionRow key={entry.id} entry={entry} />
            ))}
          </ul>
        )}
      </section>
    </div>
  );
}
