// Text derived from the time moves with the time: these hooks re-render their screen on a timer,
// since the store keeps equal answers as the same objects and nothing else would redraw it.
import { useEffect, useState } from 'react';

export const CLOCK_TICK_MS = 1000;

// The current time in milliseconds, refreshed every `periodMs` while `running`; a new `start`
// (what the time is measured from) reads the time afresh at once.
export function useNow(periodMs, running = true, start = null) {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!running) return undefined;
    setNow(Date.now());
    const timer = setInterval(() => setNow(Date.now()), periodMs);
    return () => clearInterval(timer);
  }, [periodMs, running, start]);
  return now;
}

// Whole seconds since `since` (Unix seconds), moving every second; 0 without a start.
export function useElapsedSeconds(since) {
  const started = since !== null && since !== undefined;
  const now = useNow(CLOCK_TICK_MS, started, since);
  if (!started) return 0;
  return Math.max(0, Math.floor((now - since * 1000) / 1000));
}
