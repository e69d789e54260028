// Text derived from the time moves with the time: these hooks re-render their screen as one page
// clock ticks, since the store keeps equal answers as the same objects and nothing else would redraw
// it. While the status poll runs, its answers tick the clock (tickClock), in the same update as the
// status itself: a connected screen then redraws once a second, not once for the clock and once
// more for the counters. The clock's own timer ticks only when no answer has for a while.
import { useMemo, useSyncExternalStore } from 'react';

export const CLOCK_TICK_MS = 1000;

// How much later than a second the timer waits after an answer's tick: the poll's own jitter.
const ANSWER_SLACK_MS = 150;

let current = Date.now();
let timer = null;
const listeners = new Set();

function arm(delayMs) {
  clearTimeout(timer);
  timer = listeners.size > 0 ? setTimeout(() => tick(CLOCK_TICK_MS), delayMs) : null;
}

function tick(nextDelayMs) {
  current = Date.now();
  listeners.forEach((listener) => listener());
  arm(nextDelayMs);
}

// Called where a status answer is applied.
export function tickClock() {
  if (listeners.size > 0) tick(CLOCK_TICK_MS + ANSWER_SLACK_MS);
}

function subscribe(listener) {
  listeners.add(listener);
  if (listeners.size === 1) {
    // Stopped since the last screen that showed a time: what it read then is old.
    current = Date.now();
    arm(CLOCK_TICK_MS);
  }
  return () => {
    listeners.delete(listener);
    if (listeners.size === 0) arm(0);
  };
}

const readClock = () => current;
const stillClock = () => () => {};

// The current time in milliseconds, moving with the page clock while `running`. A screen just shown,
// or a new `start` (what the time is measured from), reads the time afresh at once.
export function useNow(running = true, start = null) {
  const ticked = useSyncExternalStore(running ? subscribe : stillClock, readClock);
  const floor = useMemo(() => Date.now(), [running, start]);
  return Math.max(ticked, floor);
}

// Whole seconds since `since` (Unix seconds), moving every second; 0 without a start.
export function useElapsedSeconds(since) {
  const started = since !== null && since !== undefined;
  const now = useNow(started, since);
  if (!started) return 0;
  return Math.max(0, Math.floor((now - since * 1000) / 1000));
}
