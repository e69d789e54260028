import { StrictMode } from 'react';
import { act, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { StatisticsScreen, peakSessionText, usageClass } from '../src/screens/StatisticsScreen.jsx';
import { appStore, idleStatus } from '../src/store.js';
import { formatSessionStart } from '../src/format.js';
import { installMockBridge } from '../src/mock/mockBridge.js';
import { errorReply } from './helpers.js';

const entry = (id, rx, tx, fields = {}) => ({
  id,
  started_at: 1741183620,
  ended_at: 1741187345,
  seconds: 3725,
  rx_bytes: rx,
  tx_bytes: tx,
  server: 'Frankfurt',
  country_code: 'DE',
  protocol: 'openvpn',
  ...fields,
});

let bridge;
const calls = (command) => bridge.calls.filter(([c]) => c === command);
const panel = (name) => within(screen.getByRole('region', { name }));
const rowValue = (name, label) => panel(name).getByText(label).closest('.kv-row').querySelector('.kv-value').textContent;

beforeEach(() => {
  appStore.reset();
  bridge = installMockBridge({ scenario: 'signedIn' });
  // The screen asks for the history itself; the tests give it what they set.
  bridge.respond('session_history', () => appStore.getState().history);
  bridge.respond('usage_summary', () => appStore.getState().usage);
});

afterEach(() => {
  vi.useRealTimers();
});

describe('usage classes and peak', () => {
  it.each([
    [0, 'Light usage', 'quality-light'],
    [104857600, 'Light usage', 'quality-light'],
    [104857601, 'Moderate usage', 'quality-moderate'],
    [524288000, 'Moderate usage', 'quality-moderate'],
    [524288001, 'Heavy usage', 'quality-heavy'],
  ])('%d bytes: %s', (total, text, className) => {
    expect(usageClass(total)).toEqual({ text, className });
  });

  it.each([
    [[], '—'],
    [[entry('a', 0, 0), entry('b', 0, 0)], '—'],
    // The largest session counts, whatever day it ended on.
    [[entry('a', 1000, 24), entry('b', 1048576, 524288, { started_at: 1 })], '1.5 MB'],
    // As the session's own row reads it, not "1.5 GB" beside "1.47 GB".
    [[entry('a', 1_500_000_000, 78_000_000)], '1.47 GB'],
  ])('peak of %j is %s', (history, text) => {
    expect(peakSessionText(history)).toBe(text);
  });
});

describe('StatisticsScreen', () => {
  // [state, whether the status holds the tunnel's start, what it reads, protocol, session rows]
  it.each([
    ['connected', true, 'Connected', 'OPENVPN', true],
    // A first connect has no start yet; the engine bringing a tunnel back keeps its session going.
    ['connecting', false, 'Connecting', 'OPENVPN', false],
    ['connecting', true, 'Reconnecting', 'OPENVPN', true],
    ['disconnected', true, 'Disconnected', '—', false],
    ['disconnecting', true, 'Disconnected', 'OPENVPN', false],
    ['error', true, 'Disconnected', '—', false],
  ])('state %s (since: %s) reads %s', (state, started, text, protocol, extraRows) => {
    vi.useFakeTimers({ now: new Date('2025-03-05T12:00:00Z'), toFake: ['Date'] });
    const now = Math.floor(Date.now() / 1000);
    appStore.setState({
      status: {
        ...idleStatus,
        state,
        since: started ? now - 3661 : null,
        rx_bytes: 1536,
        tx_bytes: 512,
        protocol: protocol === '—' ? (state === 'error' ? '' : null) : 'openvpn',
      },
    });
    render(<StatisticsScreen />);
    const current = panel('Current Status');
    expect(current.getByText(text).querySelector('.status-dot')).toHaveClass('status-dot', state);
    expect(current.getByText(protocol)).toBeInTheDocument();
    if (extraRows) {
      expect(rowValue('Current Status', 'Session duration')).toBe('01:01:01');
      expect(rowValue('Current Status', 'Received / Sent')).toBe('1.5 KB / 512 B');
    } else {
      expect(current.queryByText('Session duration')).toBeNull();
      expect(current.queryByText('Received / Sent')).toBeNull();
    }
  });

  it('the session duration moves with the time while the counters stand still', () => {
    vi.useFakeTimers({ now: new Date('2025-03-05T12:00:00Z') });
    const status = { ...idleStatus, state: 'connected', since: Math.floor(Date.now() / 1000) - 11, protocol: 'openvpn' };
    appStore.setState({ status });
    render(<StatisticsScreen />);
    expect(rowValue('Current Status', 'Session duration')).toBe('00:00:11');
    act(() => vi.advanceTimersByTime(4000));
    // The poll's equal answers keep the same status object: nothing else redraws the screen.
    expect(appStore.getState().status).toBe(status);
    expect(rowValue('Current Status', 'Session duration')).toBe('00:00:15');
  });

  it('connected with no since shows zeros', () => {
    appStore.setState({ status: { ...idleStatus, state: 'connected', since: null, protocol: 'openvpn' } });
    render(<StatisticsScreen />);
    expect(rowValue('Current Status', 'Session duration')).toBe('00:00:00');
  });

  it('without history or usage: zeros, the note, and one history request per showing', async () => {
    render(
      <StrictMode>
        <StatisticsScreen />
      </StrictMode>,
    );
    await waitFor(() => expect(calls('session_history')).toHaveLength(1));
    expect(calls('usage_summary')).toHaveLength(1);
    expect(rowValue("Today's Activity", 'Connections today')).toBe('0');
    expect(rowValue("Today's Activity", 'Data today')).toBe('0 MB');
    expect(rowValue("Today's Activity", 'Peak session')).toBe('—');
    expect(panel('Recent Sessions').getByText('Session history appears here after your first connection ends.')).toBeInTheDocument();
  });

  it('sessions in the store order with start, place, protocol, class, duration and size', async () => {
    appStore.setState({
      usage: { today_bytes: 52428800, week_bytes: 0, month_bytes: 0, connection_count: 3 },
      history: [
        entry('s1', 524288000, 1),
        entry('s2', 30, 10, { country_code: '', server: 'Relay', seconds: 125, protocol: 'openvpn-udp' }),
      ],
    });
    render(<StatisticsScreen />);
    expect(rowValue("Today's Activity", 'Connections today')).toBe('3');
    expect(rowValue("Today's Activity", 'Data today')).toBe('50.0 MB');
    expect(rowValue("Today's Activity", 'Peak session')).toBe('500 MB');
    const rows = screen.getAllByRole('listitem');
    const start = formatSessionStart(1741183620); // 05 Mar, 14:07 in UTC
    expect(rows.map((r) => r.textContent)).toEqual([
      `${start}Frankfurt, DEOPENVPN · Heavy usage1h 02m500 MB`,
      `${start}RelayOPENVPN-UDP · Light usage2m 05s0.0 MB`,
    ]);
    expect(within(rows[0]).getByText('Heavy usage')).toHaveClass('quality-heavy');
  });

  it('the refresh button asks for the status and the history; a failed load with nothing shown offers a retry', async () => {
    bridge.respond('session_history', () => {
      throw errorReply('network', 'The service could not be reached.');
    });
    render(<StatisticsScreen />);
    const retry = await panel('Recent Sessions').findByRole('button', { name: 'Try again' });
    expect(panel('Recent Sessions').getByRole('alert')).toHaveTextContent('The service could not be reached.');
    bridge.respond('session_history', () => [entry('s1', 10, 10)]);
    await userEvent.click(retry);
    expect(await screen.findByText('Frankfurt, DE')).toBeInTheDocument();
    expect(appStore.getState().historyError).toBeNull();

    const before = [calls('get_connection_status').length, calls('session_history').length];
    await userEvent.click(screen.getByRole('button', { name: 'Refresh statistics' }));
    await waitFor(() =>
      expect([calls('get_connection_status').length, calls('session_history').length]).toEqual([before[0] + 1, before[1] + 1]),
    );
  });
});
