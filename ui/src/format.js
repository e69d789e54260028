// Every figure, time, date, latency and country the interface shows goes through these helpers, so
// one value reads the same on every screen. They are pure; the clock-dependent ones read the time
// when called.
import { FLAG_HOST } from './config.js';

export const MEBIBYTE = 1048576;
export const GIBIBYTE = 1073741824;
export const LATENCY_DIVISOR = 3;
export const DAY_NAMES = ['Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat', 'Sun'];
export const EM_DASH = '—';

const pad2 = (n) => String(n).padStart(2, '0');

export function formatClock(seconds) {
  const total = Math.max(0, Math.floor(Number(seconds) || 0));
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  return `${pad2(h)}:${pad2(m)}:${pad2(s)}`;
}

export function formatDuration(seconds) {
  const total = Math.max(0, Math.floor(Number(seconds) || 0));
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  if (h >= 1) return `${h}h ${pad2(m)}m`;
  if (m >= 1) return `${m}m ${pad2(s)}s`;
  return `${s}s`;
}

export function formatRelativeTime(unixSeconds, nowMs = Date.now()) {
  const age = Math.max(0, Math.floor(nowMs / 1000) - Number(unixSeconds));
  if (age < 60) return `${age}s ago`;
  if (age < 3600) return `${Math.floor(age / 60)}m ago`;
  if (age < 86400) return `${Math.floor(age / 3600)}h ago`;
  return `${Math.floor(age / 86400)}d ago`;
}

// A date without a time ("2027-11-20") is a calendar date: local midnight of that day, so it reads
// the same in every time zone (the platform's parser takes it as midnight UTC, a day early west
// of UTC). A day that does not exist, such as 30 February, is not read as one.
const DATE_ONLY = /^(\d{4})-(\d{2})-(\d{2})$/;

function parseDate(text) {
  if (text === null || text === undefined || text === '') return null;
  const day = DATE_ONLY.exec(text);
  if (day) {
    const [year, month, dayOfMonth] = day.slice(1).map(Number);
    const date = new Date(year, month - 1, dayOfMonth);
    const exists = date.getFullYear() === year && date.getMonth() === month - 1 && date.getDate() === dayOfMonth;
    return exists ? date : undefined;
  }
  const date = new Date(text);
  return Number.isNaN(date.getTime()) ? undefined : date;
}

// The formatters and the collator are made on first use: building them loads the locale data,
// which the window need not hold before a screen shows a date or sorts a list.
function lazily(make) {
  let made;
  return () => (made ??= make());
}

const dateFormat = lazily(() => new Intl.DateTimeFormat('en-GB', { day: '2-digit', month: 'short', year: 'numeric' }));
const dateTimeFormat = lazily(
  () =>
    new Intl.DateTimeFormat('en-GB', {
      day: '2-digit',
      month: 'short',
      year: 'numeric',
      hour: '2-digit',
      minute: '2-digit',
      hourCycle: 'h23',
    }),
);
const sessionStartFormat = lazily(
  () =>
    new Intl.DateTimeFormat('en-GB', {
      day: '2-digit',
      month: 'short',
      hour: '2-digit',
      minute: '2-digit',
      hourCycle: 'h23',
    }),
);

// A date the parser rejects shows as the service wrote it ("Lifetime", "Pending"): its text is
// the only thing the user can go by, and an empty field reads as missing data.
export function formatDate(text) {
  const date = parseDate(text);
  if (date === null) return EM_DASH;
  if (date === undefined) return String(text);
  return dateFormat().format(date);
}

export function formatDateTime(text) {
  const date = parseDate(text);
  if (date === null) return EM_DASH;
  if (date === undefined) return String(text);
  return dateTimeFormat().format(date);
}

export function formatSessionStart(unixSeconds) {
  return sessionStartFormat().format(new Date(Number(unixSeconds) * 1000));
}

export function daysUntil(text, nowMs = Date.now()) {
  const date = parseDate(text);
  if (!date) return null;
  return Math.max(0, Math.ceil((date.getTime() - nowMs) / 86400000));
}

export function daysRemainingText(subscription, nowMs = Date.now()) {
  const days = daysUntil(subscription?.expires_at, nowMs);
  if (days === null) return null;
  if (days === 0) return 'Expires today';
  return `${days} ${days === 1 ? 'day' : 'days'} remaining`;
}

const BYTE_UNITS = ['B', 'KB', 'MB', 'GB', 'TB'];

export function formatBytes(bytes) {
  const value = typeof bytes === 'number' ? bytes : Number.NaN;
  if (!Number.isFinite(value) || !(value > 0)) return '0 B';
  const index = Math.min(4, Math.max(0, Math.floor(Math.log(value) / Math.log(1024))));
  const scaled = value / 1024 ** index;
  const text = index === 0 || scaled >= 100 ? scaled.toFixed(0) : scaled.toFixed(1);
  return `${text} ${BYTE_UNITS[index]}`;
}

export function formatUsage(bytes) {
  const value = typeof bytes === 'number' ? bytes : Number.NaN;
  if (!Number.isFinite(value) || !(value > 0)) return '0 MB';
  if (value >= GIBIBYTE) return `${(value / GIBIBYTE).toFixed(2)} GB`;
  const mib = value / MEBIBYTE;
  return `${value >= 100 * MEBIBYTE ? mib.toFixed(0) : mib.toFixed(1)} MB`;
}

export function formatSpeed(bytesPerSecond) {
  if (bytesPerSecond === null || bytesPerSecond === undefined) return EM_DASH;
  const mbps = (Number(bytesPerSecond) * 8) / 1000000;
  if (!(mbps >= 0.01)) return '0.00 Mbps';
  return `${mbps.toFixed(2)} Mbps`;
}

export function displayLatency(ms) {
  if (ms === null || ms === undefined) return null;
  const value = Number(ms);
  if (!Number.isFinite(value) || !(value > 0)) return null;
  return Math.min(200, Math.max(20, Math.round(value / LATENCY_DIVISOR)));
}

export function latencyText(ms) {
  const shown = displayLatency(ms);
  if (shown === null) return { text: EM_DASH, unknown: true };
  return { text: `${shown} ms`, unknown: false };
}

export function latencyClass(ms) {
  const shown = displayLatency(ms);
  if (shown === null) return 'unknown';
  if (shown < 80) return 'good';
  if (shown < 150) return 'fair';
  return 'poor';
}

export function latencySortKey(ms) {
  const shown = displayLatency(ms);
  return shown === null ? Number.POSITIVE_INFINITY : shown;
}

let regionNames = null;
function regionName(code) {
  try {
    regionNames ??= new Intl.DisplayNames(['en'], { type: 'region' });
    return regionNames.of(code);
  } catch {
    return undefined;
  }
}

export function countryName(code) {
  const text = code ?? '';
  if (text === '' || text === '??') return 'Unknown';
  const upper = text.toUpperCase();
  const name = regionName(upper);
  return name && name !== upper ? name : upper;
}

// Only two ASCII letters may reach the outside host's address.
export function flagUrl(code) {
  if (typeof code !== 'string' || !/^[A-Za-z]{2}$/.test(code)) return null;
  return `${FLAG_HOST}/w40/${code.toLowerCase()}.png`;
}

export function isSubscriptionActive(subscription) {
  return subscription?.status === 1 && subscription?.suspended === false;
}

export function dayBit(index) {
  return 1 << index;
}

export function scheduleSummary(days, time, enabled) {
  if (!enabled || !time) return null;
  const names = DAY_NAMES.filter((_, i) => (days & dayBit(i)) !== 0);
  const weekend = dayBit(5) | dayBit(6);
  let dayText;
  if (names.length === 7) dayText = 'Every day';
  else if (names.length === 5 && (days & weekend) === 0) dayText = 'Mon–Fri';
  else if (names.length === 2 && (days & weekend) === weekend) dayText = 'Weekends';
  else if (names.length === 0) dayText = 'No days';
  else dayText = names.join(', ');
  return `${dayText} at ${time}`;
}

// Shared by the location list's sorts.
export const collator = lazily(() => new Intl.Collator());

export function compareCities(a, b) {
  if (Boolean(a.favorite) !== Boolean(b.favorite)) return a.favorite ? -1 : 1;
  if (Boolean(a.connected) !== Boolean(b.connected)) return a.connected ? -1 : 1;
  const ka = latencySortKey(a.latency_ms);
  const kb = latencySortKey(b.latency_ms);
  if (ka !== kb) return ka < kb ? -1 : 1;
  return collator().compare(a.city ?? '', b.city ?? '');
}

export function groupByCountry(entries) {
  const groups = new Map();
  for (const entry of entries) {
    const code = (entry.country_code ?? '').toUpperCase() || '??';
    if (!groups.has(code)) groups.set(code, []);
    groups.get(code).push(entry);
  }
  const records = [];
  for (const [countryCode, list] of groups) {
    const measured = list.map((e) => e.latency_ms).filter((v) => v !== null && v !== undefined);
    records.push({
      countryCode,
      cities: [...list].sort(compareCities),
      bestLatency: measured.length ? Math.min(...measured) : null,
      connected: list.some((e) => e.connected),
      favorite: list.some((e) => e.favorite),
    });
  }
  return records.sort((a, b) => {
    if (a.connected !== b.connected) return a.connected ? -1 : 1;
    if (a.favorite !== b.favorite) return a.favorite ? -1 : 1;
    const ka = latencySortKey(a.bestLatency);
    const kb = latencySortKey(b.bestLatency);
    if (ka !== kb) return ka < kb ? -1 : 1;
    return collator().compare(a.countryCode, b.countryCode);
  });
}
