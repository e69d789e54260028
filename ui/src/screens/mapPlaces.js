// Where the map puts a server location, and how far the map may zoom and pan. Pins are placed by a
// fixed linear rule over the drawing's box, looking a city up first and the country's centre second;
// the drawing spans longitudes -180..180 and latitudes 90..-90 edge to edge.
import { compareCities, countryName } from '../format.js';

export const countryCentroids = Object.freeze({
  AD: [42.55, 1.6], AE: [23.42, 53.85], AF: [33.94, 67.71], AG: [17.06, -61.8], AL: [41.15, 20.17], AM: [40.07, 45.04],
  AO: [-11.2, 17.87], AR: [-38.42, -63.62], AT: [47.52, 14.55], AU: [-25.27, 133.78], AW: [12.52, -69.97], AZ: [40.14, 47.58],
  BA: [43.92, 17.68], BB: [13.19, -59.54], BD: [23.68, 90.36], BE: [50.5, 4.47], BF: [12.24, -1.56], BG: [42.73, 25.49],
  BH: [25.93, 50.64], BI: [-3.37, 29.92], BJ: [9.31, 2.32], BM: [32.32, -64.76], BN: [4.54, 114.73], BO: [-16.29, -63.59],
  BR: [-14.24, -51.93], BS: [25.03, -77.4], BT: [27.51, 90.43], BW: [-22.33, 24.68], BY: [53.71, 27.95], BZ: [17.19, -88.5],
  CA: [56.13, -106.35], CD: [-4.04, 21.76], CF: [6.61, 20.94], CG: [-0.23, 15.83], CH: [46.82, 8.23], CI: [7.54, -5.55],
  CL: [-35.68, -71.54], CM: [7.37, 12.35], CN: [35.86, 104.2], CO: [4.57, -74.3], CR: [9.75, -83.75], CU: [21.52, -77.78],
  CV: [16, -24.01], CY: [35.13, 33.43], CZ: [49.82, 15.47], DE: [51.17, 10.45], DJ: [11.83, 42.59], DK: [56.26, 9.5],
  DM: [15.41, -61.37], DO: [18.74, -70.16], DZ: [28.03, 1.66], EC: [-1.83, -78.18], EE: [58.6, 25.01], EG: [26.82, 30.8],
  ER: [15.18, 39.78], ES: [40.46, -3.75], ET: [9.15, 40.49], FI: [61.92, 25.75], FJ: [-17.71, 178.07], FR: [46.23, 2.21],
  GA: [-0.8, 11.61], GB: [55.38, -3.44], GD: [12.26, -61.6], GE: [42.32, 43.36], GH: [7.95, -1.02], GI: [36.14, -5.35],
  GL: [71.71, -42.6], GM: [13.44, -15.31], GN: [9.95, -9.7], GQ: [1.65, 10.27], GR: [39.07, 21.82], GT: [15.78, -90.23],
  GW: [11.8, -15.18], GY: [4.86, -58.93], HK: [22.32, 114.17], HN: [15.2, -86.24], HR: [45.1, 15.2], HT: [18.97, -72.29],
  HU: [47.16, 19.5], ID: [-0.79, 113.92], IE: [53.41, -8.24], IL: [31.05, 34.85], IM: [54.24, -4.55], IN: [20.59, 78.96],
  IQ: [33.22, 43.68], IR: [32.43, 53.69], IS: [64.96, -19.02], IT: [41.87, 12.57], JM: [18.11, -77.3], JO: [30.59, 36.24],
  JP: [36.2, 138.25], KE: [-0.02, 37.91], KG: [41.2, 74.77], KH: [12.57, 104.99], KI: [-3.37, -168.73], KM: [-11.88, 43.87],
  KN: [17.36, -62.78], KP: [40.34, 127.51], KR: [35.91, 127.77], KW: [29.31, 47.48], KY: [19.51, -80.57], KZ: [48.02, 66.92],
  LA: [19.86, 102.5], LB: [33.85, 35.86], LC: [13.91, -60.98], LI: [47.17, 9.56], LK: [7.87, 80.77], LR: [6.43, -9.43],
  LS: [-29.61, 28.23], LT: [55.17, 23.88], LU: [49.82, 6.13], LV: [56.88, 24.6], LY: [26.34, 17.23], MA: [31.79, -7.09],
  MC: [43.75, 7.41], MD: [47.41, 28.37], ME: [42.71, 19.37], MG: [-18.77, 46.87], MK: [41.61, 21.75], ML: [17.57, -3.996],
  MM: [21.91, 95.96], MN: [46.86, 103.85], MO: [22.2, 113.54], MT: [35.94, 14.38], MU: [-20.35, 57.55], MV: [3.2, 73.22],
  MW: [-13.25, 34.3], MX: [23.63, -102.55], MY: [4.21, 101.98], MZ: [-18.67, 35.53], NA: [-22.96, 18.49], NE: [17.61, 8.08],
  NG: [9.08, 8.68], NI: [12.87, -85.21], NL: [52.13, 5.29], NO: [60.47, 8.47], NP: [28.39, 84.12], NZ: [-40.9, 174.89],
  OM: [21.51, 55.92], PA: [8.54, -80.78], PE: [-9.19, -75.02], PG: [-6.31, 143.96], PH: [12.88, 121.77], PK: [30.38, 69.35],
  PL: [51.92, 19.15], PR: [18.22, -66.59], PS: [31.95, 35.23], PT: [39.4, -8.22], PY: [-23.44, -58.44], QA: [25.35, 51.18],
  RE: [-21.12, 55.54], RO: [45.94, 24.97], RS: [44.02, 21.01], RU: [61.52, 105.32], RW: [-1.94, 29.87], SA: [23.89, 45.08],
  SC: [-4.68, 55.49], SD: [12.86, 30.22], SE: [60.13, 18.64], SG: [1.35, 103.82], SI: [46.15, 15], SK: [48.67, 19.7],
  SL: [8.46, -11.78], SM: [43.94, 12.46], SN: [14.5, -14.45], SO: [5.15, 46.2], SR: [3.92, -56.03], SV: [13.79, -88.9],
  SY: [34.8, 38.997], SZ: [-26.52, 31.47], TD: [15.45, 18.73], TG: [8.62, 0.82], TH: [15.87, 100.99], TJ: [38.86, 71.28],
  TL: [-8.87, 125.73], TM: [38.97, 59.56], TN: [33.89, 9.54], TO: [-21.18, -175.2], TR: [38.96, 35.24], TT: [10.69, -61.22],
  TW: [23.7, 120.96], TZ: [-6.37, 34.89], UA: [48.38, 31.17], UG: [1.37, 32.29], US: [37.09, -95.71], UY: [-32.52, -55.77],
  UZ: [41.38, 64.59], VA: [41.9, 12.45], VC: [12.98, -61.29], VE: [6.42, -66.59], VG: [18.42, -64.64], VN: [14.06, 108.28],
  YE: [15.55, 48.52], ZA: [-30.56, 22.94], ZM: [-13.13, 27.85], ZW: [-19.02, 29.15],
});

export const cityCoordinates = Object.freeze({
  amsterdam: [52.37, 4.9],
  athens: [37.98, 23.73],
  atlanta: [33.75, -84.39],
  bangkok: [13.76, 100.5],
  barcelona: [41.39, 2.17],
  belgrade: [44.79, 20.45],
  berlin: [52.52, 13.4],
  bogota: [4.71, -74.07],
  brussels: [50.85, 4.35],
  bucharest: [44.43, 26.1],
  'buenos aires': [-34.6, -58.38],
  bursa: [40.19, 29.06],
  chicago: [41.88, -87.63],
  chisinau: [47.01, 28.86],
  copenhagen: [55.68, 12.57],
  dubai: [25.2, 55.27],
  dublin: [53.35, -6.26],
  dusseldorf: [51.23, 6.77],
  fez: [34.03, -5],
  florence: [43.77, 11.26],
  frankfurt: [50.11, 8.68],
  graz: [47.07, 15.44],
  helsinki: [60.17, 24.94],
  'hong kong': [22.32, 114.17],
  islamabad: [33.68, 73.05],
  istanbul: [41.01, 28.98],
  jakarta: [-6.21, 106.85],
  johannesburg: [-26.2, 28.05],
  'kansas city': [39.1, -94.58],
  kiev: [50.45, 30.52],
  kyiv: [50.45, 30.52],
  'la paz': [-16.5, -68.15],
  lagos: [6.52, 3.38],
  lisbon: [38.72, -9.14],
  ljubljana: [46.06, 14.51],
  london: [51.51, -0.13],
  'los angeles': [34.05, -118.24],
  manila: [14.6, 120.98],
  'mexico city': [19.43, -99.13],
  miami: [25.76, -80.19],
  montreal: [45.5, -73.57],
  moscow: [55.76, 37.62],
  mumbai: [19.08, 72.88],
  nairobi: [-1.29, 36.82],
  'new york': [40.71, -74.01],
  oslo: [59.91, 10.75],
  palermo: [38.12, 13.36],
  paris: [48.86, 2.35],
  prague: [50.08, 14.44],
  quito: [-0.18, -78.47],
  riga: [56.95, 24.11],
  'san jose': [9.93, -84.09],
  santiago: [-33.45, -70.67],
  'sao paulo': [-23.55, -46.63],
  'são paulo': [-23.55, -46.63],
  seville: [37.39, -5.98],
  singapore: [1.35, 103.82],
  sofia: [42.7, 23.32],
  'st petersburg': [59.93, 30.34],
  'st. petersburg': [59.93, 30.34],
  stockholm: [59.33, 18.07],
  sydney: [-33.87, 151.21],
  tallinn: [59.44, 24.75],
  'tel aviv': [32.09, 34.78],
  thessaloniki: [40.64, 22.94],
  tirana: [41.33, 19.82],
  tokyo: [35.68, 139.69],
  toronto: [43.65, -79.38],
  vancouver: [49.28, -123.12],
  vienna: [48.21, 16.37],
  vilnius: [54.69, 25.28],
  warsaw: [52.23, 21.01],
  zurich: [47.38, 8.54],
});

export const MIN_ZOOM = 1;
export const MAX_ZOOM = 6;
export const BUTTON_ZOOM_STEP = 1.5;
export const WHEEL_ZOOM_STEP = 1.2;
export const INITIAL_VIEW = Object.freeze({ zoom: 1, x: 0, y: 0 });

const TRAILING_NUMBER = /\s*#\d+\s*$/;

// The name a city is looked up and grouped by: "Paris #2" and "paris" are one place, and a trailing
// word "test" marks a test server of that city.
export function cityKey(text) {
  if (!text) return '';
  return text
    .replace(TRAILING_NUMBER, '')
    .replace(/\s+test\s*$/i, '')
    .trim()
    .toLowerCase();
}

// The label a pin shows: like the key, but "test" goes only when it is the very last word.
export function cleanCityLabel(text, fallback) {
  const cleaned = (text ?? '').replace(TRAILING_NUMBER, '').replace(/\s+test$/i, '').trim();
  return cleaned || fallback;
}

export function projectToMap(latitude, longitude) {
  return { left: ((longitude + 180) / 360) * 100, top: ((90 - latitude) / 180) * 100 };
}

// Adding 0 turns -0 into 0, so a clamped view compares equal to the view it should be.
const clamp = (value, low, high) => Math.min(high, Math.max(low, value)) + 0;

// The layer, scaled by z about the frame's centre and then shifted, reaches 50 * (z - 1) percent of
// the frame beyond each edge; it may move until its edge meets the frame's edge, so every part of
// the world can be brought into view at every zoom and no empty band ever shows.
export function clampMapView({ zoom, x, y }) {
  const z = clamp(zoom, MIN_ZOOM, MAX_ZOOM);
  const bound = 50 * (z - 1);
  return { zoom: z, x: clamp(x, -bound, bound), y: clamp(y, -bound, bound) };
}

// The view moved just enough to bring a layer point (percent of the layer) inside the frame with a
// margin; a point already shown leaves the view as it is. The layer scales about the frame's
// centre, so the point shows at 50 + x + (left - 50) * zoom percent of the frame.
const SHOWN_MARGIN = 6;
export function viewShowing(view, left, top) {
  const axis = (offset, at) => {
    const shown = 50 + offset + (at - 50) * view.zoom;
    if (shown < SHOWN_MARGIN) return offset + SHOWN_MARGIN - shown;
    if (shown > 100 - SHOWN_MARGIN) return offset - (shown - (100 - SHOWN_MARGIN));
    return offset;
  };
  const x = axis(view.x, left);
  const y = axis(view.y, top);
  return x === view.x && y === view.y ? view : clampMapView({ zoom: view.zoom, x, y });
}

export const zoomedBy = (view, factor) => clampMapView({ ...view, zoom: view.zoom * factor });

// Zooms so that the layer point under the pointer stays under it. The layer scales about the
// frame's centre, so the pointer's place is taken from the centre: (a, b) are the pointer's
// position in percent of the frame from its left and top edges.
export function zoomedAround(view, factor, a, b) {
  const zoom = clamp(view.zoom * factor, MIN_ZOOM, MAX_ZOOM);
  const r = zoom / view.zoom;
  const dx = a - 50;
  const dy = b - 50;
  return clampMapView({ zoom, x: dx - (dx - view.x) * r, y: dy - (dy - view.y) * r });
}

export function pinKey(row) {
  const code = (row.country_code ?? '').toUpperCase();
  return `${code}:${cityKey(row.city || row.host) || row.id}`;
}

function placeOf(row) {
  const point = cityCoordinates[cityKey(row.city || row.host)] ?? countryCentroids[(row.country_code ?? '').toUpperCase()];
  return point ? projectToMap(point[0], point[1]) : null;
}

// One pin per city, in the order the rows first name it; rows for which neither table has a point
// get no pin.
export function buildPins(rows) {
  const pins = new Map();
  for (const row of rows) {
    const key = pinKey(row);
    const existing = pins.get(key);
    if (existing) {
      existing.servers.push(row);
      existing.connected ||= Boolean(row.connected);
      continue;
    }
    const place = placeOf(row);
    if (!place) continue;
    const countryCode = (row.country_code ?? '').toUpperCase();
    pins.set(key, {
      key,
      countryCode,
      city: cleanCityLabel(row.city, row.host || countryName(countryCode)),
      left: place.left,
      top: place.top,
      servers: [row],
      connected: Boolean(row.connected),
    });
  }
  return [...pins.values()].map((pin) => ({ ...pin, servers: [...pin.servers].sort(compareCities) }));
}

export function pinLabel(pin) {
  const country = countryName(pin.countryCode);
  return pin.city ? `${pin.city}, ${country}` : country;
}
