// The weekly scheduled connect: on or off, a time, the weekdays and the location. It edits a copy
// taken when it opens and writes the four settings in one save; the backend judges the values.
import { useMemo, useRef, useState } from 'react';
import { useAppStore } from '../store.js';
import { DAY_NAMES, dayBit, scheduleSummary } from '../format.js';
import { Modal, SelectMenu, ToggleSwitch } from '../components/widgets.jsx';
import '../styles/home.css';

export const WEEKDAYS = 31;
export const EVERY_DAY = 127;
const DAY_PRESETS = [
  [WEEKDAYS, 'Weekdays'],
  [EVERY_DAY, 'Every day'],
];

export function scheduleDraft(settings) {
  return {
    enabled: settings?.schedule_enabled ?? false,
    time: settings?.schedule_time ?? '18:00',
    days: settings?.schedule_days ?? EVERY_DAY,
    location: settings?.schedule_profile_id ?? '',
  };
}

// "Last used location", then every listed row that a stored profile can connect, by that profile.
// Two rows served by one profile give one option, the first row's.
export function scheduleLocationOptions(servers, profiles) {
  const options = [{ value: '', label: 'Last used location' }];
  for (const row of servers) {
    if (row.server_id === null || row.server_id === undefined) continue;
    const profile = profiles.find((p) => p.server_id === row.server_id);
    if (!profile || options.some((o) => o.value === profile.id)) continue;
    const place = row.city || row.host;
    options.push({ value: profile.id, label: row.country_code ? `${place}, ${row.country_code}` : place });
  }
  return options;
}

export const schedulePayload = (draft) => ({
  schedule_enabled: draft.enabled,
  schedule_time: draft.time,
  schedule_days: draft.days,
  schedule_profile_id: draft.location === '' ? null : draft.location,
});

export const missingDays = (draft) => draft.enabled && draft.days === 0;

export function ScheduleModal({ onClose }) {
  const servers = useAppStore((s) => s.servers);
  const profiles = useAppStore((s) => s.profiles);
  const saveSettings = useAppStore((s) => s.saveSettings);
  const [draft, setDraft] = useState(() => scheduleDraft(useAppStore.getState().settings));
  const options = useMemo(() => scheduleLocationOptions(servers, profiles), [servers, profiles]);
  const update = (fields) => setDraft((d) => ({ ...d, ...fields }));
  const noDays = missingDays(draft);
  // One save per dialog: a second click while the first is on its way sends nothing.
  const saving = useRef(false);
  const [sending, setSending] = useState(false);

  const save = async () => {
    if (missingDays(draft) || saving.current) return;
    saving.current = true;
    setSending(true);
    await saveSettings(schedulePayload(draft));
    onClose();
  };

  return (
    <Modal
      title="Schedule connect"
      description="Start the VPN automatically at a set time. The app must be running; enable Connect on System Startup to cover boots."
      onClose={onClose}
      footer={
        <>
          <button type="button" className="btn-outline" onClick={onClose}>
            Cancel
          </button>
          <button type="button" className="btn-primary" disabled={noDays || sending} onClick={save}>
            Save schedule
          </button>
        </>
      }
    >
      <div className="schedule-form">
        <div className="setting-row">
          <div className="setting-text">
            <span className="setting-title">Enable scheduled connect</span>
            <span className="setting-description">
              {scheduleSummary(draft.days, draft.time, draft.enabled) ?? 'Choose a time and at least one day.'}
            </span>
          </div>
          <ToggleSwitch
            on={draft.enabled}
            onChange={(enabled) => update({ enabled })}
            label="Enable scheduled connect"
          />
        </div>
        <div className="form-row">
          <label className="field-label" htmlFor="schedule-time">
            Time
          </label>
          {/* Text, not the web view's time field: that one follows the system's locale and may
              read 6:30 PM where the rest of the window reads 18:30. */}
          <input
            id="schedule-time"
            className="field-input schedule-time"
            type="text"
            inputMode="numeric"
            placeholder="HH:MM"
            pattern="([01][0-9]|2[0-3]):[0-5][0-9]"
            maxLength={5}
            autoComplete="off"
            aria-describedby="schedule-time-hint"
            value={draft.time}
            onChange={(event) => update({ time: event.target.value })}
          />
          <span className="field-hint" id="schedule-time-hint">
            24-hour clock, such as 18:30
          </span>
        </div>
        <fieldset className="day-picker">
          <legend className="field-label">Days</legend>
          <div className="day-buttons">
            {DAY_NAMES.map((name, index) => (
              <button
                key={name}
                type="button"
                className="day-button"
                aria-pressed={(draft.days & dayBit(index)) !== 0}
                onClick={() => update({ days: draft.days ^ dayBit(index) })}
              >
                {name}
              </button>
            ))}
          </div>
          <div className="day-presets">
            {DAY_PRESETS.map(([days, label]) => (
              <button
                key={label}
                type="button"
                className="chip chip-toggle"
                aria-pressed={draft.days === days}
                onClick={() => update({ days })}
              >
                {label}
              </button>
            ))}
          </div>
        </fieldset>
        <div className="form-row">
          <label className="field-label" htmlFor="schedule-location">
            Location
          </label>
          <SelectMenu
            id="schedule-location"
            label="Location"
            value={draft.location}
            options={options}
            onChange={(location) => update({ location })}
          />
        </div>
        {noDays && (
          <p className="field-error" role="alert">
            Pick at least one day.
          </p>
        )}
      </div>
    </Modal>
  );
}
