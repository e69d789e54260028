// The in-app notifications: search, filter by kind, dismiss one, mark all read, clear all. The list
// itself is loaded by the store (at start, after connects and by the 30-second refresh).
import { memo, useId, useState } from 'react';
import { useAppStore } from '../store.js';
import { NOTIFICATION_KINDS, filterNotifications } from '../account.js';
import { formatRelativeTime } from '../format.js';
import { useNow } from '../clock.js';
import { LiveText, PageHeader, SearchBox } from '../components/widgets.jsx';
import { AlertIcon, CheckIcon, CloseIcon, FilterIcon, InfoIcon } from '../components/icons.jsx';

const capitalised = (text) => text.charAt(0).toUpperCase() + text.slice(1);

const BADGES = {
  error: ['notify-badge-error', AlertIcon],
  success: ['notify-badge-success', CheckIcon],
};

// `age` is the text of the notification's age, so a card redraws only when its own text moves.
export const NotificationCard = memo(function NotificationCard({ notification, age, onDismiss }) {
  const [badgeClass, Icon] = BADGES[notification.kind] ?? ['notify-badge-info', InfoIcon];
  return (
    <li className={notification.read ? 'notify-card is-read' : 'notify-card'}>
      <span className={`notify-badge ${badgeClass}`}>
        <Icon size={16} />
      </span>
      <div className="notify-body">
        <p className="notify-title">{notification.title}</p>
        <p className="notify-message">{notification.message}</p>
      </div>
      <LiveText className="notify-age" text={age} />
      <button
        type="button"
        className="notify-close"
        aria-label={`Dismiss notification: ${notification.title}`}
        onClick={() => onDismiss(notification.id)}
      >
        <CloseIcon />
      </button>
    </li>
  );
});

export function NotificationsScreen() {
  const notifications = useAppStore((s) => s.notifications);
  const markAllRead = useAppStore((s) => s.markAllRead);
  const clearNotifications = useAppStore((s) => s.clearNotifications);
  const dismissNotification = useAppStore((s) => s.dismissNotification);
  const [query, setQuery] = useState('');
  const [kind, setKind] = useState('all');
  const [panelOpen, setPanelOpen] = useState(false);
  const panelId = useId();
  const now = useNow(notifications.length > 0);

  const unread = notifications.filter((n) => !n.read).length;
  const shown = filterNotifications(notifications, kind, query);
  let note = null;
  if (shown.length === 0) {
    note = notifications.length === 0 ? 'No notifications yet.' : 'No notifications match these filters.';
  }

  return (
    <div className="page">
      <PageHeader
        title="Notifications"
        subtitle={unread > 0 ? `${unread} unread` : undefined}
        action={
          <div className="notify-actions">
            <button type="button" className="btn-pill" disabled={unread === 0} onClick={() => markAllRead()}>
              Mark all read
            </button>
            <button
              type="button"
              className="btn-pill btn-pill-link"
              disabled={notifications.length === 0}
              onClick={() => clearNotifications()}
            >
              Clear all
            </button>
          </div>
        }
      />
      <div className="notify-toolbar">
        <SearchBox value={query} onChange={setQuery} placeholder="Search notifications" label="Search notifications" />
        <button
          type="button"
          className="btn-pill btn-pill-icon"
          aria-expanded={panelOpen}
          aria-controls={panelId}
          onClick={() => setPanelOpen((open) => !open)}
        >
          <FilterIcon />
          {kind === 'all' ? 'Filter' : `Filter: ${kind}`}
        </button>
      </div>
      {panelOpen && (
        <div className="chip-group" role="group" aria-label="Filter by type" id={panelId}>
          {NOTIFICATION_KINDS.map((value) => (
            <button
              key={value}
              type="button"
              className="chip chip-toggle"
              aria-pressed={kind === value}
              onClick={() => {
                setKind(value);
                setPanelOpen(false);
              }}
            >
              {capitalised(value)}
            </button>
          ))}
        </div>
      )}
      <div className="notify-live" aria-live="polite">
        {note && <p className="empty-note">{note}</p>}
      </div>
      {shown.length > 0 && (
        <ul className="notify-list">
          {shown.map((n) => (
            <NotificationCard
              key={n.id}
              notification={n}
              age={formatRelativeTime(n.created_at, now)}
              onDismiss={dismissNotification}
            />
          ))}
        </ul>
      )}
    </div>
  );
}
