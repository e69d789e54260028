// React's scheduler posts a task for every render with effects. WebKit carries each message of a
// MessageChannel through its network process, so the page gives the scheduler a setImmediate made
// of messages the window posts to itself, installed before React loads (WebKit has none of its
// own). The scheduler here is the one the page bundles, loaded as the page loads it: with no
// setImmediate of the environment's.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { installImmediate } from '../src/immediate.js';

const require = createRequire(import.meta.url);

let channels;

beforeEach(() => {
  channels = 0;
  vi.stubGlobal('setImmediate', undefined);
  vi.stubGlobal(
    'MessageChannel',
    class extends MessageChannel {
      constructor() {
        super();
        channels += 1;
      }
    },
  );
  installImmediate();
});

afterEach(() => {
  vi.unstubAllGlobals();
});

// The page's scheduler, evaluated afresh in the current globals.
function freshScheduler() {
  const path = require.resolve('scheduler/cjs/scheduler.production.js');
  delete require.cache[path];
  return require(path);
}

const settle = () => new Promise((resolve) => window.addEventListener('message', resolve, { once: true }));

it('the scheduler runs its work through messages to the window, with no MessageChannel', async () => {
  const scheduler = freshScheduler();
  const posted = vi.spyOn(window, 'postMessage');
  const ran = [];
  scheduler.unstable_scheduleCallback(scheduler.unstable_NormalPriority, () => ran.push('first'));
  scheduler.unstable_scheduleCallback(scheduler.unstable_NormalPriority, () => ran.push('second'));
  await vi.waitFor(() => expect(ran).toEqual(['first', 'second']));
  expect(channels).toBe(0);
  expect(posted).toHaveBeenCalled();
});

it('tasks run in order with their arguments; one queued by a task runs in a round of its own', async () => {
  const seen = [];
  const others = vi.fn();
  window.addEventListener('message', others);
  setImmediate((a, b) => {
    seen.push(`one ${a} ${b}`);
    setImmediate(() => seen.push('later'));
  }, 'x', 2);
  setImmediate(() => seen.push('two'));
  await vi.waitFor(() => expect(seen).toEqual(['one x 2', 'two', 'later']));
  // The page's own listeners never see the scheduler's messages.
  window.postMessage('page', '*');
  await settle();
  expect(others.mock.calls.map(([event]) => event.data)).toEqual(['page']);
  window.removeEventListener('message', others);
});

it('the page installs it before anything else loads', () => {
  const main = readFileSync('src/main.jsx', 'utf8');
  expect(main.match(/^import .*$/m)[0]).toBe("import './immediate.js';");
});
