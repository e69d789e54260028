// Draws the world map used by the map screen: the 110m land outline of world-atlas as one filled
// path in a 950 × 620 box. Longitudes -180..180 span the width and latitudes 90..-90 the height
// linearly (an equirectangular drawing stretched to the box), which is exactly the rule the map
// screen uses to place its pins, so pins and coastlines line up.
//
// Run once with `npm run world`; the output is committed, the build does not run this.
import { readFileSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import { geoPath, geoProjection } from 'd3-geo';
import { feature } from 'topojson-client';

export const WIDTH = 950;
export const HEIGHT = 620;

const require = createRequire(import.meta.url);
const topology = JSON.parse(readFileSync(require.resolve('world-atlas/land-110m.json'), 'utf8'));
const land = feature(topology, topology.objects.land);

// A raw projection in radians whose y is stretched so that the poles meet the box's edges; d3's
// projection pipeline still cuts polygons at the antimeridian, which keeps streaks off the map.
const stretch = (HEIGHT / WIDTH) * 2;
const projection = geoProjection((lambda, phi) => [lambda, phi * stretch])
  .scale(WIDTH / (2 * Math.PI))
  .translate([WIDTH / 2, HEIGHT / 2])
  .precision(0.1);

const d = geoPath(projection).digits(1)(land);
const svg =
  `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 ${WIDTH} ${HEIGHT}" width="${WIDTH}" height="${HEIGHT}">` +
  `<path fill="#2c6b66" fill-opacity="0.55" stroke="#5fb3ab" stroke-opacity="0.35" stroke-width="0.6" d="${d}"/></svg>\n`;

const out = fileURLToPath(new URL('../src/assets/world.svg', import.meta.url));
writeFileSync(out, svg);
console.log(`wrote ${out} (${svg.length} bytes)`);
