import { act, fireEvent, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  LocationList,
  PAGE_SIZE,
  SEARCH_DEBOUNCE_MS,
  orderedGroups,
  quickConnectTarget,
  rowMatches,
} from '../src/screens/LocationList.jsx';
import { countryCentroids } from '../src/screens/mapPlaces.js';
import { serverRow } from './helpers.js';

const row = serverRow;

describe('filter, order and target rules', () => {
  const berlin = row('ber', 'Berlin', 'de', { host: 'node7.example.net', favorite: true });
  it.each([
    ['all', '', true],
    ['all', '  GERM ', true], // the country's English name
    ['all', 'de', true], // the code
    ['all', 'berl', true],
    ['all', 'node7', true], // the host
    ['all', 'paris', false],
    ['favorites', 'ber', true],
  ])('scope %s, query %j: %s', (scope, query, passes) => {
    expect(rowMatches(berlin, scope, query)).toBe(passes);
  });

  it('the favourites scope drops every row that is not starred', () => {
    expect(rowMatches({ ...berlin, favorite: false }, 'favorites', '')).toBe(false);
  });

  it('by name the countries follow their display names; cities keep the recommended order', () => {
    const rows = [
      row('s1', 'Stockholm', 'SE', { latency_ms: 30 }),
      row('d1', 'Munich', 'DE', { latency_ms: 400 }),
      row('d2', 'Berlin', 'DE', { latency_ms: 90 }),
      row('a1', 'Vienna', 'AT', { latency_ms: 200 }),
    ];
    expect(orderedGroups(rows, 'recommended').map((g) => g.countryCode)).toEqual(['SE', 'DE', 'AT']);
    const byName = orderedGroups(rows, 'name');
    expect(byName.map((g) => g.countryCode)).toEqual(['AT', 'DE', 'SE']);
    expect(byName[1].cities.map((c) => c.id)).toEqual(['d2', 'd1']);
  });

  it.each([
    ['a connected city first', [row('a', 'A', 'X'), row('b', 'B', 'X', { connected: true })], 'b'],
    ['else the first importable', [row('a', 'A', 'X', { imported: false }), row('b', 'B', 'X')], 'b'],
    ['else none', [row('a', 'A', 'X', { imported: false })], null],
  ])('quick-connect target: %s', (_, cities, target) => {
    expect(quickConnectTarget({ cities })?.id ?? null).toBe(target);
  });
});

describe('LocationList', () => {
  let onConnect;
  let onToggleFavorite;
  const renderList = (props) =>
    render(
      <LocationList
        servers={[]}
        busy={false}
        connectingId={null}
        onConnect={onConnect}
        onToggleFavorite={onToggleFavorite}
        {...props}
      />,
    );
  const countryNames = () => [...document.querySelectorAll('.country-name')].map((n) => n.textContent);
  const countryToggle = (name) =>
    [...document.querySelectorAll('.country-toggle')].find((b) => b.querySelector('.country-name').textContent === name);

  beforeEach(() => {
    onConnect = vi.fn();
    onToggleFavorite = vi.fn();
  });

  afterEach(() => {
    vi.useRealTimers();
    delete globalThis.IntersectionObserver;
  });

  it.each([
    ['a refresh with no rows', { loading: true, servers: [] }, 'placeholders'],
    ['no rows', { loading: false, servers: [] }, 'Loading your locations…'],
    ['a failed load', { servers: [], error: 'The service could not be reached.' }, 'The service could not be reached.'],
    ['a refresh with rows', { loading: true, servers: [row('a', 'Oslo', 'NO')] }, 'Norway'],
  ])('body for %s: %s', (_, props, shows) => {
    renderList(props);
    if (shows === 'placeholders') {
      expect(document.querySelectorAll('.skeleton-row')).toHaveLength(6);
      expect(document.querySelector('.skeleton-rows')).toHaveAttribute('aria-hidden', 'true');
    } else {
      expect(screen.getByText(shows)).toBeInTheDocument();
    }
  });

  it('a failed load offers to try again', async () => {
    const onRetry = vi.fn();
    renderList({ error: 'The service could not be reached.', onRetry });
    await userEvent.click(screen.getByRole('button', { name: 'Try again' }));
    expect(onRetry).toHaveBeenCalledTimes(1);
  });

  it('search applies 150 ms after the last keystroke, opens every kept country, and closing it keeps user marks', () => {
    vi.useFakeTimers();
    renderList({
      servers: [
        row('b', 'Berlin', 'DE'),
        row('m', 'Munich', 'DE'),
        row('n', 'Lagos', 'NG'),
        row('g', 'Bergen', 'NO', { host: 'ger.example.net' }),
        row('f', 'Paris', 'FR'),
      ],
    });
    fireEvent.click(countryToggle('France'));
    const box = screen.getByRole('searchbox', { name: 'Search locations' });
    fireEvent.change(box, { target: { value: 'ge' } });
    act(() => vi.advanceTimersByTime(100));
    fireEvent.change(box, { target: { value: 'ger' } });
    act(() => vi.advanceTimersByTime(SEARCH_DEBOUNCE_MS - 1));
    expect(countryNames()).toHaveLength(4); // not applied yet
    act(() => vi.advanceTimersByTime(1));
    expect(countryNames().sort()).toEqual(['Germany', 'Nigeria', 'Norway']);
    expect(screen.getByText('Munich')).toBeInTheDocument();
    expect(screen.getByText('Lagos')).toBeInTheDocument();

    // While searching a click only flips the mark; it shows once the box is empty again.
    fireEvent.click(countryToggle('Germany'));
    expect(countryToggle('Germany')).toHaveAttribute('aria-expanded', 'true');
    fireEvent.change(box, { target: { value: '' } });
    act(() => vi.advanceTimersByTime(SEARCH_DEBOUNCE_MS));
    expect(countryToggle('Germany')).toHaveAttribute('aria-expanded', 'true');
    expect(countryToggle('Nigeria')).toHaveAttribute('aria-expanded', 'false');
    expect(countryToggle('France')).toHaveAttribute('aria-expanded', 'true');
    expect(screen.getByText('Paris')).toBeInTheDocument();
  });

  it('favourites scope: the filter count, the empty note, sort by name', async () => {
    const user = userEvent.setup();
    renderList({ servers: [row('s', 'Stockholm', 'SE', { latency_ms: 30 }), row('a', 'Vienna', 'AT', { latency_ms: 300 })] });
    expect(countryNames()).toEqual(['Sweden', 'Austria']);
    await user.click(screen.getByRole('combobox', { name: 'Sort countries' }));
    await user.click(screen.getByRole('option', { name: 'Country name' }));
    expect(countryNames()).toEqual(['Austria', 'Sweden']);

    const filters = screen.getByRole('button', { name: 'Filters' });
    expect(filters).toHaveAttribute('aria-expanded', 'false');
    await user.click(filters);
    const scope = within(screen.getByRole('group', { name: 'Scope' }));
    expect(scope.getByRole('button', { name: 'All' })).toHaveAttribute('aria-pressed', 'true');
    await user.click(scope.getByRole('button', { name: 'Favorites' }));
    expect(screen.getByRole('button', { name: 'Filters (1)' })).toHaveAttribute('aria-expanded', 'true');
    expect(screen.getByText('No locations match these filters.')).toBeInTheDocument();
  });

  it('pages by 20 countries as the sentinel nears, and starts again at 20 when the view changes', () => {
    const observers = [];
    globalThis.IntersectionObserver = class {
      constructor(callback, options) {
        this.callback = callback;
        this.options = options;
        this.targets = [];
        observers.push(this);
      }
      observe(target) {
        this.targets.push(target);
      }
      disconnect() {
        this.disconnected = true;
      }
    };
    const live = () => observers.filter((o) => !o.disconnected && o.targets.length > 0);
    const reach = () => act(() => live().forEach((o) => o.callback([{ isIntersecting: true, target: o.targets[0] }])));
    const codes = Object.keys(countryCentroids).slice(0, 45);
    renderList({ servers: codes.map((code) => row(code, `City ${code}`, code, { latency_ms: 100 })) });

    expect(countryNames()).toHaveLength(PAGE_SIZE);
    expect(live()).toHaveLength(1);
    expect(live()[0].options.rootMargin).toBe('200px');
    act(() => live()[0].callback([{ isIntersecting: false }]));
    expect(countryNames()).toHaveLength(20);
    reach();
    expect(countryNames()).toHaveLength(40);
    reach();
    expect(countryNames()).toHaveLength(45);
    expect(document.querySelector('.location-sentinel')).toBeNull();
    expect(live()).toHaveLength(0);

    // Plain selectors: role queries over 45 countries are slow in the test DOM.
    fireEvent.click(document.querySelector('.sort-select .select-trigger'));
    fireEvent.click([...document.querySelectorAll('.select-option')].find((o) => o.textContent === 'Country name'));
    expect(countryNames()).toHaveLength(20);
    reach();
    expect(countryNames()).toHaveLength(40);
  });

  it('without an intersection observer the list stays at its first 20 countries', () => {
    const codes = Object.keys(countryCentroids).slice(0, 21);
    renderList({ servers: codes.map((code) => row(code, 'X', code)) });
    expect(countryNames()).toHaveLength(20);
  });

  // One country, opened, with one city; what its buttons read and where they lead.
  it.each([
    ['connected', { connected: true, server_id: 5 }, null, 'Disconnect', true, 'Disconnect', false],
    ['connecting', { server_id: 5 }, 'c1', 'Cancel', false, 'Cancel', false],
    ['importable', { server_id: 5 }, null, 'Quick connect', false, 'Quick connect', false],
    ['not imported', { imported: false }, null, 'Unavailable', false, 'Unavailable', true],
  ])('a %s city', async (_, fields, connectingId, countryLabel, danger, cityLabel, cityDisabled) => {
    const city = row('c1', 'Porto', 'PT', fields);
    renderList({ servers: [city], connectingId });
    fireEvent.click(countryToggle('Portugal'));
    const [countryButton, cityButton] = screen.getAllByRole('button', { name: (n, el) => el.classList.contains('btn-small') });
    expect(countryButton).toHaveTextContent(countryLabel);
    expect(countryButton.classList.contains('btn-small-danger')).toBe(danger);
    expect(cityButton).toHaveTextContent(cityLabel);
    expect(cityButton.disabled).toBe(cityDisabled);
    if (connectingId) {
      expect(cityButton).toHaveAttribute('aria-busy', 'true');
      expect(screen.getAllByText('Connecting…')).toHaveLength(2);
    }
    if (fields.imported === false) {
      expect(countryButton).toBeDisabled();
      expect(countryButton).toHaveAccessibleName('Portugal is unavailable');
      expect(countryButton).toHaveAttribute('title', 'This country is not available');
      expect(cityButton).toHaveAttribute('title', 'This location is not available');
      expect(screen.getByRole('button', { name: 'Add Porto to favorites' })).toBeDisabled();
    } else {
      expect(countryButton).toHaveAccessibleName('Quick connect to Portugal via Porto');
      expect(countryButton).toHaveAttribute('title', 'Connects to Porto');
      await userEvent.click(countryButton);
      expect(onConnect).toHaveBeenLastCalledWith(city);
    }
  });

  it('the country hands its connected city to the connect callback; busy disables both', async () => {
    const rows = [row('a', 'Porto', 'PT', { server_id: 1 }), row('b', 'Lisbon', 'PT', { server_id: 2, connected: true })];
    const { rerender } = renderList({ servers: rows });
    await userEvent.click(screen.getByRole('button', { name: 'Quick connect to Portugal via Lisbon' }));
    expect(onConnect).toHaveBeenCalledWith(rows[1]);
    rerender(
      <LocationList servers={rows} busy connectingId={null} onConnect={onConnect} onToggleFavorite={onToggleFavorite} />,
    );
    expect(screen.getByRole('button', { name: 'Quick connect to Portugal via Lisbon' })).toBeDisabled();
  });

  it('stars: pressed when a favourite, named by action, handing the row back', async () => {
    const rows = [row('a', 'Porto', 'PT', { server_id: 1, favorite: true }), row('b', '', 'PT', { server_id: 2, host: '' })];
    renderList({ servers: rows });
    fireEvent.click(countryToggle('Portugal'));
    const remove = screen.getByRole('button', { name: 'Remove Porto from favorites' });
    expect(remove).toHaveAttribute('aria-pressed', 'true');
    await userEvent.click(screen.getByRole('button', { name: 'Add VPN location to favorites' }));
    expect(onToggleFavorite).toHaveBeenCalledWith(rows[1]);
  });

  it('flags: the row address, else the flag host for two letters, else a badge; a failed image becomes its badge', () => {
    const rows = [
      row('a', 'One', 'PT', { flag: 'https://flagcdn.com/w40/pt.png' }),
      row('b', 'Two', '', { flag: null }),
      row('c', 'Three', '', { flag: '' }),
    ];
    renderList({ servers: rows });
    fireEvent.click(countryToggle('Portugal'));
    fireEvent.click(countryToggle('Unknown'));
    const images = [...document.querySelectorAll('img.location-flag')];
    expect(images.map((i) => i.getAttribute('src'))).toEqual([
      'https://flagcdn.com/w40/pt.png',
      'https://flagcdn.com/w40/pt.png',
    ]);
    expect(images[0]).toHaveAttribute('loading', 'lazy');
    // The unknown group's badge, then its two rows: no address at all, and an empty one.
    const badges = () => [...document.querySelectorAll('.location-flag-fallback')].map((b) => b.textContent);
    expect(badges()).toEqual(['??', 'VPN', 'VPN']);
    expect(screen.getAllByText('Unknown').length).toBeGreaterThanOrEqual(3);
    fireEvent.error(images[1]);
    expect(badges()).toEqual(['??', 'VPN', 'VPN', 'PT']);
  });

  it.each([
    [null, '—', 'latency-unknown', 'Not measured yet'],
    [45, '20 ms', 'latency-good', 'Latency 20 ms'],
    [449, '150 ms', 'latency-poor', 'Latency 150 ms'],
    [700, '200 ms', 'latency-poor', 'Latency 200 ms'],
  ])('latency %j reads %j', (ms, text, className, title) => {
    renderList({ servers: [row('a', 'Porto', 'PT', { latency_ms: ms })] });
    const badge = document.querySelector('.country-row .latency');
    expect(badge).toHaveTextContent(text);
    expect(badge).toHaveClass('latency', className);
    expect(badge).toHaveAttribute('title', title);
  });
});
