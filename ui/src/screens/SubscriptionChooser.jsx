// Shown after sign-in while the account has more than one usable subscription and none was chosen.
import { useState } from 'react';
import { useAppStore } from '../store.js';
import { PageHeader, Spinner } from '../components/widgets.jsx';
import { daysRemainingText, formatDate, isSubscriptionActive, EM_DASH } from '../format.js';

export function SubscriptionChooser() {
  const session = useAppStore((s) => s.session);
  const settings = useAppStore((s) => s.settings);
  const chooseSubscription = useAppStore((s) => s.chooseSubscription);
  const [inFlight, setInFlight] = useState(null);
  const subscriptions = session.subscriptions ?? [];
  const selected = settings?.selected_subscription ?? null;

  const choose = async (id) => {
    setInFlight(id);
    try {
      await chooseSubscription(id);
    } finally {
      setInFlight(null);
    }
  };

  return (
    <div className="page subscription-page">
      <PageHeader
        title="Choose a subscription"
        subtitle="Your account has more than one VPN package. Pick the one to use."
      />
      {subscriptions.length === 0 ? (
        <p className="empty-note">
          <Spinner size={18} label="Loading subscriptions" /> Loading your subscriptions…
        </p>
      ) : (
        <div className="subscription-list">
          {subscriptions.map((sub) => {
            const usable = isSubscriptionActive(sub);
            const current = selected !== null && selected === sub.id;
            const mine = inFlight === sub.id;
            const remaining = daysRemainingText(sub);
            let label;
            if (mine) label = <Spinner size={16} label="Selecting" />;
            else if (current) label = 'Selected';
            else if (usable) label = remaining ? `Select This Subscription (${remaining})` : 'Select This Subscription';
            else if (sub.suspended) label = 'Suspended';
            else label = 'Not available';
            const classes = ['panel', 'subscription-card'];
            if (current) classes.push('is-current');
            if (!usable) classes.push('is-disabled');
            return (
              <section key={sub.id} className={classes.join(' ')}>
                <div className="subscription-head">
                  <div>
                    <h2 className="subscription-name">{sub.package_name || 'VPN'}</h2>
                    <p className="subtle">{sub.username || sub.order_no}</p>
                  </div>
                  <span className={usable ? 'pill pill-live' : 'pill pill-muted'}>
                    {usable ? 'Active' : sub.status_label}
                  </span>
                </div>
                <dl className="subscription-details">
                  <div className="kv-row">
                    <dt className="kv-label">Username</dt>
                    <dd className="kv-value">{sub.username || EM_DASH}</dd>
                  </div>
                  <div className="kv-row">
                    <dt className="kv-label">Expiry Date</dt>
                    <dd className="kv-value">{formatDate(sub.expires_at)}</dd>
                  </div>
                  <div className="kv-row">
                    <dt className="kv-label">Package Type</dt>
                    <dd className="kv-value">{sub.billing_cycle_label || EM_DASH}</dd>
                  </div>
                </dl>
                <button
                  type="button"
                  className="btn-primary subscription-select"
                  disabled={!usable || inFlight !== null || current}
                  aria-busy={mine}
                  onClick={() => choose(sub.id)}
                >
                  {label}
                </button>
              </section>
            );
          })}
        </div>
      )}
    </div>
  );
}
