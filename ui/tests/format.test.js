import { describe, expect, it } from 'vitest';
import {
  countryName,
  daysRemainingText,
  daysUntil,
  displayLatency,
  flagUrl,
  formatBytes,
  formatClock,
  formatDate,
  formatDateTime,
  formatDuration,
  formatRelativeTime,
  formatSessionStart,
  formatSpeed,
  formatUsage,
  groupByCountry,
  isSubscriptionActive,
  latencyClass,
  latencySortKey,
  latencyText,
  scheduleSummary,
} from '../src/format.js';

// 2025-03-05 14:07:30 local time. The suite runs in two zones, east and west of none (UTC and New
// York): the dates below are local times or calendar dates, and must read the same in both.
const NOW = new Date(2025, 2, 5, 14, 7, 30).getTime();

describe('time and duration', () => {
  it.each([
    [-5, '00:00:00'],
    [0, '00:00:00'],
    [59.9, '00:00:59'],
    [3661, '01:01:01'],
    [360000, '100:00:00'],
  ])('formatClock(%s) = %s', (value, text) => expect(formatClock(value)).toBe(text));

  it.each([
    [3725, '1h 02m'],
    [3600, '1h 00m'],
    [125, '2m 05s'],
    [7, '7s'],
    [-3, '0s'],
  ])('formatDuration(%s) = %s', (value, text) => expect(formatDuration(value)).toBe(text));

  it.each([
    [NOW / 1000 - 59, '59s ago'],
    [NOW / 1000 - 60, '1m ago'],
    [NOW / 1000 - 3599, '59m ago'],
    [NOW / 1000 - 3600, '1h ago'],
    [NOW / 1000 - 86399, '23h ago'],
    [NOW / 1000 - 86400 * 3, '3d ago'],
    [NOW / 1000 + 500, '0s ago'],
  ])('formatRelativeTime(%s) = %s', (value, text) => expect(formatRelativeTime(value, NOW)).toBe(text));

  it('runs in the time zone its project names', () => {
    expect(Intl.DateTimeFormat().resolvedOptions().timeZone).toBe(process.env.TZ);
  });

  it.each([
    ['2025-03-05T14:07:00', '05 Mar 2025', '05 Mar 2025, 14:07'],
    // Calendar dates: the same day in every zone.
    ['2025-12-31', '31 Dec 2025', '31 Dec 2025, 00:00'],
    ['2027-11-20', '20 Nov 2027', '20 Nov 2027, 00:00'],
    ['2025-02-30', '2025-02-30', '2025-02-30'],
    ['', '—', '—'],
    [null, '—', '—'],
    [undefined, '—', '—'],
    // Text that is not a date shows as the service wrote it.
    ['not a date', 'not a date', 'not a date'],
    ['Lifetime', 'Lifetime', 'Lifetime'],
  ])('formatDate / formatDateTime of %j', (value, date, dateTime) => {
    expect(formatDate(value)).toBe(date);
    expect(formatDateTime(value)).toBe(dateTime);
  });

  it('formatSessionStart writes day, month and time without the year', () => {
    expect(formatSessionStart(new Date(2025, 2, 5, 14, 7).getTime() / 1000)).toBe('05 Mar, 14:07');
  });

  it.each([
    ['2025-03-05T20:00:00', 1, '1 day remaining'], // later today
    ['2025-03-06T14:07:30', 1, '1 day remaining'], // tomorrow at this time
    ['2025-03-05T09:00:00', 0, 'Expires today'], // earlier today
    ['2025-03-05', 0, 'Expires today'], // today's calendar date began at midnight
    ['2025-03-06', 1, '1 day remaining'],
    ['2024-01-01', 0, 'Expires today'],
    ['2025-03-15T14:07:30', 10, '10 days remaining'],
    ['', null, null],
    ['garbage', null, null],
  ])('daysUntil / daysRemainingText of %j', (expires, days, text) => {
    expect(daysUntil(expires, NOW)).toBe(days);
    expect(daysRemainingText({ expires_at: expires }, NOW)).toBe(text);
  });
});

describe('sizes and speeds', () => {
  it.each([
    [0, '0 B'],
    [-10, '0 B'],
    ['12', '0 B'],
    [Number.NaN, '0 B'],
    [Number.POSITIVE_INFINITY, '0 B'],
    [512, '512 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1073741824, '1.0 GB'],
    [1024 ** 4, '1.0 TB'],
    [1536, '1.5 KB'],
    [102400, '100 KB'],
    [1048575, '1024 KB'],
    [1048576 * 5.25, '5.3 MB'],
    [1024 ** 4 * 2048, '2048 TB'],
  ])('formatBytes(%s) = %s', (value, text) => expect(formatBytes(value)).toBe(text));

  it.each([
    [0, '0 MB'],
    [-1, '0 MB'],
    [50 * 1048576, '50.0 MB'],
    [104857600 - 1, '100.0 MB'],
    [200 * 1048576, '200 MB'],
    [1073741824, '1.00 GB'],
    [1.5 * 1073741824, '1.50 GB'],
  ])('formatUsage(%s) = %s', (value, text) => expect(formatUsage(value)).toBe(text));

  it.each([
    [null, '—'],
    [0, '0.00 Mbps'],
    [1000, '0.00 Mbps'],
    [1250, '0.01 Mbps'],
    [125000, '1.00 Mbps'],
    [3456789, '27.65 Mbps'],
  ])('formatSpeed(%s) = %s', (value, text) => expect(formatSpeed(value)).toBe(text));
});

describe('latency', () => {
  it.each([
    // raw, displayed, text, class
    [null, null, '—', 'unknown'],
    [0, null, '—', 'unknown'],
    [-20, null, '—', 'unknown'],
    [30, 20, '20 ms', 'good'],
    [150, 50, '50 ms', 'good'],
    [236, 79, '79 ms', 'good'],
    [239, 80, '80 ms', 'fair'],
    [448, 149, '149 ms', 'fair'],
    [449, 150, '150 ms', 'poor'],
    [900, 200, '200 ms', 'poor'],
  ])('latency %s ms', (raw, shown, text, cls) => {
    expect(displayLatency(raw)).toBe(shown);
    expect(latencyText(raw)).toEqual({ text, unknown: shown === null });
    expect(latencyClass(raw)).toBe(cls);
    expect(latencySortKey(raw)).toBe(shown === null ? Number.POSITIVE_INFINITY : shown);
  });
});

describe('countries and flags', () => {
  it.each([
    ['gb', 'https://flagcdn.com/w40/gb.png'],
    ['GB', 'https://flagcdn.com/w40/gb.png'],
    ['gbr', null],
    ['', null],
    [null, null],
    // Only two letters reach the outside address.
    ['..', null],
    ['a/', null],
    ['1a', null],
  ])('flagUrl(%j)', (code, url) => expect(flagUrl(code)).toBe(url));

  it.each([
    ['??', 'Unknown'],
    ['', 'Unknown'],
    ['de', 'Germany'],
    ['GB', 'United Kingdom'],
    ['qq', 'QQ'],
    ['not-a-code', 'NOT-A-CODE'],
  ])('countryName(%j) = %s', (code, name) => expect(countryName(code)).toBe(name));
});

describe('subscriptions and schedule', () => {
  it.each([
    [{ status: 1, suspended: false }, true],
    [{ status: 1, suspended: true }, false],
    [{ status: 2, suspended: false }, false],
  ])('isSubscriptionActive(%j)', (sub, active) => expect(isSubscriptionActive(sub)).toBe(active));

  it.each([
    [127, '18:00', true, 'Every day at 18:00'],
    [31, '18:00', true, 'Mon–Fri at 18:00'],
    [96, '09:30', true, 'Weekends at 09:30'],
    [21, '07:00', true, 'Mon, Wed, Fri at 07:00'],
    [0, '07:00', true, 'No days at 07:00'],
    [79, '07:00', true, 'Mon, Tue, Wed, Thu, Sun at 07:00'],
    [127, '18:00', false, null],
    [127, '', true, null],
    [127, null, true, null],
  ])('scheduleSummary(%i, %j, %s)', (days, time, enabled, text) =>
    expect(scheduleSummary(days, time, enabled)).toBe(text),
  );
});

describe('groupByCountry', () => {
  const entry = (id, country, fields = {}) => ({
    id,
    city: id,
    country_code: country,
    latency_ms: null,
    favorite: false,
    connected: false,
    ...fields,
  });

  it('merges codes by case, files empty codes under ??, and ranks connected before favourite', () => {
    const groups = groupByCountry([
      entry('Berlin', 'de', { latency_ms: 300 }),
      entry('Nowhere', ''),
      entry('Frankfurt', 'DE', { connected: true }),
      entry('Paris', 'FR', { favorite: true, latency_ms: 60 }),
    ]);
    expect(groups.map((g) => g.countryCode)).toEqual(['DE', 'FR', '??']);
    expect(groups[0]).toMatchObject({ connected: true, favorite: false, bestLatency: 300 });
    expect(groups[0].cities.map((c) => c.id)).toEqual(['Frankfurt', 'Berlin']);
    expect(groups[2]).toMatchObject({ bestLatency: null, connected: false });
  });

  it('orders cities favourite, connected, displayed latency, then name', () => {
    const [group] = groupByCountry([
      entry('Zed', 'NL', { latency_ms: 90 }),
      entry('Amber', 'NL', { latency_ms: 91 }), // same displayed 30 ms as Zed
      entry('Fast', 'NL', { latency_ms: 30 }),
      entry('Unmeasured', 'NL'),
      entry('Linked', 'NL', { connected: true, latency_ms: 600 }),
      entry('Starred', 'NL', { favorite: true, latency_ms: 900 }),
    ]);
    expect(group.cities.map((c) => c.id)).toEqual(['Starred', 'Linked', 'Fast', 'Amber', 'Zed', 'Unmeasured']);
    expect(group.bestLatency).toBe(30);
  });

  it('ranks groups by best latency, unmeasured last, ties by code', () => {
    const groups = groupByCountry([
      entry('a', 'SE'),
      entry('b', 'CH', { latency_ms: 400 }),
      entry('c', 'AT', { latency_ms: 400 }),
      entry('d', 'US', { latency_ms: 100 }),
    ]);
    expect(groups.map((g) => g.countryCode)).toEqual(['US', 'AT', 'CH', 'SE']);
  });
});
