// Frame-rate independent helpers of the animated background.

export const kBandCount = 12;
export const kFieldW = 320;
export const kFieldH = 240;
export const kReferenceFrameMs = 1000 / 60;
export const kThrottledFrameMs = 1000 / 30;

// Band level in 0..1 from a linear level.
export function level(x) {
  if (!(x > 0)) return 0;
  return Math.min(1, Math.max(0, Math.log10(10 * x + 1) / 2));
}

// Per-frame easing amount a, scaled to k reference frames.
export const ease = (a, k) => 1 - (1 - a) ** k;

// Decides whether an animation frame draws. Returns null to skip, else the frame scale k.
export function frameStep(now, lastDrawn, throttle) {
  if (lastDrawn === null) return 1;
  const dt = now - lastDrawn;
  if (throttle && dt + 1 < kThrottledFrameMs) return null;
  return Math.min(3, Math.max(0.25, dt / kReferenceFrameMs));
}

// The 12 band targets from a meters payload: spectrum means when there is one, else the
// bass, mid and high levels in groups of four.
export function bandTargets(meters, out = new Array(kBandCount)) {
  const spectrum = meters && Array.isArray(meters.spectrum) ? meters.spectrum : null;
  if (spectrum && spectrum.length >= kBandCount) {
    const n = spectrum.length;
    for (let k = 0; k < kBandCount; k++) {
      const a = Math.floor((k * n) / kBandCount);
      const b = Math.floor(((k + 1) * n) / kBandCount);
      let sum = 0;
      for (let i = a; i < b; i++) sum += Number(spectrum[i]) || 0;
      out[k] = b > a ? sum / (b - a) : 0;
    }
    return out;
  }
  const bass = level(meters?.bass);
  const mid = level(meters?.mid);
  const high = level(meters?.high);
  for (let k = 0; k < kBandCount; k++) out[k] = k < 4 ? bass : k < 8 ? mid : high;
  return out;
}

// Moves `value` towards `target` with separate rise and fall easing.
export function follow(value, target, rise, fall, k) {
  return value + (target - value) * ease(target > value ? rise : fall, k);
}

// A bass hit: a sharp enough rise of a loud enough bass level.
export function isBassHit(b, previousB, k, threshold) {
  const rise = Math.max(0, (b - previousB) / Math.max(1, k));
  return rise > 0.08 && b > threshold;
}

export const kBayer4 = [0, 8, 2, 10, 12, 4, 14, 6, 3, 11, 1, 9, 15, 7, 13, 5];

export const ditherLevels = (derez) => 48 + (7 - 48) * Math.min(1, Math.max(0, derez));
