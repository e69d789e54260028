// @vitest-environment node
import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';

// The committed world drawing must keep the linear box the map screen places its pins by:
// longitude -180..180 across 0..950, latitude 90..-90 down 0..620.
describe('world drawing', () => {
  const svg = readFileSync(new URL('../src/assets/world.svg', import.meta.url), 'utf8');

  it('is one filled path in a 950 × 620 box that the land spans edge to edge', () => {
    expect(svg).toContain('viewBox="0 0 950 620"');
    expect(svg.match(/<path /g)).toHaveLength(1);
    const d = /\sd="([^"]+)"/.exec(svg)[1];
    const points = [...d.matchAll(/(-?[\d.]+),(-?[\d.]+)/g)].map((m) => [Number(m[1]), Number(m[2])]);
    const xs = points.map((p) => p[0]);
    const ys = points.map((p) => p[1]);
    expect(Math.min(...xs)).toBeCloseTo(0, 0);
    expect(Math.max(...xs)).toBeCloseTo(950, 0);
    // Antarctica reaches the south pole: the bottom edge.
    expect(Math.max(...ys)).toBeCloseTo(620, 0);
    // The northernmost land (Greenland, ~83.6° N) sits where the linear rule puts it.
    expect(Math.min(...ys)).toBeGreaterThan(((90 - 84) / 180) * 620);
    expect(Math.min(...ys)).toBeLessThan(((90 - 83) / 180) * 620);
  });
});
