// Short tones made with the web view's audio facility: nothing is fetched and no sound file ships,
// so the page's security policy has nothing to allow.
const FLOOR_GAIN = 0.0001;
const PEAK_GAIN = 0.2;

// Each note: a sine gliding from `from` to `to` Hz in 0.18 s, `at` seconds after the sound begins,
// rising to its peak in 0.02 s and fading out by 0.32 s.
const SOUNDS = {
  test: [{ from: 660, to: 880, at: 0 }],
  connected: [{ from: 660, to: 880, at: 0 }],
  disconnected: [{ from: 880, to: 660, at: 0 }],
  error: [
    { from: 392, to: 330, at: 0 },
    { from: 392, to: 330, at: 0.22 },
  ],
};

const clampVolume = (volume) => {
  const value = Number(volume);
  return Number.isFinite(value) ? Math.min(1, Math.max(0, value)) : 0;
};

function play(notes, volume, scope) {
  const Context = scope.AudioContext ?? scope.webkitAudioContext;
  if (!Context) return;
  let context;
  try {
    context = new Context();
  } catch {
    return; // No audio device, or too many contexts: a missed beep is not worth an error.
  }
  const peak = Math.max(FLOOR_GAIN, clampVolume(volume) * PEAK_GAIN);
  const t = context.currentTime;
  let playing = notes.length;
  for (const note of notes) {
    const start = t + note.at;
    const oscillator = context.createOscillator();
    const gain = context.createGain();
    oscillator.type = 'sine';
    oscillator.frequency.setValueAtTime(note.from, start);
    oscillator.frequency.exponentialRampToValueAtTime(note.to, start + 0.18);
    gain.gain.setValueAtTime(FLOOR_GAIN, start);
    gain.gain.exponentialRampToValueAtTime(peak, start + 0.02);
    gain.gain.exponentialRampToValueAtTime(FLOOR_GAIN, start + 0.32);
    oscillator.connect(gain);
    gain.connect(context.destination);
    oscillator.onended = () => {
      playing -= 1;
      if (playing === 0) Promise.resolve(context.close()).catch(() => {});
    };
    oscillator.start(start);
    oscillator.stop(start + 0.34);
  }
}

// The settings screen's "Test": plays whatever `sound_enabled` says, at `volume` (0 to 1).
export function playTestTone(volume, scope = globalThis) {
  play(SOUNDS.test, volume, scope);
}

// Which sound a change of the store's state calls for, if any: only while sounds are on, only for
// a change of the connection state after start-up (the first status is not an event).
export function connectionSound(previous, next) {
  if (!previous.ready || !next.settings?.sound_enabled) return null;
  const was = previous.status?.state;
  const now = next.status?.state;
  if (was === now) return null;
  if (now === 'connected') return 'connected';
  if (now === 'error') return 'error';
  if (now === 'disconnected' && (was === 'connected' || was === 'disconnecting')) return 'disconnected';
  return null;
}

export function watchConnectionSounds(store, scope = globalThis) {
  return store.subscribe((next, previous) => {
    const sound = connectionSound(previous, next);
    if (sound) play(SOUNDS[sound], next.settings.volume, scope);
  });
}
