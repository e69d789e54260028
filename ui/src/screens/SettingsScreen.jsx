// The user's settings (each control saves at once), the test tone, the account links and dialogs,
// sign-out and what the application says about itself.
import { useEffect, useState } from 'react';
import { useAppStore } from '../store.js';
import { errorText, openUrl } from '../bridge.js';
import { mainSubscription } from '../account.js';
import { EM_DASH, scheduleSummary } from '../format.js';
import { PRODUCT_NAME, WEBSITE } from '../config.js';
import { playTestTone } from '../sound.js';
import { DnsWarning, KvRow, Modal, PageHeader, ToggleSwitch } from '../components/widgets.jsx';
import { LoadError } from '../components/LoadError.jsx';
import { AppIcon } from '../components/brand.jsx';
import {
  CalendarIcon,
  ChatIcon,
  ChevronRightIcon,
  DocumentIcon,
  LockIcon,
  SignOutIcon,
  VolumeHighIcon,
  VolumeLowIcon,
} from '../components/icons.jsx';
import { DialogFooter, ErrorText, NewPasswordDialog, TextField, useRequest } from './AccountFields.jsx';
import { ScheduleModal } from './ScheduleModal.jsx';

export const CANCEL_WORD = 'CANCEL';

export function ChangeVpnPasswordModal({ subscriptionId, onClose }) {
  const changeVpnPassword = useAppStore((s) => s.changeVpnPassword);

  return (
    <NewPasswordDialog
      title="Change VPN password"
      description="Used for your OpenVPN connections. If you are connected, reconnect afterwards."
      submitLabel="Update password"
      idPrefix="vpn"
      confirmLabel="Confirm password"
      onSave={(password, confirmation) => changeVpnPassword(subscriptionId, password, confirmation)}
      onClose={onClose}
    />
  );
}

export function CancelSubscriptionModal({ subscriptionId, onClose }) {
  const cancelSubscription = useAppStore((s) => s.cancelSubscription);
  const [typed, setTyped] = useState('');
  const { error, running, submit } = useRequest(async () => {
    await cancelSubscription(subscriptionId);
    onClose();
  });

  return (
    <Modal
      title="Cancel subscription"
      description="Your VPN stays active until the current period ends. This cannot be undone from the app."
      size="small"
      onClose={onClose}
      footer={
        <DialogFooter
          danger
          onClose={onClose}
          closeLabel="Keep subscription"
          label="Request cancellation"
          runningLabel="Submitting…"
          running={running}
          disabled={running || typed !== CANCEL_WORD}
          onSubmit={submit}
        />
      }
    >
      <div className="form-stack">
        <TextField
          id="cancel-confirmation"
          label={`Type ${CANCEL_WORD} to confirm`}
          autoComplete="off"
          value={typed}
          onChange={setTyped}
        />
        <ErrorText error={error} />
      </div>
    </Modal>
  );
}

function SettingRow({ title, icon, description, children }) {
  return (
    <div className="setting-row">
      <div className="setting-text">
        <p className="setting-title">
          {icon}
          {title}
        </p>
        <p className="setting-description">{description}</p>
      </div>
      <div className="setting-control">{children}</div>
    </div>
  );
}

function LinkRow({ icon, children, onClick, danger = false }) {
  return (
    <button type="button" className={danger ? 'link-row link-danger' : 'link-row'} onClick={onClick}>
      {icon}
      <span className="link-row-text">{children}</span>
      <ChevronRightIcon />
    </button>
  );
}

function SettingsPanel({ id, title, children }) {
  return (
    <section className="panel setting-panel" aria-labelledby={id}>
      <h3 className="section-heading" id={id}>
        {title}
      </h3>
      {children}
    </section>
  );
}

// The start-up read of the settings failed when the shell shows without them: read them again,
// and offer a retry while that fails too.
function SettingsLoading() {
  const loadSettings = useAppStore((s) => s.loadSettings);
  const [error, setError] = useState(null);
  const [attempt, setAttempt] = useState(0);

  useEffect(() => {
    let current = true;
    setError(null);
    loadSettings().catch((err) => {
      if (current) setError(errorText(err));
    });
    return () => {
      current = false;
    };
  }, [loadSettings, attempt]);

  if (!error) return <p className="empty-note">Loading settings…</p>;
  return <LoadError message={`Could not load your settings. ${error}`} onRetry={() => setAttempt((n) => n + 1)} />;
}

export function SettingsScreen() {
  const settings = useAppStore((s) => s.settings);
  const dnsProblem = useAppStore((s) => s.dnsProblem);
  const session = useAppStore((s) => s.session);
  const appInfo = useAppStore((s) => s.appInfo);
  const saveSettings = useAppStore((s) => s.saveSettings);
  const pushRoute = useAppStore((s) => s.pushRoute);
  const signOut = useAppStore((s) => s.signOut);
  const [dialog, setDialog] = useState(null);
  const closeDialog = () => setDialog(null);

  if (!settings) {
    return (
      <div className="page settings-page">
        <PageHeader title="Settings" />
        <SettingsLoading />
      </div>
    );
  }

  const main = mainSubscription(session);
  const volume = Math.round((Number(settings.volume) || 0) * 100);
  const website = appInfo?.website || WEBSITE;
  const toggle = (key, label) => (
    <ToggleSwitch on={Boolean(settings[key])} label={label} onChange={(on) => saveSettings({ [key]: on })} />
  );

  return (
    <div className="page settings-page">
      <PageHeader title="Settings" />

      <SettingsPanel id="settings-vpn" title="VPN Configuration">
        <SettingRow title="Auto-Connect on Launch" description="Connect as soon as the app starts">
          {toggle('auto_connect', 'Auto-connect on launch')}
        </SettingRow>
        <SettingRow title="Connect on System Startup" description="Start the app and VPN when you log in">
          {toggle('connect_on_boot', 'Connect on system startup')}
        </SettingRow>
        <SettingRow title="VPN Protocol" description="OpenVPN with 256-bit AES encryption">
          <span className="setting-value">OpenVPN</span>
        </SettingRow>
        <SettingRow title="DNS Leak Protection" description="Force DNS queries through the tunnel">
          {toggle('dns_leak_protection', 'DNS leak protection')}
        </SettingRow>
        {dnsProblem && <DnsWarning text={dnsProblem} />}
        <SettingRow
          title="IP Protection Check"
          description="Confirms your public IP changes when connected. Needs server support."
        >
          {toggle('ip_check_enabled', 'IP protection check')}
        </SettingRow>
        <SettingRow
          title="Scheduled Connect"
          icon={<CalendarIcon />}
          description={
            scheduleSummary(settings.schedule_days, settings.schedule_time, settings.schedule_enabled) ??
            'Connect automatically at a set time'
          }
        >
          <button type="button" className="btn-outline" aria-haspopup="dialog" onClick={() => setDialog('schedule')}>
            Configure
          </button>
        </SettingRow>
      </SettingsPanel>

      <SettingsPanel id="settings-sound" title="Sound Notifications">
        <SettingRow title="Enable Sound Notifications" description="Play sounds for VPN connection events">
          <ToggleSwitch
            pink
            on={Boolean(settings.sound_enabled)}
            label="Enable sound notifications"
            onChange={(on) => saveSettings({ sound_enabled: on })}
          />
        </SettingRow>
        <SettingRow title="Volume Level" description="Adjust notification sound volume">
          <div className="slider-row">
            <VolumeLowIcon />
            <input
              type="range"
              min={0}
              max={100}
              step={1}
              value={volume}
              aria-label="Notification volume"
              aria-valuetext={`${volume} percent`}
              onChange={(e) => saveSettings({ volume: Number(e.target.value) / 100 })}
            />
            <VolumeHighIcon />
          </div>
        </SettingRow>
        <SettingRow title="Test Sound" description="Play a test notification sound">
          <button type="button" className="btn-outline" onClick={() => playTestTone(settings.volume)}>
            Test
          </button>
        </SettingRow>
      </SettingsPanel>

      <SettingsPanel id="settings-account" title="Account">
        <KvRow label="Signed in as">{session.email || 'Not signed in'}</KvRow>
        <LinkRow icon={<DocumentIcon />} onClick={() => pushRoute({ name: 'invoices' })}>
          Invoices &amp; billing
        </LinkRow>
        <LinkRow icon={<ChatIcon />} onClick={() => pushRoute({ name: 'support' })}>
          Support tickets
        </LinkRow>
        {main && (
          <LinkRow icon={<LockIcon />} onClick={() => setDialog('vpn-password')}>
            Change VPN password
          </LinkRow>
        )}
        {main?.status === 1 && (
          <LinkRow danger icon={<span className="link-row-spacer" />} onClick={() => setDialog('cancel')}>
            Cancel subscription
          </LinkRow>
        )}
        {session.signed_in && (
          <button type="button" className="btn-outline setting-signout" onClick={() => signOut().catch(() => {})}>
            <SignOutIcon />
            Sign out
          </button>
        )}
      </SettingsPanel>

      <SettingsPanel id="settings-about" title="About">
        <div className="about-row">
          <AppIcon size={56} />
          <div className="about-text">
            <p className="about-name">{appInfo?.name || PRODUCT_NAME}</p>
            <p className="about-line">Version {appInfo?.version || EM_DASH}</p>
            <p className="about-line">{appInfo?.author || PRODUCT_NAME}</p>
          </div>
        </div>
        <LinkRow onClick={() => openUrl(website)}>{website}</LinkRow>
      </SettingsPanel>

      {dialog === 'schedule' && <ScheduleModal onClose={closeDialog} />}
      {dialog === 'vpn-password' && main && <ChangeVpnPasswordModal subscriptionId={main.id} onClose={closeDialog} />}
      {dialog === 'cancel' && main && <CancelSubscriptionModal subscriptionId={main.id} onClose={closeDialog} />}
    </div>
  );
}
