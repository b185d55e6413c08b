// Pixels of the card's gradient panel: a linear gradient with triangular noise dither, so
// that the slow dark ramp shows no banding. Deterministic: every repaint starts the noise
// from the same seed.

export const kCardGradient = Object.freeze({
  angle: 137.43,
  stops: [
    { offset: 0.074987, colour: [106, 106, 106], alpha: 0.2 },
    { offset: 0.91761, colour: [16, 16, 16], alpha: 0.2 },
  ],
  base: [16, 16, 16],
});

export const kDitherSeed = 2654435769;

// 32-bit xorshift (13, 17, 5); yields values in [0, 1).
export function xorshift32(seed) {
  let x = seed >>> 0;
  return () => {
    x ^= x << 13;
    x >>>= 0;
    x ^= x >>> 17;
    x ^= x << 5;
    x >>>= 0;
    return x / 4294967296;
  };
}

export function gradientPixelSize(w, h, zoom, dpr) {
  const d = Math.max(1, dpr || 1);
  return { pw: Math.max(1, Math.round(w * zoom * d)), ph: Math.max(1, Math.round(h * zoom * d)) };
}

function opaqueStops(stops, base) {
  return stops.map((s) => ({
    offset: s.offset,
    colour: s.colour.map((c, i) => c * s.alpha + base[i] * (1 - s.alpha)),
  }));
}

function colourAt(stops, t) {
  const first = stops[0];
  const last = stops[stops.length - 1];
  if (t < first.offset) return first.colour;
  if (t >= last.offset) return last.colour;
  for (let i = 0; i < stops.length - 1; i++) {
    const a = stops[i];
    const b = stops[i + 1];
    if (t >= a.offset && t < b.offset) {
      const f = b.offset > a.offset ? (t - a.offset) / (b.offset - a.offset) : 0;
      return a.colour.map((c, k) => c + (b.colour[k] - c) * f);
    }
  }
  return last.colour;
}

// RGBA bytes, pw x ph, rows from the top.
export function renderDitheredGradient(pw, ph, w, h, { angle, stops, base }) {
  const opaque = opaqueStops(stops, base);
  const theta = (angle * Math.PI) / 180;
  const sx = Math.sin(theta);
  const sy = -Math.cos(theta);
  const M = Math.abs(w * sx) + Math.abs(h * sy) || 1;
  const rand = xorshift32(kDitherSeed);
  const out = new Uint8ClampedArray(pw * ph * 4);
  for (let y = 0; y < ph; y++) {
    const dy = ((y + 0.5) * h) / ph - h / 2;
    for (let x = 0; x < pw; x++) {
      const dx = ((x + 0.5) * w) / pw - w / 2;
      const t = (dx * sx + dy * sy) / M + 0.5;
      const c = colourAt(opaque, t);
      const r = rand() + rand() - 1;
      const i = (y * pw + x) * 4;
      for (let k = 0; k < 3; k++) out[i + k] = Math.min(255, Math.max(0, Math.round(c[k] + r)));
      out[i + 3] = 255;
    }
  }
  return out;
}
