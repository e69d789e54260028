// What the screenshot run measures on every state it shoots, with the page as the browser drew it:
// every visible text reaches WCAG AA contrast against the pixels actually behind it, no text is
// cut off by a box it cannot scroll in, no popup (list box, dialog, toast) is cut at all, and no
// focus ring is drawn around what only script can focus.
//
// The background is a second screenshot of the same state with every glyph made transparent, so
// gradients, translucent panels and images behind the text all count. `inspectPage` runs inside the
// page (it is handed to the browser as source text, so it uses no outside names).

// Makes every glyph transparent without moving anything: colours do not take part in layout.
export const HIDE_TEXT_CSS = `
*, *::before, *::after, ::placeholder {
  color: transparent !important;
  -webkit-text-fill-color: transparent !important;
  text-shadow: none !important;
  caret-color: transparent !important;
  text-decoration-color: transparent !important;
}
svg text { fill: transparent !important; stroke: transparent !important; }
`;

export async function inspectPage(backgroundPng) {
  const AA_NORMAL = 4.5;
  const AA_LARGE = 3;
  const TOLERANCE = 1; // CSS pixels a box may poke out by rounding alone

  const channel = (c) => {
    const v = c / 255;
    return v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
  };
  const luminance = ([r, g, b]) => 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
  const contrast = (a, b) => {
    const [hi, lo] = a > b ? [a, b] : [b, a];
    return (hi + 0.05) / (lo + 0.05);
  };
  function parseColor(text) {
    const m = /^rgba?\(([\d.]+),\s*([\d.]+),\s*([\d.]+)(?:,\s*([\d.]+))?\)$/.exec(text);
    if (m) return [Number(m[1]), Number(m[2]), Number(m[3]), m[4] === undefined ? 1 : Number(m[4])];
    const c = /^color\(srgb ([\d.]+) ([\d.]+) ([\d.]+)(?: \/ ([\d.]+))?\)$/.exec(text);
    if (c) return [c[1] * 255, c[2] * 255, c[3] * 255, c[4] === undefined ? 1 : Number(c[4])];
    throw new Error(`cannot read the colour ${text}`);
  }

  const image = new Image();
  image.src = backgroundPng;
  await image.decode();
  const canvas = document.createElement('canvas');
  canvas.width = image.naturalWidth;
  canvas.height = image.naturalHeight;
  const context = canvas.getContext('2d', { willReadFrequently: true });
  context.drawImage(image, 0, 0);
  const pixels = context.getImageData(0, 0, canvas.width, canvas.height).data;
  const scale = canvas.width / window.innerWidth;

  // The lowest contrast of the text colour, blended as drawn, against each pixel of the box, and
  // the pixel where it is lowest.
  function worstContrast(box, [r, g, b, alpha]) {
    let worst = Infinity;
    let where = null;
    // Only whole pixels inside the box: a pixel row half outside a clipping edge shows what lies
    // beyond the edge, not what is behind the text.
    const inward = (from, to, size) => {
      const a = Math.max(0, Math.ceil(from * scale));
      const b = Math.min(size, Math.floor(to * scale));
      return b > a ? [a, b] : [Math.max(0, Math.floor(from * scale)), Math.min(size, Math.floor(from * scale) + 1)];
    };
    const [x0, x1] = inward(box.left, box.right, canvas.width);
    const [y0, y1] = inward(box.top, box.bottom, canvas.height);
    for (let y = y0; y < y1; y += 1) {
      for (let x = x0; x < x1; x += 1) {
        const i = (y * canvas.width + x) * 4;
        const back = [pixels[i], pixels[i + 1], pixels[i + 2]];
        const drawn = [r, g, b].map((c, k) => alpha * c + (1 - alpha) * back[k]);
        const ratio = contrast(luminance(drawn), luminance(back));
        if (ratio < worst) {
          worst = ratio;
          where = { x, y, back };
        }
      }
    }
    return { ratio: worst, where };
  }

  const styleOf = (el) => getComputedStyle(el);
  const clipsContent = (s) => s.overflowX !== 'visible' || s.overflowY !== 'visible';
  const startsFixedBlock = (s) =>
    s.transform !== 'none' || s.perspective !== 'none' || s.filter !== 'none' || /paint|strict|content/.test(s.contain);

  // The boxes that clip an element: the overflow of every box on its chain of containing blocks
  // (a fixed or absolute element escapes the overflow of the boxes it is not laid out in).
  function clippers(el) {
    const found = [];
    let node = el;
    while (node && node !== document.documentElement) {
      const position = styleOf(node).position;
      let block = node.parentElement;
      if (position === 'fixed' || position === 'absolute') {
        while (block && block !== document.documentElement) {
          const s = styleOf(block);
          if (startsFixedBlock(s) || (position === 'absolute' && s.position !== 'static')) break;
          block = block.parentElement;
        }
        if (position === 'fixed' && (!block || block === document.documentElement)) break;
      }
      if (!block || block === document.documentElement) break;
      // The body's overflow belongs to the window (it is propagated there), so the window's own
      // rule below covers it.
      const propagated = block === document.body && styleOf(document.documentElement).overflow === 'visible';
      if (clipsContent(styleOf(block)) && !propagated) found.push(block);
      node = block;
    }
    return found;
  }

  function paddingBox(el) {
    const r = el.getBoundingClientRect();
    const left = r.left + el.clientLeft;
    const top = r.top + el.clientTop;
    return { left, top, right: left + el.clientWidth, bottom: top + el.clientHeight };
  }

  const viewport = { left: 0, top: 0, right: window.innerWidth, bottom: window.innerHeight };
  const intersect = (a, b) => ({
    left: Math.max(a.left, b.left),
    top: Math.max(a.top, b.top),
    right: Math.min(a.right, b.right),
    bottom: Math.min(a.bottom, b.bottom),
  });
  const empty = (r) => r.right - r.left <= TOLERANCE || r.bottom - r.top <= TOLERANCE;
  const cutSides = (box, clip) => ({
    x: clip.left - box.left > TOLERANCE || box.right - clip.right > TOLERANCE,
    y: clip.top - box.top > TOLERANCE || box.bottom - clip.bottom > TOLERANCE,
  });
  const scrollsY = (el) => {
    const s = styleOf(el);
    return /auto|scroll/.test(s.overflowY) && el.scrollHeight > el.clientHeight;
  };

  // How a box is cut: 'hidden' when nothing of it shows (off-screen by design, scrolled away, the
  // visually hidden text for screen readers), 'cut' when part of it is missing and the user cannot
  // scroll to it, null when whole. Content cut at the top or bottom of a box that scrolls
  // vertically is scrolled, not clipped, unless the box must show whole (`whole`).
  function cutState(box, clips, whole) {
    let visible = intersect(box, viewport);
    let cut = false;
    const viewCut = cutSides(box, viewport);
    // The window itself cuts only what no box around it can scroll into view.
    if (viewCut.x || (viewCut.y && (whole || !clips.some(scrollsY)))) cut = true;
    for (const el of clips) {
      const clip = paddingBox(el);
      visible = intersect(visible, clip);
      const sides = cutSides(box, clip);
      if (sides.x || (sides.y && (whole || !scrollsY(el)))) cut = true;
    }
    if (empty(visible)) return { state: 'hidden', visible };
    return { state: cut ? 'cut' : null, visible };
  }

  const describe = (el) => {
    const label = el.getAttribute('aria-label') || el.textContent.trim().slice(0, 40);
    return `${el.tagName.toLowerCase()}${el.className && typeof el.className === 'string' ? `.${el.className.split(' ')[0]}` : ''} "${label}"`;
  };

  const problems = [];
  let lowest = { ratio: Infinity, text: '' };

  function checkText(el, text, boxes, color) {
    const s = styleOf(el);
    if (s.visibility !== 'visible') return;
    let opacity = 1;
    for (let a = el; a; a = a.parentElement) opacity *= Number(styleOf(a).opacity);
    if (opacity === 0) return;
    const clips = clippers(el);
    if (clipsContent(s) && !(el instanceof HTMLInputElement || el instanceof HTMLTextAreaElement)) clips.unshift(el);
    const size = parseFloat(s.fontSize);
    const large = size >= 24 || (size >= 18.66 && Number(s.fontWeight) >= 700);
    const needed = large ? AA_LARGE : AA_NORMAL;
    const inactive = el.closest(':disabled, [aria-disabled="true"]') !== null;
    const [r, g, b, a] = parseColor(color);
    for (const box of boxes) {
      const { state, visible } = cutState(box, clips, false);
      if (state === 'hidden') continue;
      if (state === 'cut') problems.push(`clipped text: "${text}" in ${describe(el)}`);
      // Text under another layer (a dialog's backdrop, a toast) is not read there.
      const hit = document.elementFromPoint((visible.left + visible.right) / 2, (visible.top + visible.bottom) / 2);
      if (!hit || !(hit === el || el.contains(hit) || hit.contains(el))) continue;
      if (inactive) continue;
      const { ratio, where } = worstContrast(visible, [r, g, b, a * opacity]);
      if (ratio < lowest.ratio) lowest = { ratio, text };
      if (ratio < needed) {
        const back = `rgb(${where.back.join(', ')}) at ${where.x},${where.y}`;
        problems.push(
          `contrast ${ratio.toFixed(2)}:1 < ${needed}:1 for "${text}" (${color}, ${size}px, on ${back}) in ${describe(el)}`,
        );
      }
    }
  }

  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const text = node.data.trim();
    if (!text) continue;
    const el = node.parentElement;
    if (!el || el.closest('script, style, noscript')) continue;
    const range = document.createRange();
    range.selectNodeContents(node);
    const boxes = [...range.getClientRects()].filter((r) => r.width >= 1 && r.height >= 1);
    const color = el.closest('svg') ? styleOf(el).fill : styleOf(el).color;
    checkText(el, text.slice(0, 60), boxes, color);
  }

  // Typed values and placeholders are text too; they are drawn in the field's content box.
  for (const field of document.querySelectorAll('input, textarea')) {
    if (['hidden', 'checkbox', 'radio', 'range', 'file'].includes(field.type)) continue;
    const shown = field.value || field.placeholder;
    if (!shown) continue;
    const s = styleOf(field);
    const r = paddingBox(field);
    const box = {
      left: r.left + parseFloat(s.paddingLeft),
      top: r.top + parseFloat(s.paddingTop),
      right: r.right - parseFloat(s.paddingRight),
      bottom: r.bottom - parseFloat(s.paddingBottom),
    };
    const color = field.value ? s.color : getComputedStyle(field, '::placeholder').color;
    checkText(field, field.value ? `value of ${describe(field)}` : field.placeholder, [box], color);
  }

  // Popups must show whole: nothing may cut them, not even a box that scrolls.
  for (const popup of document.querySelectorAll('[role="listbox"], [role="dialog"], [role="menu"], .toast')) {
    const box = popup.getBoundingClientRect();
    if (box.width === 0 && box.height === 0) continue;
    const { state } = cutState(box, clippers(popup), true);
    if (state) problems.push(`clipped popup: ${describe(popup)}`);
  }

  // A focus ring promises a control: none around what only script focuses (a page heading).
  const focused = document.activeElement;
  if (focused && focused !== document.body && focused.tabIndex < 0) {
    const s = styleOf(focused);
    if (s.outlineStyle !== 'none' && parseFloat(s.outlineWidth) > 0) problems.push(`focus ring around ${describe(focused)}`);
  }

  return { problems, lowest: { ratio: Number(lowest.ratio.toFixed(2)), text: lowest.text } };
}
