import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it } from 'vitest';
import {
  BUTTON_ZOOM_STEP,
  INITIAL_VIEW,
  buildPins,
  cityCoordinates,
  cityKey,
  clampMapView,
  cleanCityLabel,
  countryCentroids,
  projectToMap,
  viewShowing,
  zoomedAround,
  zoomedBy,
} from '../src/screens/mapPlaces.js';
import { MapScreen } from '../src/screens/MapScreen.jsx';
import { appStore, idleStatus } from '../src/store.js';
import { installMockBridge } from '../src/mock/mockBridge.js';
import { serverRow } from './helpers.js';

const row = serverRow;

describe('place tables', () => {
  it('hold every listed key with points inside the stated ranges', () => {
    expect(Object.keys(countryCentroids)).toHaveLength(196);
    expect(Object.keys(cityCoordinates)).toHaveLength(73);
    for (const [lat, lon] of Object.values(countryCentroids)) {
      expect(lat).toBeGreaterThanOrEqual(-40.9);
      expect(lat).toBeLessThanOrEqual(71.71);
      expect(lon).toBeGreaterThanOrEqual(-175.2);
      expect(lon).toBeLessThanOrEqual(178.07);
    }
  });

  it.each([
    ['country', 'GB', [55.38, -3.44]],
    ['country', 'US', [37.09, -95.71]],
    ['country', 'RU', [61.52, 105.32]],
    ['country', 'HK', [22.32, 114.17]],
    ['city', 'london', [51.51, -0.13]],
    ['city', 'san jose', [9.93, -84.09]],
    ['city', 'santiago', [-33.45, -70.67]],
    ['city', 'kyiv', cityCoordinates.kiev],
    ['city', 'são paulo', cityCoordinates['sao paulo']],
    ['city', 'st. petersburg', cityCoordinates['st petersburg']],
    ['city', 'singapore', countryCentroids.SG],
    ['city', 'hong kong', countryCentroids.HK],
  ])('%s %s', (table, key, point) => {
    expect((table === 'country' ? countryCentroids : cityCoordinates)[key]).toEqual(point);
  });
});

describe('city names', () => {
  it.each([
    ['Paris #2', 'paris', 'Paris'],
    ['Paris  # 2', 'paris  # 2', 'Paris  # 2'],
    ['Frankfurt test', 'frankfurt', 'Frankfurt'],
    ['Frankfurt TEST ', 'frankfurt', 'Frankfurt TEST'],
    ['Frankfurt test #3', 'frankfurt', 'Frankfurt'],
    ['Test', 'test', 'Test'],
    ['Contest', 'contest', 'Contest'],
    ['  New York ', 'new york', 'New York'],
    ['#4', '', 'fallback'],
    ['', '', 'fallback'],
  ])('%j: key %j, label %j', (text, key, label) => {
    expect(cityKey(text)).toBe(key);
    expect(cleanCityLabel(text, 'fallback')).toBe(label);
  });
});

describe('view arithmetic', () => {
  it.each([
    [0, 180, 100, 50],
    [90, -180, 0, 0],
    [-90, 180, 100, 100],
    [0, 0, 50, 50],
  ])('projects %d, %d to %d %% across and %d %% down', (lat, lon, left, top) => {
    expect(projectToMap(lat, lon)).toEqual({ left, top });
  });

  it('zoom controls step by 1.5 up to 6 and back down to 1', () => {
    const up = [];
    let view = INITIAL_VIEW;
    for (let i = 0; i < 5; i += 1) up.push((view = zoomedBy(view, BUTTON_ZOOM_STEP)).zoom);
    expect(up).toEqual([1.5, 2.25, 3.375, 5.0625, 6]);
    const down = [];
    for (let i = 0; i < 5; i += 1) down.push((view = zoomedBy(view, 1 / BUTTON_ZOOM_STEP)).zoom);
    expect(down.map((z) => Number(z.toFixed(4)))).toEqual([4, 2.6667, 1.7778, 1.1852, 1]);
  });

  // The layer reaches 50 (z - 1) % beyond each edge of the frame; it may go no further.
  it.each([
    [{ zoom: 1, x: 30, y: -30 }, { zoom: 1, x: 0, y: 0 }],
    [{ zoom: 0.5, x: 0, y: 0 }, { zoom: 1, x: 0, y: 0 }],
    [{ zoom: 1.5, x: 40, y: -10 }, { zoom: 1.5, x: 25, y: -10 }],
    [{ zoom: 6, x: -400, y: 249 }, { zoom: 6, x: -250, y: 249 }],
    [{ zoom: 9, x: 0, y: 0 }, { zoom: 6, x: 0, y: 0 }],
  ])('clamps %j to %j', (view, clamped) => {
    expect(clampMapView(view)).toEqual(clamped);
  });

  it.each([
    ['a point already shown', { zoom: 2, x: 0, y: 0 }, [50, 50], { zoom: 2, x: 0, y: 0 }],
    ['a point off the left edge', { zoom: 2, x: 0, y: 0 }, [10, 50], { zoom: 2, x: 36, y: 0 }],
    ['a point below the bottom edge', { zoom: 2, x: 0, y: 0 }, [50, 95], { zoom: 2, x: 0, y: -46 }],
    ['a corner at the pan limit', { zoom: 2, x: 0, y: 0 }, [0, 0], { zoom: 2, x: 50, y: 50 }],
  ])('viewShowing: %s', (_, view, [left, top], expected) => {
    const shown = viewShowing(view, left, top);
    expect(shown).toEqual(expected);
    if (_ === 'a point already shown') expect(shown).toBe(view);
  });

  it('zooming keeps the layer point under the pointer in place, until the edge stops it', () => {
    const shownAt = (view, p) => 50 + (p - 50) * view.zoom + view.x;
    const start = { zoom: 2, x: 10, y: 0 };
    const a = 30;
    const p = 50 + (a - 50 - start.x) / start.zoom; // the layer point under the pointer
    const zoomed = zoomedAround(start, 1.2, a, 50);
    expect(zoomed.zoom).toBeCloseTo(2.4);
    expect(shownAt(zoomed, p)).toBeCloseTo(a);
    expect(zoomedAround({ zoom: 6, x: 12, y: -7 }, 1.2, 80, 20)).toEqual({ zoom: 6, x: 12, y: -7 });
    expect(zoomedAround({ zoom: 1, x: 0, y: 0 }, 1 / 1.2, 80, 20)).toEqual({ zoom: 1, x: 0, y: 0 });
  });
});

describe('pins', () => {
  it('one pin per cleaned city key, placed by the city table, then the country centre', () => {
    const pins = buildPins([
      row('p2', 'Paris #2', 'fr', { latency_ms: 300 }),
      row('lyon', 'Lyon', 'FR'),
      row('p1', 'paris', 'FR', { latency_ms: 90, connected: true }),
      row('fra', 'Frankfurt test', 'DE'),
      row('fra-blank', 'Frankfurt test ', 'DE'),
      row('sj', 'San Jose', 'US'),
      row('nowhere', 'Atlantis', 'XX'),
      row('hosted', '', 'NL', { host: 'amsterdam' }),
      row('bare', '', '', { host: '' }),
    ]);
    const byKey = Object.fromEntries(pins.map((p) => [p.key, p]));
    expect(pins.map((p) => p.key)).toEqual(['FR:paris', 'FR:lyon', 'DE:frankfurt', 'US:san jose', 'NL:amsterdam']);
    expect(byKey['FR:paris']).toMatchObject({ city: 'Paris', countryCode: 'FR', connected: true, ...projectToMap(48.86, 2.35) });
    // The connected, faster row of the pin comes first.
    expect(byKey['FR:paris'].servers.map((r) => r.id)).toEqual(['p1', 'p2']);
    expect(byKey['FR:lyon']).toMatchObject(projectToMap(...countryCentroids.FR));
    // "test" followed by a blank still places the row at Frankfurt but stays in the label of the
    // pin's first row.
    expect(byKey['DE:frankfurt']).toMatchObject({ city: 'Frankfurt', ...projectToMap(50.11, 8.68) });
    expect(byKey['DE:frankfurt'].servers).toHaveLength(2);
    expect(byKey['US:san jose']).toMatchObject(projectToMap(9.93, -84.09));
    expect(byKey['NL:amsterdam'].city).toBe('amsterdam');
  });
});

describe('MapScreen', () => {
  let bridge;
  const servers = [
    row('lon', 'London', 'GB', { server_id: 12, latency_ms: 120 }),
    row('fra', 'Frankfurt', 'DE', { server_id: 11, latency_ms: 60 }),
    row('ber', 'Berlin', 'DE', { imported: false }),
  ];
  const profiles = [
    { id: 'p-lon', city: 'London', country_code: 'GB', server_id: 12 },
    { id: 'p-fra', city: 'Frankfurt', country_code: 'DE', server_id: 11 },
    { id: 'p-gone', city: 'Oslo', country_code: 'NO', server_id: 99 },
  ];
  const seed = (fields) => appStore.setState({ servers, profiles, ...fields });
  const banner = () => document.querySelector('.map-banner');
  const pin = (title) => document.querySelector(`.map-pin[title="${title}"]`);
  const calls = (command) => bridge.calls.filter(([c]) => c === command);

  beforeEach(() => {
    appStore.reset();
    bridge = installMockBridge({ scenario: 'signedIn' });
  });

  it('without rows shows only the loading note, or the failure with a retry', async () => {
    render(<MapScreen />);
    expect(screen.getByText('Loading your locations…')).toBeInTheDocument();
    expect(screen.queryByRole('group', { name: 'World map of available cities' })).toBeNull();
    act(() => appStore.setState({ serversError: 'The service could not be reached.' }));
    await userEvent.click(screen.getByRole('button', { name: 'Try again' }));
    expect(calls('list_servers')).toHaveLength(1);
  });

  it.each([
    [
      'connected to a mapped row, whatever pin is selected',
      { state: 'connected', profile_id: 'p-fra', public_ip: '203.0.113.9', public_location: null },
      'London, United Kingdom',
      ['Connected', '203.0.113.9', 'Germany', 'Frankfurt'],
      'Disconnect',
    ],
    [
      // The status's public location is where the traffic comes out; the row's city is only a label.
      'connected with a public location',
      { state: 'connected', profile_id: 'p-fra', public_ip: '203.0.113.9', public_location: 'Offenbach, Hesse' },
      null,
      ['Connected', '203.0.113.9', 'Germany', 'Offenbach, Hesse'],
      'Disconnect',
    ],
    [
      'disconnecting',
      { state: 'disconnecting', profile_id: 'p-fra', interface: 'tun0' },
      null,
      ['Disconnecting…', '—', '—', '—'],
      null,
    ],
    [
      'connected through a profile no row matches',
      { state: 'connected', profile_id: 'p-gone', public_ip: '203.0.113.9' },
      null,
      ['Not connected', '—', '—', '—'],
      null,
    ],
    [
      'not connected, a pin selected',
      { state: 'disconnected', profile_id: 'p-fra' },
      'London, United Kingdom',
      ['Not connected', '—', 'United Kingdom', 'London'],
      'Quick connect',
    ],
  ])('banner: %s', async (_, status, select, [state, ip, country, location], button) => {
    seed({ status: { ...idleStatus, ...status } });
    render(<MapScreen />);
    if (select) await userEvent.click(pin(select));
    const b = within(banner());
    expect(banner().querySelector('.map-banner-state')).toHaveTextContent(state);
    expect([...banner().querySelectorAll('dd')].map((d) => d.textContent)).toEqual([ip, country, location]);
    if (button) expect(b.getByRole('button', { name: button })).toBeEnabled();
    else if (state === 'Disconnecting…') expect(b.getByRole('button', { name: 'Disconnecting…' })).toBeDisabled();
    else expect(b.getByText('Tap a pin')).toBeInTheDocument();
  });

  it('a connect started elsewhere offers Cancel on the connecting row, enabled, which cancels', async () => {
    seed({ status: { ...idleStatus, state: 'connecting', profile_id: 'p-lon' } });
    render(<MapScreen />);
    await userEvent.click(pin('London, United Kingdom'));
    const panel = screen.getByRole('region', { name: 'London servers' });
    const cancel = within(panel).getByRole('button', { name: 'Cancel' });
    expect(cancel).toBeEnabled();
    expect(cancel).toHaveAttribute('aria-busy', 'true');
    expect(within(banner()).getByRole('button', { name: 'Cancel' })).toBeEnabled();
    await userEvent.click(cancel);
    expect(calls('cancel_connect')).toHaveLength(1);
    expect(calls('connect_vpn')).toHaveLength(0);
  });

  it('a disconnect started here shows as disconnecting, not as a connect', async () => {
    seed({ busy: true, disconnecting: true, status: { ...idleStatus, state: 'connected', profile_id: 'p-fra', interface: 'tun0' } });
    render(<MapScreen />);
    const b = within(banner());
    expect(b.getByText('Disconnecting…', { selector: '.map-banner-state' })).toBeInTheDocument();
    expect(b.getByRole('button', { name: 'Disconnecting…' })).toBeDisabled();
    expect(b.queryByRole('button', { name: 'Cancel' })).toBeNull();
  });

  it('a connect started here offers Cancel on its row before any poll has seen it', async () => {
    seed({ busy: true, connecting: true, connectingProfileId: 'p-lon' });
    render(<MapScreen />);
    await userEvent.click(pin('London, United Kingdom'));
    const cancel = within(screen.getByRole('region', { name: 'London servers' })).getByRole('button', { name: 'Cancel' });
    expect(cancel).toBeEnabled();
    await userEvent.click(cancel);
    expect(calls('cancel_connect')).toHaveLength(1);
  });

  it('after a failed connect the pin the list still marks connected is not shown connected', () => {
    seed({
      servers: servers.map((r) => (r.id === 'fra' ? { ...r, connected: true } : r)),
      status: { ...idleStatus, state: 'error', profile_id: 'p-fra', error: 'TLS handshake failed' },
    });
    render(<MapScreen />);
    expect(screen.queryByRole('button', { name: 'Frankfurt, Germany, connected' })).toBeNull();
    expect(pin('Frankfurt, Germany')).not.toHaveClass('is-connected');
  });

  it('a pin reached by keyboard outside the zoomed frame pans the view to it; the frame never scrolls', () => {
    seed({});
    render(<MapScreen />);
    for (let i = 0; i < 4; i += 1) fireEvent.click(screen.getByRole('button', { name: 'Zoom in' }));
    const layer = document.querySelector('.map-layer');
    const before = layer.style.transform;
    const london = pin('London, United Kingdom');
    fireEvent.focus(london);
    expect(layer.style.transform).not.toBe(before);
    const frame = document.querySelector('.map-frame');
    frame.scrollTop = 40;
    frame.scrollLeft = 30;
    fireEvent.scroll(frame);
    expect([frame.scrollTop, frame.scrollLeft]).toEqual([0, 0]);
    expect(screen.getByRole('button', { name: 'Zoom in' })).toBeInTheDocument();
  });

  it('a row that cannot connect: banner "Quick connect" disabled, panel "Unavailable"', async () => {
    seed({});
    render(<MapScreen />);
    await userEvent.click(pin('Berlin, Germany'));
    expect(within(banner()).getByRole('button', { name: 'Quick connect' })).toBeDisabled();
    const panel = screen.getByRole('region', { name: 'Berlin servers' });
    expect(within(panel).getByRole('button', { name: 'Unavailable' })).toBeDisabled();
    expect(within(panel).getByText('—')).toBeInTheDocument();
  });

  it('a pin toggles its selection; a reload that drops it clears the panel, its return selects it again', async () => {
    seed({});
    render(<MapScreen />);
    const london = pin('London, United Kingdom');
    expect(london).toHaveAccessibleName('London, United Kingdom');
    await userEvent.click(london);
    expect(london).toHaveAttribute('aria-pressed', 'true');
    expect(screen.getByRole('region', { name: 'London servers' })).toBeInTheDocument();
    await userEvent.click(london);
    expect(screen.getByRole('region', { name: 'City selection' })).toBeInTheDocument();

    // The list for screen readers selects, never toggles.
    const list = within(screen.getByRole('region', { name: 'Cities as a list' }));
    await userEvent.click(list.getByRole('button', { name: 'London, United Kingdom' }));
    await userEvent.click(list.getByRole('button', { name: 'London, United Kingdom' }));
    expect(screen.getByRole('region', { name: 'London servers' })).toBeInTheDocument();

    act(() => appStore.setState({ servers: servers.slice(1) }));
    expect(screen.getByRole('region', { name: 'City selection' })).toBeInTheDocument();
    act(() => appStore.setState({ servers: [...servers].reverse() }));
    expect(screen.getByRole('region', { name: 'London servers' })).toBeInTheDocument();
  });

  it('the connected pin is named so and connects, disconnects from the panel', async () => {
    seed({
      servers: servers.map((r) => (r.id === 'fra' ? { ...r, connected: true } : r)),
      status: { ...idleStatus, state: 'connected', profile_id: 'p-fra', interface: 'tun0' },
    });
    render(<MapScreen />);
    await userEvent.click(screen.getByRole('button', { name: 'Frankfurt, Germany, connected' }));
    const panel = within(screen.getByRole('region', { name: 'Frankfurt servers' }));
    expect(panel.getByRole('button', { name: 'Disconnect' })).toHaveClass('btn-small-danger');
    await userEvent.click(pin('London, United Kingdom'));
    await userEvent.click(within(screen.getByRole('region', { name: 'London servers' })).getByRole('button', { name: 'Quick connect' }));
    await waitFor(() => expect(calls('connect_vpn')).toEqual([['connect_vpn', { profileId: 'p-lon' }]]));
  });

  it('zoom controls, reset, Ctrl+wheel and a drag only when zoomed in', () => {
    seed({});
    render(<MapScreen />);
    const canvas = screen.getByRole('group', { name: 'World map of available cities' });
    canvas.getBoundingClientRect = () => ({ left: 0, top: 0, width: 400, height: 200, right: 400, bottom: 200 });
    const layer = document.querySelector('.map-layer');
    const view = () => {
      const [, x, y, zoom] = /translate\((.+)%, (.+)%\) scale\((.+)\)/.exec(layer.style.transform).map(Number);
      return { zoom: Number(zoom.toFixed(4)), x: Number(x.toFixed(4)), y: Number(y.toFixed(4)) };
    };
    const zoomIn = screen.getByRole('button', { name: 'Zoom in' });
    const zoomOut = screen.getByRole('button', { name: 'Zoom out' });
    const reset = screen.getByRole('button', { name: 'Reset map' });
    expect([zoomIn.disabled, zoomOut.disabled, reset.disabled]).toEqual([false, true, true]);

    // At zoom 1 a drag does nothing and the cursor is the default one.
    fireEvent.pointerDown(canvas, { clientX: 100, clientY: 100, pointerId: 1 });
    fireEvent.pointerMove(canvas, { clientX: 200, clientY: 150, pointerId: 1 });
    fireEvent.pointerUp(canvas, { pointerId: 1 });
    expect(view()).toEqual({ zoom: 1, x: 0, y: 0 });
    expect(canvas).not.toHaveClass('is-zoomable');

    // The wheel alone leaves the map to the page; with Ctrl it zooms and keeps the page still.
    expect(fireEvent.wheel(canvas, { deltaY: -100, clientX: 200, clientY: 100 })).toBe(true);
    expect(view()).toEqual({ zoom: 1, x: 0, y: 0 });
    expect(fireEvent.wheel(canvas, { deltaY: -100, clientX: 200, clientY: 100, ctrlKey: true })).toBe(false);
    expect(view()).toEqual({ zoom: 1.2, x: 0, y: 0 });
    expect(Number(layer.style.getPropertyValue('--map-zoom'))).toBeCloseTo(1.2);

    fireEvent.click(zoomIn);
    expect(view()).toEqual({ zoom: 1.8, x: 0, y: 0 });
    expect(canvas).toHaveClass('is-zoomable');
    // Dragging 40 px right on a 400 px frame moves the layer 10 %; pressing on a pin does not drag.
    fireEvent.pointerDown(canvas, { clientX: 100, clientY: 100, pointerId: 1 });
    fireEvent.pointerMove(canvas, { clientX: 140, clientY: 100, pointerId: 1 });
    fireEvent.pointerUp(canvas, { pointerId: 1 });
    expect(view()).toEqual({ zoom: 1.8, x: 10, y: 0 });
    fireEvent.pointerDown(pin('London, United Kingdom'), { clientX: 100, clientY: 100, pointerId: 2 });
    fireEvent.pointerMove(canvas, { clientX: 300, clientY: 100, pointerId: 2 });
    expect(view()).toEqual({ zoom: 1.8, x: 10, y: 0 });

    expect(reset).toBeEnabled();
    fireEvent.click(reset);
    expect(view()).toEqual({ zoom: 1, x: 0, y: 0 });
    for (let i = 0; i < 5; i += 1) fireEvent.click(zoomIn);
    expect(zoomIn).toBeDisabled();
  });
});
