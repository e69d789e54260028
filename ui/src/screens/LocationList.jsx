// The catalogue of locations on the Home screen: search, scope and sort over the rows the store
// holds, grouped by country, 20 countries at a time. It keeps only view state; connecting and
// favourites go back to the caller.
import { memo, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { collator, countryName, flagUrl, groupByCountry, latencyClass, latencyText } from '../format.js';
import { ChevronRightIcon, FilterIcon, StarIcon } from '../components/icons.jsx';
import { SearchBox, SelectMenu } from '../components/widgets.jsx';
import { LoadError } from '../components/LoadError.jsx';

export const SEARCH_DEBOUNCE_MS = 150;
export const PAGE_SIZE = 20;
const PLACEHOLDER_ROWS = 6;

const SORT_OPTIONS = [
  { value: 'recommended', label: 'Recommended' },
  { value: 'name', label: 'Country name' },
];


export function rowMatches(row, scope, query) {
  if (scope === 'favorites' && !row.favorite) return false;
  const q = query.trim().toLowerCase();
  if (!q) return true;
  const code = row.country_code ?? '';
  return [row.city ?? '', code, countryName(code), row.host ?? ''].some((text) =>
    text.toLowerCase().includes(q),
  );
}

// Recommended is groupByCountry's own order; by name the countries follow their display names.
export function orderedGroups(rows, sort) {
  const groups = groupByCountry(rows);
  if (sort !== 'name') return groups;
  return groups
    .map((group) => ({ group, name: countryName(group.countryCode) }))
    .sort((a, b) => collator().compare(a.name, b.name))
    .map(({ group }) => group);
}

export function quickConnectTarget(group) {
  return group.cities.find((c) => c.connected) ?? group.cities.find((c) => c.imported) ?? null;
}

// What the connect button of a row or a country reads. The connecting row's button stays usable
// while other operations hold the rest: a connect can always be cancelled.
export function connectLabel({ connecting, connected, available }) {
  if (connecting) return 'Cancel';
  if (connected) return 'Disconnect';
  return available ? 'Quick connect' : 'Unavailable';
}

export function FlagImage({ code, flag }) {
  const [failed, setFailed] = useState(false);
  const source = flag !== null && flag !== undefined ? flag : flagUrl(code);
  if (source && !failed) {
    return (
      <img
        className="location-flag"
        src={source}
        width={26}
        height={18}
        alt=""
        loading="lazy"
        decoding="async"
        onError={() => setFailed(true)}
      />
    );
  }
  return (
    <span className="location-flag-fallback" aria-hidden="true">
      {(code || 'VPN').slice(0, 3)}
    </span>
  );
}

export function LatencyBadge({ ms, connecting = false, reconnecting = false }) {
  const { text, unknown } = latencyText(ms);
  let shown = text;
  if (connecting) shown = 'Connecting…';
  else if (reconnecting) shown = 'Reconnecting…';
  // A tunnel on its way reads in the colour of what is pending, not in its latency's.
  const tone = shown === text ? latencyClass(ms) : 'pending';
  return (
    <span className={`latency latency-${tone}`} title={unknown ? 'Not measured yet' : `Latency ${text}`}>
      {shown}
    </span>
  );
}

const isSet = (value) => value !== null && value !== undefined;

// The row whose tunnel its engine is bringing back is not connected, but its button ends the
// tunnel as a connected row's does; a connect asked for since takes precedence.
export const CityRow = memo(function CityRow({
  row,
  onConnect,
  onToggleFavorite,
  busy,
  connectingId,
  reconnectingId,
  nested,
}) {
  const name = row.city || row.host || 'VPN location';
  const connecting = isSet(connectingId) && connectingId === row.id;
  const reconnecting = !connecting && isSet(reconnectingId) && reconnectingId === row.id;
  const live = row.connected || reconnecting;
  const classes = ['location-row'];
  if (nested) classes.push('is-nested');
  if (row.connected) classes.push('is-connected');
  const hasServerId = row.server_id !== null && row.server_id !== undefined;
  return (
    <li className={classes.join(' ')}>
      <FlagImage code={row.country_code} flag={row.flag} />
      <div className="location-name">
        <span className="location-city">{name}</span>
        <span className="location-meta">
          {row.country_code || 'Unknown'}
          {row.connected && <span className="pill pill-live">Connected</span>}
        </span>
      </div>
      <LatencyBadge ms={row.latency_ms} connecting={connecting} reconnecting={reconnecting} />
      <button
        type="button"
        className={row.favorite ? 'favorite-button is-favorite' : 'favorite-button'}
        aria-pressed={Boolean(row.favorite)}
        aria-label={row.favorite ? `Remove ${name} from favorites` : `Add ${name} to favorites`}
        disabled={!hasServerId}
        onClick={() => onToggleFavorite(row)}
      >
        <StarIcon size={16} filled={Boolean(row.favorite)} />
      </button>
      <button
        type="button"
        className={live ? 'btn-small btn-small-danger' : 'btn-small'}
        disabled={(busy && !connecting) || !row.imported}
        aria-busy={connecting || undefined}
        title={row.imported ? undefined : 'This location is not available'}
        onClick={() => onConnect(row)}
      >
        {connectLabel({ connecting, connected: live, available: row.imported })}
      </button>
    </li>
  );
});

export function CountryGroup({
  group,
  expanded,
  forceExpanded,
  onToggle,
  onConnect,
  onToggleFavorite,
  busy,
  connectingId,
  reconnectingId,
}) {
  const name = countryName(group.countryCode);
  const connecting = isSet(connectingId) && group.cities.some((c) => c.id === connectingId);
  const reconnectingRow = connecting || !isSet(reconnectingId) ? undefined : group.cities.find((c) => c.id === reconnectingId);
  const reconnecting = reconnectingRow !== undefined;
  const live = group.connected || reconnecting;
  const target = reconnectingRow ?? quickConnectTarget(group);
  const open = Boolean(expanded || forceExpanded);
  const listId = `country-${group.countryCode}-cities`;
  const via = target ? target.city || target.host : '';
  return (
    <li className={group.connected ? 'country-group is-connected' : 'country-group'}>
      <div className="country-row">
        <button
          type="button"
          className="country-toggle"
          aria-expanded={open}
          aria-controls={listId}
          onClick={() => onToggle(group.countryCode)}
        >
          <ChevronRightIcon size={16} className={open ? 'disclosure is-open' : 'disclosure'} />
          <FlagImage code={group.countryCode} flag={group.cities[0]?.flag} />
          <span className="country-name">{name}</span>
          {group.connected && <span className="pill pill-live">Connected</span>}
        </button>
        <LatencyBadge ms={group.bestLatency} connecting={connecting} reconnecting={reconnecting} />
        <button
          type="button"
          className={live ? 'btn-small btn-small-danger' : 'btn-small'}
          disabled={(busy && !connecting) || !target}
          aria-busy={connecting || undefined}
          aria-label={target ? `Quick connect to ${name} via ${via}` : `${name} is unavailable`}
          title={target ? `Connects to ${via}` : 'This country is not available'}
          onClick={() => onConnect(target)}
        >
          {connectLabel({ connecting, connected: live, available: Boolean(target) })}
        </button>
      </div>
      {open && (
        <ul className="city-list" id={listId}>
          {group.cities.map((row) => (
            <CityRow
              key={row.id}
              row={row}
              onConnect={onConnect}
              onToggleFavorite={onToggleFavorite}
              busy={busy}
              connectingId={connectingId}
              reconnectingId={reconnectingId}
              nested
            />
          ))}
        </ul>
      )}
    </li>
  );
}

// The element whose scrolling brings the sentinel into view; the window when there is none.
function scrollParent(element) {
  for (let node = element?.parentElement; node; node = node.parentElement) {
    const { overflowY } = getComputedStyle(node);
    if (overflowY === 'auto' || overflowY === 'scroll') return node;
  }
  return null;
}

// Besides the rows, `error` and `onRetry` tell of a list that failed to load, so an empty list is
// not shown as still loading.
export function LocationList({
  servers,
  busy,
  connectingId,
  reconnectingId = null,
  onConnect,
  onToggleFavorite,
  loading = false,
  error = null,
  onRetry,
}) {
  const [typed, setTyped] = useState('');
  const [query, setQuery] = useState('');
  const [scope, setScope] = useState('all');
  const [sort, setSort] = useState('recommended');
  const [filtersOpen, setFiltersOpen] = useState(false);
  const [openCountries, setOpenCountries] = useState({});
  const pageKey = `${query}\u0000${scope}\u0000${sort}`;
  const [paging, setPaging] = useState({ key: pageKey, count: PAGE_SIZE });
  const shownCount = paging.key === pageKey ? paging.count : PAGE_SIZE;
  const sentinelRef = useRef(null);

  useEffect(() => {
    const timer = setTimeout(() => setQuery(typed), SEARCH_DEBOUNCE_MS);
    return () => clearTimeout(timer);
  }, [typed]);

  const passing = useMemo(() => servers.filter((row) => rowMatches(row, scope, query)), [servers, scope, query]);
  const groups = useMemo(() => orderedGroups(passing, sort), [passing, sort]);
  const searching = query.trim() !== '';
  const shown = groups.slice(0, shownCount);
  const hasMore = shown.length < groups.length;

  const toggleCountry = useCallback(
    (code) => setOpenCountries((marks) => ({ ...marks, [code]: !marks[code] })),
    [],
  );

  // A fresh observer for every page reports at once when the sentinel is still within reach, so a
  // tall window fills itself page by page.
  useEffect(() => {
    const sentinel = sentinelRef.current;
    if (!hasMore || !sentinel || typeof IntersectionObserver === 'undefined') return undefined;
    const observer = new IntersectionObserver(
      (entries) => {
        if (!entries.some((entry) => entry.isIntersecting)) return;
        setPaging((current) => {
          const count = current.key === pageKey ? current.count : PAGE_SIZE;
          return { key: pageKey, count: Math.min(groups.length, count + PAGE_SIZE) };
        });
      },
      { root: scrollParent(sentinel), rootMargin: '200px' },
    );
    observer.observe(sentinel);
    return () => observer.disconnect();
  }, [hasMore, pageKey, shownCount, groups.length]);

  let body;
  if (loading && servers.length === 0) {
    body = (
      <div className="skeleton-rows" aria-hidden="true">
        {Array.from({ length: PLACEHOLDER_ROWS }, (_, i) => (
          <div className="skeleton-row" key={i}>
            <span className="skeleton skeleton-flag" />
            <span className="skeleton skeleton-text" />
            <span className="skeleton skeleton-pill" />
          </div>
        ))}
      </div>
    );
  } else if (servers.length === 0 && error) {
    body = <LoadError message={error} onRetry={onRetry} />;
  } else if (groups.length === 0) {
    body = (
      <p className="empty-note location-empty">
        {servers.length === 0 ? 'Loading your locations…' : 'No locations match these filters.'}
      </p>
    );
  } else {
    body = (
      <ul className="country-list">
        {shown.map((group) => (
          <CountryGroup
            key={group.countryCode}
            group={group}
            expanded={Boolean(openCountries[group.countryCode])}
            forceExpanded={searching}
            onToggle={toggleCountry}
            onConnect={onConnect}
            onToggleFavorite={onToggleFavorite}
            busy={busy}
            connectingId={connectingId}
            reconnectingId={reconnectingId}
          />
        ))}
      </ul>
    );
  }

  return (
    <section className="location-list" aria-label="Server locations">
      <div className="location-toolbar">
        <SearchBox value={typed} onChange={setTyped} placeholder="Search country or city" label="Search locations" />
        <div className="location-toolbar-controls">
          <button
            type="button"
            className="btn-pill location-filter-button"
            aria-expanded={filtersOpen}
            onClick={() => setFiltersOpen((open) => !open)}
          >
            <FilterIcon size={15} />
            {scope === 'favorites' ? 'Filters (1)' : 'Filters'}
          </button>
          <SelectMenu
            className="sort-select"
            label="Sort countries"
            value={sort}
            options={SORT_OPTIONS}
            onChange={setSort}
          />
        </div>
      </div>
      {filtersOpen && (
        <div className="location-filters" role="group" aria-label="Scope">
          {[
            ['all', 'All'],
            ['favorites', 'Favorites'],
          ].map(([value, label]) => (
            <button
              key={value}
              type="button"
              className="chip chip-toggle"
              aria-pressed={scope === value}
              onClick={() => setScope(value)}
            >
              {label}
            </button>
          ))}
        </div>
      )}
      {body}
      {hasMore && <div className="location-sentinel" ref={sentinelRef} aria-hidden="true" />}
    </section>
  );
}
