// The page clock: one tick a second for every screen that shows a time, taken from the status
// poll's answers while they come, so that a connected screen redraws once a second and not twice.
import { act, render } from '@testing-library/react';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { tickClock, useElapsedSeconds } from '../src/clock.js';

let renders = 0;
function Elapsed({ since }) {
  renders += 1;
  return <span data-testid="elapsed">{useElapsedSeconds(since)}</span>;
}

beforeEach(() => {
  renders = 0;
  vi.useFakeTimers({ now: new Date('2025-03-05T12:00:00Z') });
});

afterEach(() => {
  vi.useRealTimers();
});

const since = () => Math.floor(Date.now() / 1000) - 5;

it('moves each second on its own when no answer ticks it', () => {
  const { getByTestId } = render(<Elapsed since={since()} />);
  expect(getByTestId('elapsed')).toHaveTextContent('5');
  act(() => vi.advanceTimersByTime(3000));
  expect(getByTestId('elapsed')).toHaveTextContent('8');
});

it('follows the answers while they come, with no tick of its own between them', () => {
  const { getByTestId } = render(<Elapsed since={since()} />);
  act(() => vi.advanceTimersByTime(400));
  act(() => tickClock());
  const before = renders;
  for (let second = 1; second <= 5; second += 1) {
    // Answers a little late or a little early each time, as a real poll does.
    act(() => vi.advanceTimersByTime(second % 2 ? 1060 : 940));
    act(() => tickClock());
  }
  expect(renders - before).toBe(5);
  expect(getByTestId('elapsed')).toHaveTextContent('10');
  // The answers stop: the clock goes on by itself.
  act(() => vi.advanceTimersByTime(1150 + 2000));
  expect(getByTestId('elapsed')).toHaveTextContent('13');
});

it('reads the time afresh for a new start, whatever the clock last ticked', () => {
  const { getByTestId, rerender } = render(<Elapsed since={since()} />);
  act(() => vi.advanceTimersByTime(900));
  rerender(<Elapsed since={Math.floor(Date.now() / 1000) - 2} />);
  expect(getByTestId('elapsed')).toHaveTextContent('2');
});
