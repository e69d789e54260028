import { describe, expect, it } from 'vitest';
import { connectionSound, playTestTone, watchConnectionSounds } from '../src/sound.js';
import { createAppStore, idleStatus } from '../src/store.js';

// An audio context that records what is scheduled on it.
function fakeAudio() {
  const contexts = [];
  class FakeContext {
    constructor() {
      this.currentTime = 10;
      this.destination = { name: 'speakers' };
      this.oscillators = [];
      this.closed = false;
      contexts.push(this);
    }

    createOscillator() {
      const events = [];
      const oscillator = {
        type: null,
        frequency: {
          setValueAtTime: (v, t) => events.push(['freq', v, t]),
          exponentialRampToValueAtTime: (v, t) => events.push(['freq-ramp', v, t]),
        },
        connect: (node) => events.push(['connect', node]),
        start: (t) => events.push(['start', t]),
        stop: (t) => events.push(['stop', t]),
        events,
      };
      this.oscillators.push(oscillator);
      return oscillator;
    }

    createGain() {
      const events = [];
      const gain = {
        gain: {
          setValueAtTime: (v, t) => events.push(['gain', v, t]),
          exponentialRampToValueAtTime: (v, t) => events.push(['gain-ramp', v, t]),
        },
        connect: (node) => events.push(['connect', node]),
        events,
      };
      this.oscillators.at(-1).gainNode = gain;
      return gain;
    }

    close() {
      this.closed = true;
      return Promise.resolve();
    }
  }
  return { contexts, scope: { AudioContext: FakeContext } };
}

describe('playTestTone', () => {
  it.each([
    [0.7, 0.14],
    [1, 0.2],
    [0, 0.0001],
    [Number.NaN, 0.0001],
    [3, 0.2],
  ])('at volume %s rises from the floor to %s, glides 660 to 880 Hz and closes its context when done', (volume, peak) => {
    const { contexts, scope } = fakeAudio();
    playTestTone(volume, scope);
    expect(contexts).toHaveLength(1);
    const [context] = contexts;
    const [osc] = context.oscillators;
    expect(osc.type).toBe('sine');
    const near = (value) => expect.closeTo(value, 9);
    expect(osc.events).toEqual([
      ['freq', 660, 10],
      ['freq-ramp', 880, near(10.18)],
      ['connect', osc.gainNode],
      ['start', 10],
      ['stop', near(10.34)],
    ]);
    expect(osc.gainNode.events).toEqual([
      ['gain', 0.0001, 10],
      ['gain-ramp', near(peak), near(10.02)],
      ['gain-ramp', 0.0001, near(10.32)],
      ['connect', context.destination],
    ]);
    expect(context.closed).toBe(false);
    osc.onended();
    expect(context.closed).toBe(true);
  });

  it('does nothing where the web view has no audio, and takes the prefixed type where that is all there is', () => {
    expect(() => playTestTone(0.5, {})).not.toThrow();
    const { contexts, scope } = fakeAudio();
    playTestTone(0.5, { webkitAudioContext: scope.AudioContext });
    expect(contexts).toHaveLength(1);
  });

  it('each press sounds on its own context', () => {
    const { contexts, scope } = fakeAudio();
    playTestTone(0.5, scope);
    playTestTone(0.5, scope);
    expect(contexts).toHaveLength(2);
  });
});

describe('connection sounds', () => {
  const state = (status, { ready = true, sound = true } = {}) => ({
    ready,
    settings: { sound_enabled: sound, volume: 0.5 },
    status: { ...idleStatus, state: status },
  });
  it.each([
    ['connecting', 'connected', {}, 'connected'],
    ['connecting', 'error', {}, 'error'],
    ['connected', 'disconnected', {}, 'disconnected'],
    ['disconnecting', 'disconnected', {}, 'disconnected'],
    ['connecting', 'disconnected', {}, null],
    ['connected', 'connected', {}, null],
    ['disconnected', 'connecting', {}, null],
    ['connecting', 'connected', { sound: false }, null],
    ['disconnected', 'connected', { ready: false }, null],
  ])('%s -> %s %j: %s', (was, now, flags, sound) => {
    const previous = state(was, flags);
    const next = { ...state(now, flags), ready: true };
    expect(connectionSound(previous, next)).toBe(sound);
  });

  it('plays on the store changes that call for one, at the stored volume', () => {
    const { contexts, scope } = fakeAudio();
    const store = createAppStore(state('connecting'));
    const stop = watchConnectionSounds(store, scope);
    store.setState({ status: { ...idleStatus, state: 'connected' } });
    store.setState({ downloadSpeed: 10 });
    expect(contexts).toHaveLength(1);
    const [osc] = contexts[0].oscillators;
    expect(osc.gainNode.events[1][1]).toBeCloseTo(0.1);
    store.setState({ status: { ...idleStatus, state: 'error' } });
    expect(contexts).toHaveLength(2);
    expect(contexts[1].oscillators).toHaveLength(2);
    stop();
    store.setState({ status: { ...idleStatus, state: 'connected' } });
    expect(contexts).toHaveLength(2);
  });
});
