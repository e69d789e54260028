// Who is signed in, the main subscription, the traffic totals, and the two account dialogs.
import { useEffect, useState } from 'react';
import { useAppStore } from '../store.js';
import { displayEmail, displayName, formatMoney, mainSubscription } from '../account.js';
import { EM_DASH, daysUntil, formatDate, formatUsage } from '../format.js';
import { KvRow, Modal, PageHeader, Spinner } from '../components/widgets.jsx';
import { LoadError } from '../components/LoadError.jsx';
import { RefreshIcon, UserIcon } from '../components/icons.jsx';
import { DialogFooter, ErrorText, NewPasswordDialog, TextField, useRequest } from './AccountFields.jsx';

export const PROFILE_FIELDS = [
  { key: 'first_name', label: 'First name', autoComplete: 'given-name' },
  { key: 'last_name', label: 'Last name', autoComplete: 'family-name' },
  { key: 'phone', label: 'Phone', autoComplete: 'tel', type: 'tel' },
  // Plain text in the service's own form: the web view's date field would follow the system's
  // locale, not the 24-hour, day-first forms the rest of the window uses.
  { key: 'dob', label: 'Date of birth', placeholder: 'YYYY-MM-DD', inputMode: 'numeric' },
  { key: 'address', label: 'Address', autoComplete: 'street-address', span: true },
  { key: 'city', label: 'City', autoComplete: 'address-level2' },
  { key: 'postal_code', label: 'Postal code', autoComplete: 'postal-code' },
  { key: 'country', label: 'Country', autoComplete: 'country-name' },
];

const startValues = (profile) => Object.fromEntries(PROFILE_FIELDS.map(({ key }) => [key, profile?.[key] ?? '']));

export function EditProfileModal({ start, onClose }) {
  const busy = useAppStore((s) => s.busy);
  const saveProfile = useAppStore((s) => s.saveProfile);
  const [form, setForm] = useState(start);
  // The store's busy flag guards this one: another operation holding it also holds the save.
  const { error, submit } = useRequest(async () => {
    await saveProfile({ ...form });
    onClose();
  });

  return (
    <Modal
      title="Edit profile"
      description="These details appear on your invoices."
      size="large"
      onClose={onClose}
      footer={
        <DialogFooter
          onClose={onClose}
          label="Save changes"
          runningLabel="Saving…"
          running={busy}
          disabled={busy}
          onSubmit={submit}
        />
      }
    >
      <div className="form-grid">
        {PROFILE_FIELDS.map(({ key, label, autoComplete, type, span, placeholder, inputMode }) => (
          <TextField
            key={key}
            id={`profile-${key}`}
            label={label}
            type={type}
            autoComplete={autoComplete}
            placeholder={placeholder}
            inputMode={inputMode}
            className={span ? 'form-span' : undefined}
            value={form[key]}
            onChange={(value) => setForm((f) => ({ ...f, [key]: value }))}
          />
        ))}
      </div>
      <ErrorText error={error} />
    </Modal>
  );
}

export function ChangePasswordModal({ onClose }) {
  const changePassword = useAppStore((s) => s.changePassword);
  const [current, setCurrent] = useState('');

  return (
    <NewPasswordDialog
      title="Change account password"
      description="Your other sessions will be signed out."
      submitLabel="Change password"
      idPrefix="account"
      confirmLabel="Confirm new password"
      ready={current !== ''}
      onSave={(password, confirmation) => changePassword(current, password, confirmation)}
      onClose={onClose}
    >
      <TextField
        id="account-current-password"
        label="Current password"
        type="password"
        autoComplete="current-password"
        value={current}
        onChange={setCurrent}
      />
    </NewPasswordDialog>
  );
}

export function ProfileScreen() {
  const session = useAppStore((s) => s.session);
  const usage = useAppStore((s) => s.usage);
  const refreshHistory = useAppStore((s) => s.refreshHistory);
  const refreshAccount = useAppStore((s) => s.refreshAccount);
  const accountLoading = useAppStore((s) => s.accountLoading);
  const accountError = useAppStore((s) => s.accountError);
  const checkAccount = useAppStore((s) => s.checkAccount);
  const pushRoute = useAppStore((s) => s.pushRoute);
  const [dialog, setDialog] = useState(null);
  const signedIn = session.signed_in;

  useEffect(() => {
    if (signedIn) refreshHistory();
  }, [signedIn, refreshHistory]);

  const main = mainSubscription(session);
  const days = main ? daysUntil(main.expires_at) : null;
  const active = main?.status === 1;

  return (
    <div className="page profile-page">
      <PageHeader
        title="Profile"
        action={
          <button type="button" className="icon-button" aria-label="Refresh profile" onClick={() => refreshAccount()}>
            <RefreshIcon />
          </button>
        }
      />
      <section className="profile-hero">
        <span className="avatar">
          <UserIcon size={44} />
        </span>
        <p className="profile-name">{displayName(session)}</p>
        <p className="profile-email">{displayEmail(session)}</p>
        <div className="profile-actions">
          <button type="button" className="btn-outline" onClick={() => setDialog('edit')}>
            Edit profile
          </button>
          <button type="button" className="btn-outline" onClick={() => setDialog('password')}>
            Change password
          </button>
        </div>
      </section>
      <div className="profile-panels">
        <section className="panel" aria-labelledby="profile-subscription">
          <h2 className="section-heading" id="profile-subscription">
            Subscription Details
          </h2>
          {/* The stored sign-in shows the window; the subscription waits on the service. */}
          {!main && accountLoading ? (
            <p className="empty-note">
              <Spinner size={16} label="Loading" />
              Loading your subscription…
            </p>
          ) : !main && accountError ? (
            <LoadError message={accountError} onRetry={checkAccount} />
          ) : (
            <div className="kv-list">
              <KvRow label="Package">{main ? main.package_name : 'VPN'}</KvRow>
              <KvRow label="Status" valueClass={active ? 'value-success' : 'value-danger'}>
                {main ? main.status_label : 'Inactive'}
              </KvRow>
              <KvRow label="VPN username">{main?.username || EM_DASH}</KvRow>
              <KvRow label="Expires">
                {formatDate(main?.expires_at)}
                {days !== null && <span className="subtle">{` · ${days} ${days === 1 ? 'day' : 'days'}`}</span>}
              </KvRow>
              <KvRow label="Amount">{main ? formatMoney(main.amount, main.currency_symbol) : EM_DASH}</KvRow>
              <KvRow label="Billing">{main?.billing_cycle_label || EM_DASH}</KvRow>
            </div>
          )}
          <button type="button" className="link-inline" onClick={() => pushRoute({ name: 'invoices' })}>
            View invoices
          </button>
        </section>
        <section className="panel" aria-labelledby="profile-usage">
          <h2 className="section-heading" id="profile-usage">
            Data Usage
          </h2>
          <div className="kv-list">
            <KvRow label="Today">{formatUsage(usage?.today_bytes ?? 0)}</KvRow>
            <KvRow label="Last 7 days">{formatUsage(usage?.week_bytes ?? 0)}</KvRow>
            <KvRow label="This month">{formatUsage(usage?.month_bytes ?? 0)}</KvRow>
          </div>
        </section>
      </div>
      {dialog === 'edit' && <EditProfileModal start={startValues(session.profile)} onClose={() => setDialog(null)} />}
      {dialog === 'password' && <ChangePasswordModal onClose={() => setDialog(null)} />}
    </div>
  );
}
