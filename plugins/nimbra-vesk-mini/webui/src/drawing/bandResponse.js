// The drive band's magnitude response, for the sketch in the advanced view.
// band: 0 OFF, 1 LPF, 2 BPF, 3 HPF; slope: 0 for 6 dB/oct, 1 for 12 dB/oct.
export function bandMagnitude(f, band, fc, slope) {
  if (band === 0) return 1;
  const o = f / Math.max(1, fc);
  const Q = Math.SQRT1_2;
  const l = Math.sqrt((1 - o * o) ** 2 + (o / Q) ** 2);
  const i = o / Q / l;
  if (slope === 0) {
    if (band === 1) return 1 / Math.sqrt(1 + o * o);
    if (band === 2) return i;
    return o / Math.sqrt(1 + o * o);
  }
  if (band === 1) return 1 / l;
  if (band === 2) return i * i;
  return (o * o) / l;
}

// 20 Hz to 20 kHz across the width.
export const freqToX = (f, w) => (Math.log(f / 20) / Math.log(1000)) * w;

// 0 dB at y 8, -36 dB and below at the bottom.
export function magnitudeToY(m, h) {
  const L = Math.max(-36, 20 * Math.log10(Math.max(1e-6, m)));
  return 8 + (L / -36) * (h - 8);
}

export const kCurvePoints = 121;

export function responsePoints(w, h, band, fc, slope) {
  const pts = [];
  for (let g = 0; g < kCurvePoints; g++) {
    const f = 20 * 1000 ** (g / (kCurvePoints - 1));
    pts.push([freqToX(f, w), magnitudeToY(bandMagnitude(f, band, fc, slope), h)]);
  }
  return pts;
}

export function curvePath(points) {
  return points.map(([x, y], i) => `${i === 0 ? "M" : "L"}${x.toFixed(2)} ${y.toFixed(2)}`).join(" ");
}
